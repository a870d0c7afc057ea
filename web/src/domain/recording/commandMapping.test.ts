// The phone-command mapping as a table of cases: each command, on a grid or
// recorder in a given state, gives exactly these engine actions (or none).
import { describe, expect, test } from 'vitest';
import { eventCountReducer, initialEventState } from './frequency';
import { initialIntervalState, intervalReducer, type ScoreCell } from './interval';
import { initialTimedState, timedReducer } from './timed';
import type { AbcEntry } from './abcRecording';
import {
  mapIntervalCommand,
  mapTimedCommand,
  reduceCommand,
  upsertAbcEntry,
  voiceNoteEntry,
  type AbcMapContext,
  type IntervalMapContext,
  type MappedCommand,
  type TimedMapContext,
} from './commandMapping';

const grid = (rows: ScoreCell[][]) => rows;
const blank = (rows: number, n = 2) => grid(Array.from({ length: rows }, () => Array.from({ length: n }, () => null)));
const T0 = Date.UTC(2026, 11, 19, 9, 0, 0);

const base: IntervalMapContext = {
  method: 'PARTIAL_INTERVAL',
  targetInterval: 1,
  mtsPaused: false,
  mtsInterval: -1,
  numBehaviors: 2,
  started: true,
  running: true,
  finished: false,
};
const frequency: IntervalMapContext = {
  ...base,
  method: 'FREQUENCY',
  targetInterval: 0,
  plannedEndSec: 300,
  eventCtx: { elapsed: 42, behaviorNames: ['Out of seat', 'Call out'], isoTimestamp: new Date(T0 + 42_000).toISOString() },
  pauseSpans: [{ startMs: T0 + 10_000, endMs: T0 + 20_000 }],
};

/** Actions without their fresh event ids, which are random. */
const shape = (actions: unknown[]) =>
  actions.map((a) => {
    const action = a as { type: string; event?: Record<string, unknown> };
    if (!action.event) return action;
    const { id: _id, ...event } = action.event;
    return { ...action, event };
  });

describe('interval and frequency commands', () => {
  const cases: [string, MappedCommand, ScoreCell[][], IntervalMapContext, unknown[]][] = [
    ['a tap toggles the target cell', { cmd: 'mark', target: 2 }, blank(3), base,
      [{ type: 'score', interval: 1, bIdx: 1, value: true, source: 'companion' }]],
    ['a second tap takes it back', { cmd: 'mark', target: 1 }, grid([[null, null], [true, null]]), base,
      [{ type: 'score', interval: 1, bIdx: 0, value: false, source: 'companion' }]],
    ['whole interval: a tap on an empty cell marks it stopped', { cmd: 'mark', target: 1 }, blank(3), { ...base, method: 'WHOLE' },
      [{ type: 'score', interval: 1, bIdx: 0, value: false, source: 'companion' }]],
    ['whole interval: a tap on a stopped cell sets it back', { cmd: 'mark', target: 1 }, grid([[null, null], [false, null]]), { ...base, method: 'WHOLE_INTERVAL' },
      [{ type: 'score', interval: 1, bIdx: 0, value: true, source: 'companion' }]],
    ['target 0 changes nothing', { cmd: 'mark', target: 0 }, blank(3), base, []],
    ['a target above the behaviours changes nothing', { cmd: 'mark', target: 3 }, blank(3), base, []],
    ['a fractional target changes nothing', { cmd: 'mark', target: 1.5 }, blank(3), base, []],
    ['a text target changes nothing', { cmd: 'mark', target: '1' }, blank(3), base, []],
    ['a peer tap outside frequency changes nothing', { cmd: 'mark', target: 1, subject: 'peer' }, blank(3), { ...base, peerEnabled: true }, []],
    ['an open prompt takes the answer for its interval', { cmd: 'mark', target: 2, value: 'yes', interval: 0 }, blank(3), { ...base, method: 'MTS', mtsPaused: true, mtsInterval: 0 },
      [{ type: 'score', interval: 0, bIdx: 1, value: true, source: 'companion' }]],
    ['an open prompt refuses an answer for another interval', { cmd: 'mark', target: 2, value: 'yes', interval: 1 }, blank(3), { ...base, method: 'MTS', mtsPaused: true, mtsInterval: 0 }, []],
    ['an open prompt toggles on a tap without a value', { cmd: 'mark', target: 1, value: 'maybe' }, grid([[true, null]]), { ...base, method: 'MTS', mtsPaused: true, mtsInterval: 0 },
      [{ type: 'score', interval: 0, bIdx: 0, value: false, source: 'companion' }]],
    ['momentary sampling takes no tap between prompts', { cmd: 'mark', target: 1 }, blank(3), { ...base, method: 'MOMENTARY_TIME' }, []],
    ['a prompted grid refuses a phone tap with a value', { cmd: 'mark', target: 1, value: 'yes' }, blank(3), { ...base, promptEachInterval: true }, []],
    ['a prompted grid refuses a phone tap for another interval', { cmd: 'mark', target: 1, interval: 0 }, blank(3), { ...base, promptEachInterval: true }, []],
    ['a prompted grid refuses a phone tap that names no interval', { cmd: 'mark', target: 1 }, blank(3), { ...base, promptEachInterval: true }, []],
    ['a prompted grid takes a phone tap for the live interval', { cmd: 'mark', target: 1, interval: 1 }, blank(3), { ...base, promptEachInterval: true },
      [{ type: 'score', interval: 1, bIdx: 0, value: true, source: 'companion' }]],
    ['a prompted grid takes a key with a value', { cmd: 'mark', target: 1, value: 'yes', source: 'keyboard' }, blank(3), { ...base, promptEachInterval: true },
      [{ type: 'score', interval: 1, bIdx: 0, value: true, source: 'keyboard' }]],
    ['a frequency tap becomes an event at its time', { cmd: 'mark', target: 2, ts_ms: T0 + 42_000 }, [], frequency,
      [{ type: 'add_event', event: { behaviorIndex: 1, behaviorName: 'Call out', elapsed: 42, subject: 'target', timestamp: new Date(T0 + 42_000).toISOString(), source: 'companion' } }]],
    ['a frequency tap stamped inside a pause is refused', { cmd: 'mark', target: 1, ts_ms: T0 + 10_000 }, [], frequency, []],
    ['a frequency tap stamped as a pause ended is taken', { cmd: 'mark', target: 1, ts_ms: T0 + 20_000 }, [], frequency,
      [{ type: 'add_event', event: { behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 42, subject: 'target', timestamp: new Date(T0 + 42_000).toISOString(), source: 'companion' } }]],
    ['a frequency tap in an open pause is refused', { cmd: 'mark', target: 1, ts_ms: T0 + 90_000 }, [], { ...frequency, pauseSpans: [{ startMs: T0 + 60_000, endMs: null }] }, []],
    ['an unstamped frequency tap while paused is refused', { cmd: 'mark', target: 1 }, [], { ...frequency, running: false }, []],
    ['a frequency tap at the planned end is refused', { cmd: 'mark', target: 1 }, [], { ...frequency, plannedEndSec: 42 }, []],
    ['a peer frequency tap needs peer recording', { cmd: 'mark', target: 1, subject: 'peer' }, [], frequency, []],
    ['a peer frequency tap with peer recording counts the peer', { cmd: 'mark', target: 1, subject: 'peer' }, [], { ...frequency, peerEnabled: true },
      [{ type: 'add_event', event: { behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 42, subject: 'peer', timestamp: new Date(T0 + 42_000).toISOString(), source: 'companion' } }]],
    ['a frequency tap without a moment changes nothing', { cmd: 'mark', target: 1 }, [], { ...frequency, eventCtx: undefined }, []],
    ['the prompt answer scores every behaviour, fills and resumes', { cmd: 'mark_mts', value: 'yes', interval: 0 }, blank(3), { ...base, method: 'MTS', mtsPaused: true, mtsInterval: 0 },
      [
        { type: 'score', interval: 0, bIdx: 0, value: true, source: 'companion' },
        { type: 'score', interval: 0, bIdx: 1, value: true, source: 'companion' },
        { type: 'mts_fill_nulls', interval: 0, fillValue: false },
        { type: 'mts_resume' },
      ]],
    ['a prompted grid answer does not fill', { cmd: 'mark_mts', value: 'no' }, blank(3), { ...base, promptEachInterval: true, mtsPaused: true, mtsInterval: 2 },
      [
        { type: 'score', interval: 2, bIdx: 0, value: false, source: 'companion' },
        { type: 'score', interval: 2, bIdx: 1, value: false, source: 'companion' },
        { type: 'mts_resume' },
      ]],
    ['a late answer is a dropped answer', { cmd: 'mark_mts', value: 'yes', interval: 1 }, blank(3), { ...base, method: 'MTS' },
      [{ type: 'mts_answer_dropped', interval: 1 }]],
    ['an answer for another prompt is dropped', { cmd: 'mark_mts', value: 'yes', interval: 0 }, blank(3), { ...base, method: 'MTS', mtsPaused: true, mtsInterval: 2 },
      [{ type: 'mts_answer_dropped', interval: 0 }]],
    ['a late answer outside the grid is nothing', { cmd: 'mark_mts', value: 'yes', interval: 9 }, blank(3), { ...base, method: 'MTS' }, []],
    ['finishing the prompt fills with false', { cmd: 'finish_mts', interval: 0 }, blank(3), { ...base, method: 'MTS', mtsPaused: true, mtsInterval: 0 },
      [{ type: 'mts_fill_nulls', interval: 0, fillValue: false }, { type: 'mts_resume' }]],
    ['finishing a whole-interval prompt fills with true', { cmd: 'finish_mts' }, blank(3), { ...base, method: 'WHOLE_INTERVAL', promptEachInterval: true, mtsPaused: true, mtsInterval: 1 },
      [{ type: 'mts_fill_nulls', interval: 1, fillValue: true }, { type: 'mts_resume' }]],
    ['finishing without a prompt is nothing', { cmd: 'finish_mts', interval: 0 }, blank(3), { ...base, method: 'MTS' }, []],
    ['pause while running', { cmd: 'pause' }, blank(3), base, [{ type: 'pause' }]],
    ['pause while a prompt is open is nothing', { cmd: 'pause' }, blank(3), { ...base, mtsPaused: true, mtsInterval: 0 }, []],
    ['resume while paused', { cmd: 'resume' }, blank(3), { ...base, running: false }, [{ type: 'start' }]],
    ['resume while running is nothing', { cmd: 'resume' }, blank(3), base, []],
    ['undo keeps its source', { cmd: 'undo' }, blank(3), base, [{ type: 'undo', source: 'companion' }]],
    ['undo from the replay keeps the replay source', { cmd: 'undo', source: 'ingest' }, blank(3), base, [{ type: 'undo', source: 'ingest' }]],
    ['flag is ignored', { cmd: 'flag' }, blank(3), base, []],
    ['note_ping is ignored', { cmd: 'note_ping' }, blank(3), base, []],
    ['an unknown command is ignored', { cmd: 'dance', target: 1 }, blank(3), base, []],
    ['an empty command is ignored', { cmd: '' }, blank(3), base, []],
    ['nothing applies once finished', { cmd: 'mark', target: 1 }, blank(3), { ...base, finished: true }, []],
  ];
  test.each(cases)('%s', (_name, command, data, ctx, expected) => {
    expect(shape(mapIntervalCommand(command, data, ctx))).toEqual(expected);
  });

  test('the actions drive the real engines to the scored state', () => {
    let state = intervalReducer(initialIntervalState({ totalIntervals: 2, behaviorCount: 2, continuous: false, intervalSec: 10 }), { type: 'start' });
    state = intervalReducer(state, { type: 'mts_pause', mtsInterval: 0 });
    for (const action of mapIntervalCommand({ cmd: 'mark_mts', value: 'yes', interval: 0 }, state.data, { ...base, method: 'MTS', mtsPaused: state.mtsPaused, mtsInterval: state.mtsInterval })) {
      if (action.type !== 'add_event') state = intervalReducer(state, action);
    }
    expect(state.data[0]).toEqual([true, true]);
    expect(state.mtsPaused).toBe(false);

    let counts = eventCountReducer(initialEventState(), { type: 'start' });
    for (const action of mapIntervalCommand({ cmd: 'mark', target: 1 }, [], frequency)) if (action.type === 'add_event') counts = eventCountReducer(counts, action);
    for (const action of mapIntervalCommand({ cmd: 'undo' }, [], frequency)) if (action.type === 'undo') counts = eventCountReducer(counts, action);
    expect(counts.events).toEqual([]);
    expect(counts.redoStack).toHaveLength(1);
  });

  test('a command is reduced to the members the mapping reads', () => {
    expect(reduceCommand({ v: 2, seq: 4, session_token: 't', cmd: 'mark', target: 1, ts_ms: 5, extra: true })).toEqual({ cmd: 'mark', target: 1, ts_ms: 5 });
    expect(reduceCommand({ target: 1 })).toEqual({ cmd: '', target: 1 });
  });
});

describe('timed commands', () => {
  const duration: TimedMapContext = { mode: 'duration', behaviors: ['Crying', 'Hitting'], elapsed: 12, nowMs: T0, isoTimestamp: 'iso', running: true, finished: false };
  const latency: TimedMapContext = { ...duration, mode: 'latency' };
  const trial = { activeTrial: { promptElapsed: 4, timestamp: 'then' } };
  const none = { activeTrial: null };
  const cases: [string, MappedCommand, { activeTrial: typeof trial.activeTrial | null }, TimedMapContext, unknown[]][] = [
    ['a toggle starts or ends an episode', { cmd: 'timed_toggle', target: 2 }, none, duration, [{ type: 'timed_toggle', bIdx: 1, behaviorName: 'Hitting', elapsed: 12, isoTimestamp: 'iso' }]],
    ['a mark in duration mode toggles', { cmd: 'mark', target: 1 }, none, duration, [{ type: 'timed_toggle', bIdx: 0, behaviorName: 'Crying', elapsed: 12, isoTimestamp: 'iso' }]],
    ['a toggle while paused is nothing', { cmd: 'timed_toggle', target: 1 }, none, { ...duration, running: false }, []],
    ['a toggle without a target is nothing', { cmd: 'timed_toggle', target: 3 }, none, duration, []],
    ['a toggle in latency mode is nothing', { cmd: 'timed_toggle', target: 1 }, none, latency, []],
    ['present starts a trial', { cmd: 'latency_present' }, none, latency, [{ type: 'timed_start_trial', elapsed: 12, isoTimestamp: 'iso' }]],
    ['start_trial starts a trial', { cmd: 'start_trial' }, none, latency, [{ type: 'timed_start_trial', elapsed: 12, isoTimestamp: 'iso' }]],
    ['present during a trial is nothing', { cmd: 'latency_present' }, trial, latency, []],
    ['a mark in latency mode answers the trial', { cmd: 'mark', target: 2 }, trial, latency, [{ type: 'timed_record_response', bIdx: 1, behaviorName: 'Hitting', elapsed: 12 }]],
    ['a response without a trial is nothing', { cmd: 'latency_response', target: 2 }, none, latency, []],
    ['no response closes the trial', { cmd: 'no_response' }, trial, latency, [{ type: 'timed_mark_no_response' }]],
    ['no response without a trial is nothing', { cmd: 'latency_no_response' }, none, latency, []],
    ['cancel in latency mode', { cmd: 'cancel_trial' }, trial, latency, [{ type: 'timed_cancel_trial' }]],
    ['cancel in duration mode is nothing', { cmd: 'cancel_trial' }, none, duration, []],
    ['pause while running', { cmd: 'pause' }, none, duration, [{ type: 'pause' }]],
    ['resume while paused', { cmd: 'resume' }, none, { ...duration, running: false }, [{ type: 'start' }]],
    ['undo', { cmd: 'undo' }, none, duration, [{ type: 'timed_undo', elapsed: 12 }]],
    ['an unknown command is nothing', { cmd: 'abc_tag' }, none, duration, []],
    ['nothing once finished', { cmd: 'timed_toggle', target: 1 }, none, { ...duration, finished: true }, []],
  ];
  test.each(cases)('%s', (_name, command, state, ctx, expected) => {
    expect(mapTimedCommand(command, state, ctx)).toEqual(expected);
  });

  test('present then a response of behaviour 2 records one answered trial', () => {
    let state = timedReducer(initialTimedState(), { type: 'start' });
    for (const [cmd, target] of [['latency_present', undefined], ['mark', 2]] as const) {
      for (const action of mapTimedCommand({ cmd, target }, state, latency)) state = timedReducer(state, action);
    }
    expect(state.latencyEntries).toHaveLength(1);
    expect(state.latencyEntries[0]).toMatchObject({ behaviorName: 'Hitting', noResponse: false });
  });
});

describe('ABC entries from the phone', () => {
  const ctx: AbcMapContext = {
    behaviors: [{ name: 'Eloping', definitionId: 'd1' }, { name: 'Hitting', definitionId: 'd2' }, { name: '  ', definitionId: null }],
    abcTags: { antecedents: [{ id: 1, label: 'Demand' }, { id: 2, label: 'Transition' }], consequences: [{ id: 1, label: 'Attention' }, { id: 2, label: 'Escape' }] },
    startTime: T0,
    currentActivity: 'small-group',
    currentActivityText: null,
    activitySet: { activities: [{ id: 'small-group', label: 'Sm Group', abbr: 'SM', full: 'Small group work' }] },
    nowMs: T0 + 99_000,
    fallbackElapsed: 7,
  };

  test('two deliveries of one entry id give one entry that keeps what the second did not send', () => {
    let entries: AbcEntry[] = upsertAbcEntry([], {
      entry_id: 'p-1', frozen_ts_ms: T0 + 30_500, behavior_id: 2, antecedent_tag_ids: [1, 9], consequence_tag_ids: [2],
      antecedent_custom_labels: ['Loud noise', 'demand'], behavior_text: 'Hit a peer', draft: true,
    }, ctx);
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({
      id: 'p-1', timestamp: T0 + 30_500, elapsed: 30, behaviors: ['Hitting'], behaviorDefinitionIds: ['d2'],
      antecedent: { tags: ['Demand', 'Loud noise'], text: '' }, consequence: { tags: ['Escape'] },
      behaviorDescription: 'Hit a peer', activity: 'small-group', activityText: 'Sm Group', _isDraft: true, _source: 'companion',
    });
    entries = upsertAbcEntry(entries, { entry_id: 'p-1', frozen_ts_ms: T0 + 30_500, behavior_ids: [2, 1, 7], consequence_tag_ids: [1], draft: false },
      { ...ctx, currentActivity: null, resolvedElapsed: 55 });
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({
      elapsed: 30, behaviors: ['Eloping', 'Hitting'], behaviorDefinitionIds: ['d1', 'd2'],
      antecedent: { tags: ['Loud noise'] }, consequence: { tags: ['Attention'] },
      behaviorDescription: 'Hit a peer', activity: 'small-group', _isDraft: false,
    });
  });

  test('a new id appends, at the fallback time when there is no stamp, with the replay source', () => {
    const first = upsertAbcEntry([], { entry_id: 'a' }, ctx);
    const both = upsertAbcEntry(first, { entry_id: 'b', behavior_id: 5 }, { ...ctx, source: 'ingest', currentActivity: 'other', currentActivityText: 'Assembly' });
    expect(both.map((e) => e.id)).toEqual(['a', 'b']);
    expect(both[1]).toMatchObject({ timestamp: T0 + 99_000, elapsed: 7, behaviors: ['Eloping'], activityText: 'Assembly', _source: 'ingest' });
  });
});

test('a voice note sits at the moment of the press', () => {
  const note = voiceNoteEntry({ transcript: 'Left the room', frozenElapsed: 61, frozenInterval: 4, frozenAtMs: T0 + 61_000, nowMs: T0 + 70_000, role: 'note', clipId: '3' });
  expect(note).toMatchObject({ text: 'Left the room', tags: [], elapsed: 61, interval: 4, timestamp: T0 + 61_000, role: 'note', activity: null, _source: 'voice_companion', _clipId: '3' });
  expect(voiceNoteEntry({ transcript: 'x', frozenElapsed: null, frozenInterval: null, frozenAtMs: null, nowMs: 5, role: 'primary' })).toMatchObject({ timestamp: 5 });
});
