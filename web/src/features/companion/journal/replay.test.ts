// Returned journals replayed into session evidence, as tables of journals and
// the lists they must end as.
import { describe, expect, test } from 'vitest';
import { replayCommands, SEQ_ASSIGNED, type JournalCommand, type ReplayConfig } from './replay';

const T0 = Date.UTC(2026, 11, 19, 9, 0, 0);
const at = (s: number) => T0 + s * 1000;
const isoAt = (s: number) => new Date(at(s)).toISOString();

const config = (over: Partial<ReplayConfig>): ReplayConfig => ({
  method: 'PARTIAL_INTERVAL',
  behaviors: [{ name: 'Out of seat' }, { name: 'Call out' }],
  abcTags: { antecedents: [{ id: 1, label: 'Demand' }], consequences: [{ id: 1, label: 'Attention' }] },
  intervalSec: 10,
  totalIntervals: 6,
  plannedDurationSec: 60,
  startTimeMs: T0,
  transcripts: {},
  ...over,
});

/** Commands numbered from 2 (the header is 1), each at its second. */
const journal = (...items: [number, Record<string, unknown>][]): JournalCommand[] =>
  items.map(([s, body], i) => ({ seq: i + 2, ts_ms: at(s), ...body }));

describe('the journal numbering', () => {
  test.each([
    ['a gap names the last number and the one received', [{ seq: 2 }, { seq: 3 }, { seq: 5 }], 'journal seq gap: 3 \u2192 5'],
    ['a number given twice is a gap', [{ seq: 2 }, { seq: 2 }], 'journal seq gap: 2 \u2192 2'],
    ['a command without its name stops the replay', [{ seq: 2, cmd: '' }], 'journal command seq 2 has no cmd'],
  ])('%s', (_name, raw, message) => {
    const commands = raw.map((c) => ({ cmd: 'mark', target: 1, ts_ms: at(1), ...c }));
    expect(() => replayCommands(commands, config({}))).toThrow(message);
  });

  test('an unknown method is refused by name', () => {
    expect(() => replayCommands([], config({ method: 'CLASSROOM' }))).toThrow('replayCommands: unknown method "CLASSROOM"');
  });

  test.each([
    ['without a number of its own', { cmd: 'voice_clip_start', clip_id: 7, ts_ms: at(12) }],
    ['numbered by the journal check', { cmd: 'voice_clip_start', clip_id: 7, ts_ms: at(12), seq: 3, [SEQ_ASSIGNED]: true as const }],
  ])('a clip start %s stays out of the numbering and still becomes a note', (_name, clipStart) => {
    const commands: JournalCommand[] = [
      { seq: 2, cmd: 'mark', target: 1, ts_ms: at(5) },
      clipStart,
      { seq: 3, cmd: 'mark', target: 2, ts_ms: at(15) },
    ];
    const out = replayCommands(commands, config({ transcripts: { '7': 'Left the room' }, voiceRole: 'note' }));
    expect(out.logEntries.map((e) => [e.text, e.elapsed, e.interval, e.role, e._clipId])).toEqual([['Left the room', 12, 1, 'note', '7']]);
    expect(out.data[1]).toEqual([null, true]);
  });

  test('a clip start that carries its own number is held to it', () => {
    const commands = [
      { seq: 2, cmd: 'mark', target: 1, ts_ms: at(5) },
      { seq: 4, cmd: 'voice_clip_start', clip_id: 1, ts_ms: at(6) },
    ];
    expect(() => replayCommands(commands, config({}))).toThrow('journal seq gap: 2 \u2192 4');
  });
});

describe('interval grids', () => {
  const cases: [string, Partial<ReplayConfig>, JournalCommand[], unknown[][]][] = [
    [
      'partial interval: skipped intervals take the default fill, the mark toggles the live one',
      { endTimeMs: undefined },
      journal([25, { cmd: 'mark', target: 1 }]),
      [['defaulted_no', 'defaulted_no'], ['defaulted_no', 'defaulted_no'], [true, null], [null, null], [null, null], [null, null]],
    ],
    [
      'whole interval: skipped intervals are filled with true, a mark on an empty cell sets it false',
      { method: 'WHOLE' },
      journal([25, { cmd: 'mark', target: 1 }]),
      [[true, true], [true, true], [false, null], [null, null], [null, null], [null, null]],
    ],
    [
      'a mark with target 0 or above the behaviours changes nothing',
      {},
      journal([5, { cmd: 'mark', target: 0 }], [6, { cmd: 'mark', target: 3 }], [7, { cmd: 'mark', target: 1.5 }]),
      [[null, null], [null, null], [null, null], [null, null], [null, null], [null, null]],
    ],
    [
      'the final advance fills every interval up to the end',
      { endTimeMs: at(60) },
      journal([5, { cmd: 'mark', target: 2 }], [8, { cmd: 'undo' }], [15, { cmd: 'mark', target: 2 }]),
      [['defaulted_no', 'defaulted_no'], ['defaulted_no', true], ...Array.from({ length: 4 }, () => ['defaulted_no', 'defaulted_no'])],
    ],
    [
      'a paused grid does not advance until it resumes',
      {},
      journal([5, { cmd: 'pause' }], [36, { cmd: 'resume' }], [37, { cmd: 'mark', target: 1 }]),
      [['defaulted_no', 'defaulted_no'], ['defaulted_no', 'defaulted_no'], ['defaulted_no', 'defaulted_no'], [true, null], [null, null], [null, null]],
    ],
  ];
  test.each(cases)('%s', (_name, over, commands, data) => {
    expect(replayCommands(commands, config(over)).data).toEqual(data);
  });

  test('momentary sampling: a late answer opens the prompt, scores, resumes and records the wait', () => {
    const out = replayCommands(
      journal([20, { cmd: 'mark_mts', interval: 0, value: 'yes' }], [21, { cmd: 'mark_mts', interval: 0, value: 'no' }]),
      config({ method: 'MTS', intervalSec: 15, totalIntervals: 4, behaviors: [{ name: 'On task' }] }),
    );
    expect(out.data).toEqual([[true], [null], [null], [null]]);
    expect(out.pauses).toEqual([{ start: isoAt(15), end: isoAt(20), reason: 'check_prompt' }]);
    // 21 s of journal less the 5 s spent on the prompt.
    expect(out.elapsed).toBe(16);
  });

  test('prompted recording: a prompt left open at the end holds the clock and closes with a final pause', () => {
    const out = replayCommands(
      journal([16, { cmd: 'mark_mts', interval: 0, value: 'no' }], [50, { cmd: 'pause' }]),
      config({ method: 'MOMENTARY_TIME', intervalSec: 15, totalIntervals: 4, behaviors: [{ name: 'On task' }] }),
    );
    expect(out.data[0]).toEqual([false]);
    expect(out.pauses).toEqual([
      { start: isoAt(15), end: isoAt(16), reason: 'check_prompt' },
      { start: isoAt(31), end: isoAt(50), reason: 'check_prompt' },
    ]);
    expect(out.elapsed).toBe(30);
  });

  test('partial interval with prompts: Continue fills the open prompt without a default fill of the skipped ones', () => {
    const out = replayCommands(
      journal([12, { cmd: 'mark', target: 1, interval: 0 }], [13, { cmd: 'finish_mts' }]),
      config({ promptEachInterval: true }),
    );
    expect(out.data.slice(0, 2)).toEqual([[true, false], [null, null]]);
    expect(out.pauses).toEqual([{ start: isoAt(10), end: isoAt(13), reason: 'check_prompt' }]);
  });

  test('with an end time the recording time is the planned grid', () => {
    expect(replayCommands(journal([5, { cmd: 'mark', target: 1 }]), config({ endTimeMs: at(58) })).elapsed).toBe(60);
  });
});

describe('frequency, timed, ABC and anecdotal', () => {
  const frequency = (over: Partial<ReplayConfig>) => config({ method: 'FREQUENCY', plannedDurationSec: 300, ...over });
  const events = (commands: JournalCommand[], over: Partial<ReplayConfig> = {}) =>
    replayCommands(commands, frequency(over)).frequencyEvents.map((e) => [e.behaviorIndex, e.elapsed, e.subject, e.timestamp, e.source]);

  test.each([
    ['a tap at 301 s of a 300 s session adds nothing', journal([12, { cmd: 'mark', target: 1 }], [301, { cmd: 'mark', target: 1 }]), {}, [[0, 12, 'target', isoAt(12), 'companion']]],
    ['a peer tap counts only with peer recording', journal([12, { cmd: 'mark', target: 2, subject: 'peer' }]), {}, []],
    ['with peer recording it counts for the peer', journal([12, { cmd: 'mark', target: 2, subject: 'peer' }]), { peerEnabled: true }, [[1, 12, 'peer', isoAt(12), 'companion']]],
    ['a tap while paused is not counted', journal([5, { cmd: 'pause' }], [8, { cmd: 'mark', target: 1 }], [9, { cmd: 'resume' }], [10, { cmd: 'mark', target: 1 }]), {}, [[0, 10, 'target', isoAt(10), 'companion']]],
    ['undo takes back the phone\u2019s last tap', journal([5, { cmd: 'mark', target: 1 }], [6, { cmd: 'mark', target: 2 }], [7, { cmd: 'undo' }]), {}, [[0, 5, 'target', isoAt(5), 'companion']]],
  ] as [string, JournalCommand[], Partial<ReplayConfig>, unknown[]][])('%s', (_name, commands, over, expected) => {
    expect(events(commands, over)).toEqual(expected);
  });

  test('latency: a presented trial answered by behaviour 2; a no-response without a trial changes nothing', () => {
    const out = replayCommands(
      journal([2, { cmd: 'no_response' }], [4, { cmd: 'latency_present' }], [7, { cmd: 'mark', target: 2 }]),
      config({ method: 'LATENCY' }),
    );
    expect(out.latencyEntries.map((t) => [t.trialNumber, t.behaviorIndex, t.promptElapsed, t.responseElapsed, t.latency, t.noResponse])).toEqual([
      [1, 1, 4, 7, 3, false],
    ]);
  });

  test('duration: an episode still open at the end is closed at the end time', () => {
    const out = replayCommands(journal([3, { cmd: 'timed_toggle', target: 1 }]), config({ method: 'DURATION', endTimeMs: at(40) }));
    expect(out.durationEntries.map((e) => [e.behaviorIndex, e.startElapsed, e.endElapsed])).toEqual([[0, 3, 40]]);
    expect(out.elapsed).toBe(40);
  });

  test('ABC: one entry id gives one entry, and a redelivery without the description keeps it', () => {
    const out = replayCommands(
      journal(
        [2, { cmd: 'activity_change', activity: 'other', activity_text: '  Art   class ' }],
        [5, { cmd: 'abc_tag', entry_id: 'p-1', behavior_id: 2, frozen_ts_ms: at(4), antecedent_tag_ids: [1], behavior_text: 'Shouted' }],
        [9, { cmd: 'abc_tag', entry_id: 'p-1', behavior_id: 2, frozen_ts_ms: at(4), consequence_tag_ids: [1], consequence_custom_labels: ['Peer laughed'] }],
      ),
      config({ method: 'ABC' }),
    );
    expect(out.abcEntries).toHaveLength(1);
    const [entry] = out.abcEntries;
    expect([entry.id, entry.elapsed, entry.behaviors, entry.behaviorDescription, entry.consequence.tags, entry.activity, entry.activityText, entry._source]).toEqual([
      'p-1', 4, ['Call out'], 'Shouted', ['Attention', 'Peer laughed'], 'other', 'Art class', 'ingest',
    ]);
    expect(out.activityLog).toEqual([{ activity: 'other', text: 'Art class', startElapsed: 2, endElapsed: null, startedAt: isoAt(2) }]);
  });

  test.each([
    ['a clip without a transcript adds no entry', {}, []],
    ['anecdotal: a transcribed clip is a primary entry at the press', { '3': 'Working quietly' }, [['Working quietly', 8, null, 'primary', at(8)]]],
  ] as [string, Record<string, string>, unknown[]][])('%s', (_name, transcripts, expected) => {
    const out = replayCommands(journal([10, { cmd: 'voice_clip_start', clip_id: 3, press_ts_ms: at(8) }]), config({ method: 'ANECDOTAL', transcripts }));
    expect(out.narrativeEntries.map((e) => [e.text, e.elapsed, e.interval, e.role, e.timestamp])).toEqual(expected);
    expect(out.logEntries).toEqual([]);
  });

  test('a clip id that names an inherited member finds no transcript', () => {
    const out = replayCommands(journal([10, { cmd: 'voice_clip_start', clip_id: 'constructor' }]), config({ method: 'ANECDOTAL' }));
    expect(out.narrativeEntries).toEqual([]);
  });
});
