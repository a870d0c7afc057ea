// @vitest-environment node
// The classroom observation's rules: counter keys and hotkeys, the set-up's
// readiness, sweeps falling due, missed and late, and the recording state
// machine from start to the stored record and back from a draft.
import { describe, expect, test } from 'vitest';
import {
  BUILT_IN_COUNTERS,
  classroomReducer,
  defaultCounterDrafts,
  finalizeCounters,
  openSweeps,
  resumeFromDraft,
  scheduleSweeps,
  setupProblem,
  startRecording,
  toRecord,
  validateRecord,
  type ClassroomAction,
  type ClassroomConfig,
  type CounterDraft,
  type SetupForm,
} from './classroomModel';

const typed = (name: string, hotkey = ''): CounterDraft => ({ name, definition: '', hotkey, kind: 'other', metricRole: null, libraryKey: null });

describe('counter keys and hotkeys', () => {
  test.each([
    ['two typed Wait time', [typed('Wait time'), typed('Wait time')], ['custom_wait_time', 'custom_wait_time_2']],
    ['punctuation runs and ends', [typed('  Praise!! (public) ')], ['custom_praise_public']],
    ['nothing left of the name', [typed('!!!'), typed('—')], ['counter_1', 'counter_2']],
    ['unnamed ones are dropped', [typed(''), typed('Calls out')], ['custom_calls_out']],
    ['a library counter twice', [defaultCounterDrafts()[0], defaultCounterDrafts()[0], defaultCounterDrafts()[0]], ['specific_praise', 'specific_praise_2', 'specific_praise_3']],
  ])('%s', (_, drafts, keys) => {
    expect(finalizeCounters(drafts).map((c) => c.key)).toEqual(keys);
  });

  test.each([
    ['own keys, upper-cased', [typed('A', 'b'), typed('B', 'g')], ['B', 'G']],
    ['a reserved key falls back to the position', [typed('A', 'e'), typed('B', '/'), typed('C', '0')], ['1', '2', '3']],
    ['a taken key falls back to the position', [typed('A', 'x'), typed('B', 'x')], ['X', '2']],
    ['a position number owned by another takes the lowest free digit', [typed('A', ''), typed('B', '1')], ['2', '1']],
  ])('%s', (_, drafts, hotkeys) => {
    expect(finalizeCounters(drafts).map((c) => c.hotkey)).toEqual(hotkeys);
  });

  test('the four default counters keep their letters', () => {
    expect(finalizeCounters(defaultCounterDrafts()).map((c) => `${c.key}:${c.hotkey}:${c.metricRole}`)).toEqual([
      'specific_praise:B:praise',
      'general_praise:G:praise',
      'otr:O:null',
      'reprimand:R:reprimand',
    ]);
    expect(BUILT_IN_COUNTERS).toHaveLength(7);
  });
});

describe('set-up readiness, in order', () => {
  const ready: SetupForm = { lengthMin: '30', sweepMin: '5', students: '22', teacher: '', setting: '', counters: defaultCounterDrafts(), formatSet: null };
  test.each([
    ['ready', {}, null],
    ['no named counter', { counters: [typed('  ')] }, 'Add at least one counter'],
    ['no counter and no length: counters first', { counters: [], lengthMin: '' }, 'Add at least one counter'],
    ['length empty', { lengthMin: '' }, 'Set a session length'],
    ['length below 1', { lengthMin: '0.5' }, 'Set a session length'],
    ['sweep missing', { sweepMin: '' }, 'Set a sweep interval'],
    ['students not whole', { students: '20.5' }, 'Set the number of students'],
    ['students zero', { students: '0' }, 'Set the number of students'],
    ['sweep longer than the session', { lengthMin: '5', sweepMin: '10' }, 'Sweep interval must fit within the session at least once'],
    ['sweep as long as the session', { lengthMin: '5', sweepMin: '5' }, null],
  ])('%s', (_, changes, problem) => {
    expect(setupProblem({ ...ready, ...changes })).toBe(problem);
  });
});

test.each([
  [30 * 60, 5 * 60, [0, 5, 10, 15, 20, 25]],
  [7 * 60, 5 * 60, [0]],
  [12 * 60, 5 * 60, [0, 5]],
])('a %is observation with sweeps every %is schedules them at %j minutes', (planned, interval, minutes) => {
  expect(scheduleSweeps(planned, interval).map((s) => s.scheduledT / 60)).toEqual(minutes);
});

const T0 = Date.UTC(2026, 2, 4, 14, 0, 0);
const at = (seconds: number) => T0 + seconds * 1000;
const config = (minutes: number, sweepMin = 5): ClassroomConfig => ({
  method: 'CLASSROOM',
  roomId: 'room-1',
  roomLabel: 'Room 12',
  teacher: 'Mr. Abe',
  setting: 'Math',
  date: '2026-03-04',
  plannedSeconds: minutes * 60,
  sweepIntervalSeconds: sweepMin * 60,
  rosterCount: 20,
  counters: finalizeCounters(defaultCounterDrafts()),
  formatSet: { id: 'f', name: 'Formats', formats: [{ id: 'wg', label: 'Whole group', abbr: 'WG' }, { id: 'sg', label: 'Small group', abbr: 'SG' }] },
});
const run = (minutes: number, actions: ClassroomAction[]) => actions.reduce(classroomReducer, startRecording(config(minutes), T0, 'obs-1'));

describe('sweeps', () => {
  test('the 5-minute sweep of a 12-minute observation keeps its count at 10 minutes and loses it at 11', () => {
    const base: ClassroomAction[] = [{ type: 'logSweep', engaged: 15, now: at(10) }];
    const onTime = run(12, [...base, { type: 'logSweep', engaged: 17, now: at(600) }]);
    expect(onTime.sweeps[1]).toMatchObject({ scheduledT: 300, recordedT: 600, engaged: 17, resolved: true });
    const late = run(12, [...base, { type: 'logSweep', engaged: 17, now: at(660) }]);
    expect(late.sweeps[1]).toMatchObject({ scheduledT: 300, recordedT: 660, engaged: null, resolved: true });
  });

  test('a sweep not logged by the next one falls due is missed; the next is then the due one', () => {
    const s = run(30, [{ type: 'tick', now: at(301) }, { type: 'logSweep', engaged: 12, now: at(302) }]);
    expect(s.sweeps[0]).toMatchObject({ recordedT: null, engaged: null, resolved: true });
    expect(s.sweeps[1]).toMatchObject({ recordedT: 302, engaged: 12 });
  });

  test('the offered count starts at half the roster, follows the last logged sweep, and stays within 0 and the roster', () => {
    const s0 = run(30, []);
    expect(s0.engagedOffer).toBe(10);
    const s1 = run(30, [{ type: 'logSweep', engaged: 18, now: at(5) }]);
    expect(s1.engagedOffer).toBe(18);
    expect(classroomReducer(s1, { type: 'offer', value: 25 }).engagedOffer).toBe(20);
    expect(classroomReducer(s1, { type: 'offer', value: -1 }).engagedOffer).toBe(0);
  });

  test('skipping records the second without a count', () => {
    const s = run(30, [{ type: 'skipSweep', now: at(40) }]);
    expect(s.sweeps[0]).toMatchObject({ recordedT: 40, engaged: null, resolved: true });
  });

  test('ending at 12 minutes of 30 keeps the sweeps at 0, 5 and 10; those not logged are stored without a count', () => {
    const s = run(30, [
      { type: 'logSweep', engaged: 14, now: at(20) },
      { type: 'end', now: at(720) },
    ]);
    expect(s.phase).toBe('completion');
    expect(s.sweeps.map((x) => x.scheduledT)).toEqual([0, 300, 600]);
    expect(openSweeps(s).map((o) => o.sweep.scheduledT)).toEqual([600]);
    const committed = classroomReducer(s, { type: 'commit', now: at(730) });
    const record = toRecord(committed, at(730));
    expect(record.sweeps).toEqual([
      { scheduledT: 0, recordedT: 20, engaged: 14 },
      { scheduledT: 300, recordedT: null, engaged: null },
      { scheduledT: 600, recordedT: null, engaged: null },
    ]);
    expect(record).toMatchObject({ _draft: false, durationSeconds: 720, observedSeconds: 720, endTime: new Date(at(720)).toISOString() });
  });
});

describe('recording', () => {
  test('taps count only while recording, at the observed second, with pauses left out', () => {
    const s = run(30, [
      { type: 'tap', counterKey: 'specific_praise', now: at(10), id: 'a' },
      { type: 'pause', now: at(20) },
      { type: 'tap', counterKey: 'specific_praise', now: at(100) },
      { type: 'resume', now: at(200) },
      { type: 'tap', counterKey: 'reprimand', now: at(215), id: 'b' },
      { type: 'tap', counterKey: 'not-a-counter', now: at(216) },
    ]);
    expect(s.events.map((e) => [e.counterKey, e.t])).toEqual([
      ['specific_praise', 10],
      ['reprimand', 35],
    ]);
    expect(classroomReducer(s, { type: 'untap', id: 'a' }).events.map((e) => e.id)).toEqual(['b']);
  });

  test('the planned length ends the recording on a tick', () => {
    const s = run(5, [{ type: 'tick', now: at(301) }]);
    expect(s.phase).toBe('completion');
    expect(s.observedSeconds).toBe(300);
    expect(s.endedAt).toBe(new Date(at(301)).toISOString());
  });

  test('a format change is logged unless it is already the current format', () => {
    const s = run(30, [
      { type: 'format', index: 0, now: at(5) },
      { type: 'format', index: 1, now: at(60) },
      { type: 'format', index: 1, now: at(70) },
      { type: 'format', index: 8, now: at(80) },
      { type: 'format', index: 0, now: at(90) },
    ]);
    expect(s.formatLog).toEqual([
      { t: 60, formatId: 'sg' },
      { t: 90, formatId: 'wg' },
    ]);
  });

  test('notes are stamped at the observed second; empty ones are not kept', () => {
    const s = run(30, [
      { type: 'note', text: '  Line one\nline two ', tags: ['transition'], now: at(42) },
      { type: 'note', text: '   ', tags: [], now: at(43) },
    ]);
    expect(s.notes).toEqual([{ t: 42, text: 'Line one\nline two', tags: ['transition'] }]);
  });

  test('a draft keeps its taps, sweeps and observed seconds when resumed after a restart', () => {
    const s = run(30, [
      { type: 'tap', counterKey: 'otr', now: at(30) },
      { type: 'logSweep', engaged: 16, now: at(31) },
      { type: 'tap', counterKey: 'general_praise', now: at(400) },
      { type: 'note', text: 'Quiet start', tags: [], now: at(401) },
      { type: 'pause', now: at(610) },
    ]);
    const draft = JSON.parse(JSON.stringify(toRecord(s, at(611))));
    expect(draft).toMatchObject({ _draft: true, endTime: null, durationSeconds: null, observedSeconds: 610 });
    const resumed = resumeFromDraft(draft, 'Room 12', at(5000));
    expect(resumed.phase).toBe('paused');
    expect(resumed.observedSeconds).toBe(610);
    expect(resumed.events.map((e) => [e.counterKey, e.t])).toEqual([
      ['otr', 30],
      ['general_praise', 400],
    ]);
    expect(new Set(resumed.events.map((e) => e.id)).size).toBe(2);
    // The sweep at 5 minutes was missed by 10 minutes; the one at 10 is due.
    expect(resumed.sweeps.slice(0, 3).map((x) => [x.scheduledT, x.resolved, x.engaged])).toEqual([
      [0, true, 16],
      [300, true, null],
      [600, false, null],
    ]);
    expect(resumed.engagedOffer).toBe(16);
    const going = classroomReducer(resumed, { type: 'resume', now: at(6000) });
    expect(classroomReducer(going, { type: 'tap', counterKey: 'otr', now: at(6005) }).events.at(-1)?.t).toBe(615);
  });

  test('a stored tap of a counter the session does not have fails validation', () => {
    const record = toRecord(run(30, [{ type: 'tap', counterKey: 'otr', now: at(3) }]), at(4));
    expect(validateRecord(record)).toBeNull();
    expect(validateRecord({ ...record, events: [{ t: 1, counterKey: 'ghost' }] })).toBe('Unknown counter key "ghost" (not in this session\'s counters)');
  });
});
