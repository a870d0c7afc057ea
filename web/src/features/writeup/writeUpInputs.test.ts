// What the event and session write-ups tell the model, derived from ABC
// sessions: the facts, their wording, their digests and the prompt texts.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { installScriptedEngine } from '../llm/testing/scriptedEngine';
import { abcSession, side } from './writeUpSessions.fixture';
import { buildEventAtomInputs, buildSessionWriteUpInput, splitSessionNotes } from './writeUpInputs';
import { buildEventAtomMessages, buildSessionParagraphMessages } from './writeUpPrompts';
import { clockWindow, crc32, durationText, hashSessionInput, hedgedClockAnchor, sessionStartMs } from '../../domain/writeup/writeUpWording';

type Row = Record<string, unknown>;

describe('the event inputs of a session', () => {
  const atoms = buildEventAtomInputs(abcSession(), 'he/him');

  it('leaves out entries without an id', () => {
    expect([...atoms.keys()]).toEqual(['e1', 'e2', 'e3']);
  });

  it.each([
    {
      entry: 'e1',
      behavior: 'out of seat',
      behaviorEvent: 'left desk, ran out into the hallway',
      antecedent: { text: 'asked to start worksheet' },
      activity: undefined,
      consequence: undefined,
      anchored: true,
    },
    {
      entry: 'e2',
      behavior: 'out of seat and calling out',
      behaviorEvent: 'Out of seat and Calling out',
      antecedent: undefined,
      activity: 'Math block',
      consequence: { text: 'teacher redirected' },
      anchored: true,
    },
    {
      entry: 'e3',
      behavior: 'calling out',
      behaviorEvent: 'Calling out',
      antecedent: { text: 'after about five minutes of waiting' },
      activity: undefined,
      consequence: undefined,
      anchored: false,
    },
  ])('words entry $entry from its own record', ({ entry, anchored, ...facts }) => {
    const { input, digest } = atoms.get(entry)!;
    const present = Object.fromEntries(Object.entries(facts).filter(([, value]) => value !== undefined));
    expect(input).toMatchObject({ studentFirstName: 'Sam', studentPronouns: 'he/him', ...present });
    for (const [key, value] of Object.entries(facts)) if (value === undefined) expect(input).not.toHaveProperty(key);
    if (anchored) {
      expect(input.clockAnchor).toMatch(/^at (approximately )?9:\d\d a\.m\.$/);
      expect(input).not.toHaveProperty('anchorSuppressed');
    } else {
      expect(input.anchorSuppressed).toBe(true);
      expect(input).not.toHaveProperty('clockAnchor');
    }
    expect(digest).toMatch(/^v1:[0-9a-z]+$/);
  });

  it('takes the activity of the period holding the entry, the typed words of an "other" one', () => {
    const late = abcSession({ abcEntries: [{ id: 'x', elapsed: 1300, behaviors: ['Calling out'], antecedent: side(''), consequence: side('') }] });
    expect(buildEventAtomInputs(late).get('x')!.input.activity).toBe('Free reading');
  });

  it('keeps an entry current when only its clock wording changes, and outdates it when its facts change', () => {
    const digestOf = (session: Row) => buildEventAtomInputs(session, 'he/him').get('e1')!.digest;
    const base = digestOf(abcSession());
    const anchorWithSeed = (id: string) => buildEventAtomInputs(abcSession({ id }), 'he/him').get('e1')!.input.clockAnchor;
    expect(anchorWithSeed('a')).toBe('at 9:07 a.m.');
    expect(anchorWithSeed('h')).toBe('at approximately 9:07 a.m.');
    expect(anchorWithSeed('h')).toBe(anchorWithSeed('h'));
    expect(digestOf(abcSession({ id: 'another-seed', date: '2026-03-02T13:40:00' }))).toBe(base);
    const entries = abcSession().abcEntries as Row[];
    expect(digestOf(abcSession({ abcEntries: [{ ...entries[0], behaviorDescription: 'left desk' }, ...entries.slice(1)] }))).not.toBe(base);
  });

  it.each([
    { overrides: { studentName: '  ' }, error: 'fbaWriteUpV7Inputs: session has no student name' },
    { overrides: { date: 'last Tuesday' }, error: 'fbaWriteUpV7Inputs: unparseable session date: last Tuesday' },
  ])('refuses a session it cannot word: $error', ({ overrides, error }) => {
    expect(() => buildEventAtomInputs(abcSession(overrides))).toThrow(error);
    expect(() => buildSessionWriteUpInput({ session: abcSession(overrides) })).toThrow(error);
  });
});

describe('the session input', () => {
  const input = buildSessionWriteUpInput({ session: abcSession(), student: { pronouns: 'he/him' } });

  it('frames the session on its own clock', () => {
    expect(input).toMatchObject({
      studentFirstName: 'Sam',
      studentPronouns: 'he/him',
      frame: { duration: '30 minutes', setting: 'room 12 math', date: '3/2/2026', time: '9:05 to 9:35 a.m.' },
    });
    expect(input.frame).not.toHaveProperty('activity');
    expect(buildSessionWriteUpInput({ session: abcSession({ context: ' - ' }) }).frame.setting).toBe('in the classroom');
  });

  it('counts incidents per behaviour once any entry records two, with the case rule', () => {
    expect(input.counts).toEqual([
      { behavior: 'total incidents', count: 4 },
      { behavior: 'incidents including out of seat', count: 2 },
      { behavior: 'incidents including calling out', count: 3 },
    ]);
    const single = abcSession({ abcEntries: [{ behaviors: ['ADHD Fidget'] }, { behaviors: ['ADHD Fidget'] }, { behaviors: [] }] });
    expect(buildSessionWriteUpInput({ session: single }).counts).toEqual([{ behavior: 'ADHD fidget', count: 2 }]);
  });

  it('lists activities, events and notes with clock anchors and flags', () => {
    expect(input.activityTimeline).toEqual([
      { activity: 'Math block', clockWindow: '9:05 to 9:20 a.m.', startElapsedSec: 0, isTransitionCategory: false, isConditionShaped: false },
      { activity: 'Transition', clockWindow: '9:20 to 9:25 a.m.', startElapsedSec: 900, isTransitionCategory: true, isConditionShaped: false },
      { activity: 'Free reading', clockWindow: '9:25 to 9:35 a.m.', startElapsedSec: 1200, isTransitionCategory: false, isConditionShaped: false },
    ]);
    expect(input.events.map((e) => [e.elapsedSec, e.behaviorEvent])).toEqual([
      [130, 'left desk, ran out into the hallway'],
      [610, 'Out of seat and Calling out'],
      [1000, 'Calling out'],
      [1560, 'shouted'],
    ]);
    expect(input.logs.map((l) => [l.elapsedSec, l.text])).toEqual([
      [60, 'walked back in from the hallway'],
      [420, 'Quiet work'],
    ]);
    expect(input.events[0].clockAnchor).toBe(hedgedClockAnchor(sessionStartMs('2026-03-02T09:05:00'), 'session-1', 130));
  });

  it('reads wall-clock offsets before recording offsets', () => {
    const paused = abcSession({
      abcEntries: [{ id: 'e1', elapsed: 100, wallSec: 400, behaviors: ['Calling out'] }],
      activityLog: [{ activity: 'math', startElapsed: 0, endElapsed: 600, startWallSec: 60, endWallSec: 900 }],
    });
    const worded = buildSessionWriteUpInput({ session: paused });
    expect(worded.events[0].elapsedSec).toBe(400);
    expect(worded.activityTimeline[0]).toMatchObject({ startElapsedSec: 60, clockWindow: '9:06 to 9:20 a.m.' });
  });
});

describe('the wording', () => {
  it.each([
    [1830, '30 minutes'],
    [1890, '32 minutes'],
    [90, '2 minutes'],
    [61, '1 minute'],
    [0, '0 minutes'],
  ])('a session of %i seconds reads %s', (seconds, text) => {
    expect(durationText(seconds)).toBe(text);
  });

  it.each([
    ['2026-03-02T11:50:00', 1800, '11:50 a.m. to 12:20 p.m.'],
    ['2026-03-02T09:05:00', 1800, '9:05 to 9:35 a.m.'],
    ['2026-03-02T00:10:29', 600, '12:10 to 12:20 a.m.'],
    ['2026-03-02T12:59:30', 60, '1:00 to 1:01 p.m.'],
  ])('a session from %s lasting %i seconds has the time %s', (date, seconds, text) => {
    const start = sessionStartMs(date);
    expect(clockWindow(start, start + seconds * 1000)).toBe(text);
  });

  it('splits notes into sentences without breaking at abbreviations or titles', () => {
    expect(splitSessionNotes('Calm start. Dr. Lee visited; left at 10. e.g. reading')).toEqual(['Calm start.', 'Dr. Lee visited', 'left at 10. e.g. reading']);
    expect(splitSessionNotes('Ms. K. Diaz came in! "Sit down," she said. 2 peers left.')).toEqual(['Ms. K. Diaz came in!', '"Sit down," she said.', '2 peers left.']);
    expect(splitSessionNotes(undefined)).toEqual([]);
  });

  it('digests with standard checksums over key-sorted JSON', () => {
    expect(crc32('123456789')).toBe(0xcbf43926);
    expect(hashSessionInput({ b: [2, { d: null, c: 'é' }], a: 1 })).toBe('v1:slhkem');
    const cyclic: Row = {};
    cyclic.self = cyclic;
    expect(() => hashSessionInput(cyclic)).toThrow('Session write-up input is not serializable');
  });
});

describe('the prompts', () => {
  beforeAll(async () => {
    const engine = installScriptedEngine();
    engine.webTexts = { 'web.writeup_v7.event_atom_system': 'Write one event.', 'web.writeup_v7.session_paragraph_system': 'Write the session.' };
    const { ensurePolicyText } = await import('../llm/policyText');
    await ensurePolicyText();
  });
  afterAll(() => removeFakeShell());

  it('words an event record without its clock', () => {
    const atom = buildEventAtomInputs(abcSession(), ' he/him ').get('e2')!.input;
    expect(buildEventAtomMessages(atom)).toEqual([
      { role: 'system', content: 'Write one event.' },
      {
        role: 'user',
        content: [
          "EVENT RECORD (the antecedent, event, and consequence are the observer's own shorthand):",
          'STUDENT FIRST NAME: Sam (he/him)',
          'BEHAVIOR: out of seat and calling out',
          'ACTIVITY: Math block',
          'BEHAVIOR EVENT: Out of seat and Calling out',
          'CONSEQUENCE: teacher redirected',
        ].join('\n'),
      },
    ]);
  });

  it('words the session with a chronological timeline and warns of a return stamped before its exit', () => {
    const input = buildSessionWriteUpInput({ session: abcSession() });
    const anchor = (i: number) => input.events[i].clockAnchor.replace(/ a\.m\.$/, '');
    const { messages, warnings } = buildSessionParagraphMessages(input);
    expect(messages[0]).toEqual({ role: 'system', content: 'Write the session.' });
    expect(messages[1].content.split('\n')).toEqual([
      'OBSERVATION RECORD (notes and events are the observer\'s own shorthand; "I" is the observer):',
      'STUDENT FIRST NAME: Sam',
      'OBSERVATION FRAME:',
      '  Duration: 30 minutes',
      '  Setting: room 12 math',
      '  Date: 3/2/2026',
      '  Time: 9:05 to 9:35 a.m.',
      'SESSION NOTES (unordered; may describe any part of the observation):',
      '  - Calm start.',
      '  - Dr. Lee visited',
      '  - left at 10. e.g. reading',
      'COUNTS:',
      '  - total incidents: 4',
      '  - incidents including out of seat: 2',
      '  - incidents including calling out: 3',
      'ACTIVITY TIMELINE ([transition-category] marks the class moving between activities):',
      '  - Math block (9:05 to 9:20 a.m.)',
      '  - Transition (9:20 to 9:25 a.m.) [transition-category]',
      '  - Free reading (9:25 to 9:35 a.m.)',
      'TIMELINE (chronological; events numbered, notes marked with a dash, activity-window onsets marked with a double dash):',
      '  -- Math block (9:05 to 9:20 a.m.)',
      '  - walked back in from the hallway',
      `  1. ${anchor(0)} | antecedent: asked to start worksheet | event: left desk, ran out into the hallway`,
      '  - [About 5 minutes later] Quiet work',
      `  2. ${anchor(1)} | event: Out of seat and Calling out | consequence: teacher redirected`,
      '  -- Transition (9:20 to 9:25 a.m.) [transition-category]',
      `  3. antecedent: after about five minutes of waiting | event: Calling out`,
      '  -- Free reading (9:25 to 9:35 a.m.)',
      `  4. ${anchor(3)} | event: shouted`,
    ]);
    expect(warnings).toEqual([
      {
        type: 'timeline_contradiction',
        kind: 'resolution_before_event',
        event: 1,
        note: 1,
        noteElapsedSec: 60,
        eventElapsedSec: 130,
        landmark: 'hallway',
        detail: 'note "walked back in from the hallway" (60s) resolves event #1 "left desk, ran out into the hallway" (130s) but is stamped 70s earlier — resolution-before-event inversion (#3510)',
      },
    ]);
  });

  it('finds no inversion when the return follows the exit', () => {
    const session = abcSession({ logEntries: [{ text: 'Sam walked back in from the hallway', elapsed: 200 }] });
    expect(buildSessionParagraphMessages(buildSessionWriteUpInput({ session })).warnings).toEqual([]);
  });

  it('gives a meridiem again when the clock crosses noon', () => {
    const session = abcSession({ date: '2026-03-02T11:50:00', activityLog: [], logEntries: [] });
    const input = buildSessionWriteUpInput({ session });
    const lines = buildSessionParagraphMessages(input).messages[1].content.split('\n');
    const line = (n: number) => lines.find((text) => text.startsWith(`  ${n}. `));
    expect(line(1)).toBe(`  1. ${input.events[0].clockAnchor.replace(/ a\.m\.$/, '')} | antecedent: asked to start worksheet | event: left desk, ran out into the hallway`);
    expect(input.events[1].clockAnchor).toMatch(/12:00 p\.m\.$/);
    expect(line(2)).toContain(`  2. ${input.events[1].clockAnchor} |`);
    expect(line(4)).toContain(`  4. ${input.events[3].clockAnchor.replace(/ p\.m\.$/, '')} |`);
  });

  it.each([
    [(a: Row) => ({ ...a, behavior: '' }), 'fbaWriteUpV7: atom.behavior must be a non-empty string'],
    [(a: Row) => ({ ...a, activity: 4 }), 'fbaWriteUpV7: atom.activity must be a string when present'],
    [(a: Row) => ({ ...a, antecedent: { tagMeaning: 3 } }), 'fbaWriteUpV7: atom.antecedent text/tagMeaning must be a string'],
    [() => null, 'fbaWriteUpV7: atom must be an object'],
  ])('refuses an ill-formed event input (%#)', (change, error) => {
    const atom = buildEventAtomInputs(abcSession()).get('e1')!.input as unknown as Row;
    expect(() => buildEventAtomMessages(change(atom) as never)).toThrow(error);
  });

  it.each([
    [(s: Row) => ({ ...s, frame: { ...(s.frame as Row), time: '' } }), 'fbaWriteUpV7: session.frame.time must be a non-empty string'],
    [(s: Row) => ({ ...s, events: [{ ...(s.events as Row[])[0], behaviorEvent: '' }] }), 'fbaWriteUpV7: session.events[0].behaviorEvent must be a non-empty string'],
    [(s: Row) => ({ ...s, logs: [{ ...(s.logs as Row[])[0], elapsedSec: 1.5 }] }), 'fbaWriteUpV7: session.logs[0].elapsedSec must be an integer'],
    [(s: Row) => ({ ...s, counts: [{ behavior: 'x', count: Number.NaN }] }), 'fbaWriteUpV7: session.counts[0].count must be a finite number'],
    [(s: Row) => ({ ...s, sessionNotes: 'one note' }), 'fbaWriteUpV7: session.sessionNotes must be an array when present'],
    [(s: Row) => ({ ...s, activityTimeline: [{ activity: '' }] }), 'fbaWriteUpV7: activityTimeline entry.activity must be a non-empty string'],
  ])('refuses an ill-formed session input (%#)', (change, error) => {
    const input = buildSessionWriteUpInput({ session: abcSession() }) as unknown as Row;
    expect(() => buildSessionParagraphMessages(change(input) as never)).toThrow(error);
  });
});
