// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { computeAbcStats } from '../statistics';
import { sessionNarrative } from './sessionNarrative';
import {
  continueWritingEvidence,
  methodDescriptionFor,
  observationIntroduction,
  settingClause,
  summaryOpener,
  writeUpEvidence,
  writeUpMethodDescriptor,
  type WriteUpContext,
} from './writeUpEvidence';

// Local clock times, so the expected words hold in every time zone.
const at = (month: number, day: number, hour: number, minute: number, year = 2025) => new Date(year, month - 1, day, hour, minute);

describe('setting clause', () => {
  test.each([
    ['Room 12', 'in Room 12'],
    ['Library', 'in the Library'],
    ["Mrs. Lee's class", "during Mrs. Lee's class"],
    ['at recess', 'at recess'],
    ['Home', 'at home'],
    ['  Cafeteria.  ', 'in the Cafeteria'],
    ["Ms. Diaz's classroom", "in Ms. Diaz's classroom"],
    ['Jordan\u2019s classroom', 'in Jordan\u2019s classroom'],
    ['3rd grade classroom', 'in the 3rd grade classroom'],
    ['B12 classroom', 'in B12 classroom'],
    ['the gym', 'in the gym'],
    ['Bathroom', 'during Bathroom'],
    ['Math   block;', 'during Math block'],
    ['inside the library', 'inside the library'],
  ])('%j reads %j', (setting, clause) => {
    expect(settingClause(setting)?.clause).toBe(clause);
  });

  test('the fact is the setting cleaned of blanks and trailing marks; an empty setting has no clause', () => {
    expect(settingClause('  Room   12. ')).toEqual({ clause: 'in Room 12', fact: 'Room 12' });
    expect(settingClause('   ')).toBeNull();
    expect(settingClause(null)).toBeNull();
    expect(settingClause('.;')).toBeNull();
  });
});

describe('method descriptors', () => {
  test.each([
    ['PARTIAL_INTERVAL', false, 'Each interval was scored separately for each behavior that occurred at any point during it.'],
    ['PARTIAL_INTERVAL', true, 'Each interval was scored for whether the behavior occurred at any point during it.'],
    ['WHOLE_INTERVAL', true, 'Each interval was scored for whether the behavior continued throughout the interval.'],
    ['MOMENTARY_TIME_SAMPLING', true, 'At the end of each interval, the behavior was recorded if it was occurring.'],
    ['MOMENTARY_TIME', false, 'At the end of each interval, each behavior was recorded if it was occurring.'],
    ['FREQUENCY', true, 'Each occurrence was counted as it happened.'],
    ['ABC', false, 'For each event, the antecedent, behavior, and consequence were documented.'],
    ['DURATION', true, 'Each occurrence was timed from onset to offset.'],
    ['LATENCY', false, 'Latency was measured from the prompt to the beginning of the target behavior.'],
    ['CLASSROOM', false, ''],
    ['SOMETHING_ELSE', true, ''],
  ])('%s (one behaviour: %s)', (method, one, text) => {
    expect(methodDescriptionFor(writeUpMethodDescriptor(method), { method }, one)).toBe(text);
  });

  test.each([
    ['timed entries', [{ role: 'primary', text: 'Hummed', elapsed: 30 }, { role: 'primary', text: 'Sat' }], 'Time-stamped anecdotal notes were recorded throughout the observation.'],
    ['only untimed entries', [{ role: 'primary', text: 'Played alone' }, { text: 'Joined a game' }], 'General notes about student behavior across the session were recorded.'],
    ['only note entries', [{ role: 'note', text: 'Left', elapsed: 5 }], ''],
    ['no entries', [], ''],
  ])('anecdotal with %s', (_name, narrativeEntries, text) => {
    const context = { method: 'ANECDOTAL', narrativeEntries };
    expect(methodDescriptionFor(writeUpMethodDescriptor('ANECDOTAL'), context, true)).toBe(text);
  });
});

describe('observation introduction and observation line', () => {
  const oneBehaviour: WriteUpContext = {
    studentName: 'Maya Lopez',
    method: 'PARTIAL_INTERVAL',
    intervalSec: 15,
    intervalSecSource: 'stored',
    behaviors: [{ name: 'Off task' }],
    sessionStartTime: at(10, 15, 9, 5),
    sessionEndTime: at(10, 15, 9, 35),
    context: 'Room 12',
    peerComparisonStatus: 'disabled',
  };
  const activitySet = {
    activities: [
      { id: 'large-group', label: 'Lg Group', full: 'Large group instruction' },
      { id: 'independent', label: 'Independent', full: 'Independent work' },
      { id: 'transition', label: 'Transition', full: 'Transition' },
      { id: 'meal', label: 'Meal', full: 'Meal or snack' },
      { id: 'ela', label: 'ELA', full: 'ELA block.' },
    ],
  };

  test.each<{ name: string; context: WriteUpContext; intro: string; opener: string }>([
    {
      name: 'one behaviour, 9:05 AM to 9:35 AM in Room 12',
      context: oneBehaviour,
      intro:
        'On 10/15/2025, Maya was observed from 9:05 AM to 9:35 AM in Room 12. Data were collected on off-task behavior using 15-second partial interval recording. Each interval was scored for whether the behavior occurred at any point during it.',
      opener: 'Maya was observed in Room 12 on October 15, 2025, from 9:05 to 9:35 AM using 15-second partial interval recording.',
    },
    {
      name: 'a session within one clock minute is at that time, not from it to itself',
      context: { ...oneBehaviour, method: 'ABC', sessionStartTime: new Date(2025, 9, 15, 0, 24, 5), sessionEndTime: new Date(2025, 9, 15, 0, 24, 50), context: null },
      intro: 'On 10/15/2025, Maya was observed at 12:24 AM. Data were collected on off-task behavior using ABC recording. For each event, the antecedent, behavior, and consequence were documented.',
      opener: 'Maya was observed on October 15, 2025, at 12:24 AM using ABC recording.',
    },
    {
      name: 'across noon both marks stay',
      context: { ...oneBehaviour, sessionStartTime: at(10, 15, 11, 50), sessionEndTime: at(10, 15, 12, 20), context: 'Library' },
      intro:
        'On 10/15/2025, Maya was observed from 11:50 AM to 12:20 PM in the Library. Data were collected on off-task behavior using 15-second partial interval recording. Each interval was scored for whether the behavior occurred at any point during it.',
      opener: 'Maya was observed in the Library on October 15, 2025, from 11:50 AM to 12:20 PM using 15-second partial interval recording.',
    },
    {
      name: 'a date-only session of 1500 stored seconds',
      context: {
        studentName: 'Maya Lopez',
        method: 'FREQUENCY',
        dateOnly: true,
        sessionDate: '2025-10-15',
        observedDurationSec: 1500,
        behaviors: ['Calling out', 'Hits peers', 'Tantrums'],
        context: "Mrs. Lee's class",
      },
      intro:
        "On 10/15/2025, Maya was observed for approximately 25 minutes during Mrs. Lee's class. Data were collected on calling out, \u201cHits peers\u201d, and tantrums using frequency recording. Each occurrence was counted as it happened.",
      opener: "Maya was observed during Mrs. Lee's class on October 15, 2025 for 25 minutes using frequency recording.",
    },
    {
      name: 'a date-only session keeps no clock times even when a start is known',
      context: { ...oneBehaviour, dateOnly: true, observedDurationSec: 20, context: 'Home', behaviors: [] },
      intro: 'On 10/15/2025, Maya was observed for approximately 1 minute at home. Data were collected using 15-second partial interval recording. Each interval was scored separately for each behavior that occurred at any point during it.',
      opener: 'Maya was observed at home on October 15, 2025 for 20 seconds using 15-second partial interval recording.',
    },
    {
      name: 'an unnamed anecdotal session with only untimed entries',
      context: {
        studentName: ' the Student ',
        method: 'ANECDOTAL',
        sessionDate: '2025-10-15',
        dateOnly: true,
        observedDurationSec: 40,
        context: 'at recess',
        narrativeEntries: [{ role: 'primary', text: 'Played alone.' }, { role: 'primary', text: 'Joined a game' }],
      },
      intro:
        'On 10/15/2025, the student was observed for approximately 1 minute at recess. Data were collected using anecdotal recording. General notes about student behavior across the session were recorded.',
      opener: 'The student was observed at recess on October 15, 2025 for 40 seconds using anecdotal recording.',
    },
    {
      name: 'activities, an estimated interval length, a start only and a sampled peer',
      context: {
        studentName: 'Jordan Ray',
        method: 'WHOLE_INTERVAL',
        intervalSec: 10,
        intervalSecSource: 'estimated',
        behaviors: ['Out-Of-Seat', 'Raise Hand'],
        sessionStartTime: at(3, 4, 13, 0),
        context: 'independent-work',
        activitySet,
        activityLog: [
          { activity: 'large-group' },
          { activity: 'independent' },
          { activity: 'transition' },
          { activity: 'meal' },
          { activity: 'other', text: 'reading with Ms. Park.' },
          { activity: 'ela' },
          { activity: 'large-group' },
          { activity: 'other', text: 'large group instruction' },
          { activity: 'other', text: '  ' },
          { activity: '' },
          { text: 'no activity' },
        ],
        peerComparisonStatus: 'sampled',
        peerEveryN: 3,
      },
      intro:
        'On 03/04/2025, Jordan was observed beginning at 1:00 PM during independent-work. Activities included large group instruction, a transition, a meal or snack, reading with Ms. Park, and ELA block. Data were collected on out-of-seat behavior and Raise Hand using whole interval recording. Each interval was scored separately for each behavior that continued throughout the interval. A comparison peer was observed every third interval.',
      opener: 'Jordan was observed during independent-work on March 4, 2025 beginning at 1:00 PM using whole interval recording.',
    },
    {
      name: 'one momentary behaviour and a simultaneous peer',
      context: {
        studentName: 'Ana Lee',
        method: 'MOMENTARY_TIME',
        intervalSec: 20,
        behaviors: ['Tantrums', { name: '  ' }],
        peerComparisonStatus: 'simultaneous',
      },
      intro:
        "Ana was observed. Data were collected on tantrums using 20-second momentary time sampling. At the end of each interval, the behavior was recorded if it was occurring. A comparison peer's behavior was recorded alongside Ana's for the whole observation.",
      opener: 'Ana was observed using 20-second momentary time sampling.',
    },
    {
      name: 'a classroom observation of nobody in particular',
      context: { studentName: '', method: 'CLASSROOM', peerComparisonStatus: 'simultaneous', peerEveryN: 2 },
      intro: "The student was observed. A comparison peer's behavior was recorded alongside the student's for the whole observation.",
      opener: 'The student was observed.',
    },
    {
      name: 'behaviours without method words, and a peer sampled every 1.5 intervals',
      context: { studentName: 'Sam', method: 'CLASSROOM', behaviors: ['Sam hits when asked'], peerComparisonStatus: 'sampled', peerEveryN: 1.5 },
      intro: 'Sam was observed. Data were collected on \u201cSam hits when asked\u201d.',
      opener: 'Sam was observed.',
    },
  ])('$name', ({ context, intro, opener }) => {
    expect(observationIntroduction(context)).toBe(intro);
    expect(summaryOpener(context)).toBe(opener);
  });
});

describe('evidence paragraphs', () => {
  test('a duration session without notes hands on only its context paragraph', () => {
    const context: WriteUpContext = {
      studentName: 'Maya Lopez',
      method: 'DURATION',
      sessionDate: '2025-10-15',
      duration: 1200,
      context: 'Math',
      phase: 'Baseline',
      behaviors: ['Off task'],
    };
    const paragraph = 'Maya was observed on October 15, 2025 during Math using duration recording. The observation lasted 20 minutes. This session was conducted during the Baseline phase.';
    expect(writeUpEvidence(context)).toEqual({
      contextParagraph: paragraph,
      behaviorSummaryParagraph: null,
      abcPatternParagraph: null,
      noteParagraph: null,
      chartParagraph: null,
    });
    expect(continueWritingEvidence(context)).toBe(paragraph);
  });

  test('an interval session: intervals, the pause and the findings without the pause', () => {
    const allStats = [{ occurred: 12, scored: 40, pct: 30, n: 40 }];
    const context: WriteUpContext = {
      studentName: 'Maya Lopez',
      method: 'PARTIAL_INTERVAL',
      sessionDate: '2025-10-15',
      context: 'Room 12',
      phase: 'Unassigned',
      duration: 1200,
      intervalSec: 15,
      intervalSecSource: 'stored',
      totalIntervals: 80,
      pauses: [
        { reason: 'observer', start: '2025-10-15T09:10:00Z', end: '2025-10-15T09:12:00Z' },
        { reason: 'observer', start: '2025-10-15T09:20:00Z', end: '2025-10-15T09:20:30Z' },
      ],
      behaviors: ['Off task'],
      allStats,
    };
    const evidence = writeUpEvidence(context);
    expect(evidence.contextParagraph).toBe(
      'Maya was observed on October 15, 2025 during Room 12 using partial interval recording. The observation lasted 20 minutes (recording was paused for 2 minutes), comprising 80 intervals scored in 15-second increments.',
    );
    const expected = sessionNarrative(
      { studentName: 'Maya Lopez', method: 'PARTIAL_INTERVAL', observedSec: 1200, intervalSec: 15, intervalSecSource: 'stored', behaviors: ['Off task'] },
      allStats,
      null,
      null,
    );
    expect(evidence.behaviorSummaryParagraph).toBe(expected);
    expect(evidence.behaviorSummaryParagraph).toContain('12 of 40');
    expect(evidence.behaviorSummaryParagraph).not.toContain('paused');
    expect(evidence.chartParagraph).toBeNull();
  });

  test.each<{ name: string; context: WriteUpContext; text: string }>([
    {
      name: 'one interval, no count',
      context: { method: 'WHOLE_INTERVAL', duration: 15, intervalSec: 15, totalIntervals: 1, studentName: 'Al' },
      text: 'Al was observed using whole interval recording. The observation lasted 15 seconds, comprising 1 interval scored in 15-second increments.',
    },
    {
      name: 'an estimated length gives no increments',
      context: { method: 'WHOLE_INTERVAL', duration: 60, intervalSec: 15, intervalSecSource: 'estimated', totalIntervals: 4, studentName: 'Al' },
      text: 'Al was observed using whole interval recording. The observation lasted 1 minute.',
    },
    {
      name: 'a frequency session has no intervals to count',
      context: { method: 'FREQUENCY', duration: 90, intervalSec: 15, totalIntervals: 6, studentName: 'Al' },
      text: 'Al was observed using frequency recording. The observation lasted 1 minute 30 seconds.',
    },
    {
      name: 'an unknown method with a stored length',
      context: { method: 'Time Sample X', duration: 60, intervalSec: 10, totalIntervals: 6, studentName: 'Al' },
      text: 'Al was observed using time sample x. The observation lasted 1 minute, comprising 6 intervals scored in 10-second increments.',
    },
    {
      name: 'no method and no observed time',
      context: { method: null, duration: 0, studentName: '' },
      text: 'The student was observed using the recorded method.',
    },
    {
      name: 'momentary time sampling and a classroom observation use their names',
      context: { method: 'MOMENTARY_TIME_SAMPLING', studentName: 'Al', phase: 'Intervention A' },
      text: 'Al was observed using momentary time sampling. This session was conducted during the Intervention A phase.',
    },
    {
      name: 'a classroom observation',
      context: { method: 'CLASSROOM', studentName: 'Al' },
      text: 'Al was observed using classroom observation.',
    },
  ])('context paragraph: $name', ({ context, text }) => {
    expect(writeUpEvidence(context).contextParagraph).toBe(text);
  });

  test.each<{ name: string; context: WriteUpContext; text: string | null }>([
    {
      name: 'notes come first, by elapsed time with a missing time as 0, three at most',
      context: {
        currentNotes: [
          { text: 'Left seat.', elapsed: 125 },
          { text: 'Called out twice', elapsed: 45 },
          { text: '   ', elapsed: 10 },
          { text: 'Asked for help?', elapsed: 600 },
          { text: 'untimed note' },
        ],
        narrativeEntries: [{ role: 'primary', text: 'Never shown', elapsed: 1 }],
        sessionNotes: 'Never shown either',
      },
      text: 'Notable observation notes included: untimed note; 0:45 \u2014 Called out twice; 2:05 \u2014 Left seat.',
    },
    {
      name: 'a note list whose last item has no mark ends with a full stop',
      context: { currentNotes: [{ text: 'Hummed:', elapsed: 3599.9 }, { text: 'Sat down', elapsed: 3600 }] },
      text: 'Notable observation notes included: 59:59 \u2014 Hummed: 60:00 \u2014 Sat down.',
    },
    {
      name: 'primary narrative entries, timed then untimed',
      context: {
        narrativeEntries: [
          { role: 'primary', text: 'Sat at desk', elapsed: 300 },
          { role: 'primary', text: 'Hummed.', elapsed: 60 },
          { role: 'primary', text: 'Seemed tired' },
          { role: 'note', text: 'not primary', elapsed: 1 },
          { role: 'primary', text: '' },
        ],
      },
      text: 'Anecdotal observation entries highlighted the following moments: Hummed. Sat at desk. General notes included: Seemed tired.',
    },
    {
      name: 'only untimed primary entries',
      context: { narrativeEntries: [{ text: 'One' }, { text: 'Two!' }, { text: 'Three' }, { text: 'Four' }] },
      text: 'General notes included: One; Two! Three.',
    },
    { name: 'session notes alone', context: { sessionNotes: '  Quiet room today  ' }, text: 'Session notes: Quiet room today' },
    { name: 'nothing at all', context: { sessionNotes: '   ' }, text: null },
  ])('note paragraph: $name', ({ context, text }) => {
    expect(writeUpEvidence({ method: 'ANECDOTAL', ...context }).noteParagraph).toBe(text);
  });

  test('an ABC session: context, pattern and notes, each once and in order', () => {
    const abcEntries = [{ id: 'e1', behaviors: ['Off task'], antecedent: { tags: ['Task/direction given'], text: '' }, consequence: { tags: ['Adult attention given'], text: '' } }];
    const context: WriteUpContext = {
      studentName: 'Maya Lopez',
      method: 'ABC',
      sessionDate: '2025-10-15',
      duration: 600,
      behaviors: ['Off task'],
      abcEntries,
      abcStats: computeAbcStats(abcEntries),
      currentNotes: [{ text: 'Quiet start', elapsed: 0 }],
    };
    const evidence = writeUpEvidence(context);
    expect(evidence.behaviorSummaryParagraph).toBeNull();
    expect(evidence.abcPatternParagraph).toBe(
      'Maya was observed for 10 minutes using ABC recording. One instance of off-task behavior was recorded. It followed a task or direction and was followed by adult attention.',
    );
    expect(continueWritingEvidence(context)).toBe(
      [
        'Maya was observed on October 15, 2025 using ABC recording. The observation lasted 10 minutes.',
        evidence.abcPatternParagraph,
        'Notable observation notes included: 0:00 \u2014 Quiet start.',
      ].join('\n\n'),
    );
    expect(writeUpEvidence({ ...context, abcStats: null }).abcPatternParagraph).toBeNull();
  });

  test.each<{ name: string; context: WriteUpContext; text: string | null }>([
    {
      name: 'the highest percent, the first of equals',
      context: {
        behaviors: ['Talking', 'On task', 'Out of seat'],
        allStats: [
          { occurred: 3, scored: 10, pct: 30, n: 10 },
          { occurred: 6, scored: 12, pct: 50, n: 12 },
          { occurred: 5, scored: 10, pct: 50, n: 10 },
        ],
      },
      text: 'Chart review showed On task as the most frequently observed target, occurring in 50% of scored intervals (6 of 12).',
    },
    {
      name: 'the target statistics when the peer is on',
      context: {
        behaviors: ['Talking', 'On task'],
        peerEnabled: true,
        allStats: [{ occurred: 9, scored: 10, pct: 90, n: 10 }, null],
        targetStats: [{ occurred: 1, scored: 3, pct: 33, n: 3 }, { occurred: 0, scored: 0, pct: 0, n: 0 }],
      },
      text: 'Chart review showed Talking as the most frequently observed target, occurring in 33% of scored intervals (1 of 3).',
    },
    { name: 'no statistics', context: { behaviors: ['Talking'], allStats: null }, text: null },
  ])('chart paragraph: $name', ({ context, text }) => {
    const evidence = writeUpEvidence({ method: 'CLASSROOM', ...context });
    expect(evidence.chartParagraph).toBe(text);
  });

  test('the chart paragraph is never handed to continue-writing', () => {
    const context: WriteUpContext = {
      method: 'CLASSROOM',
      studentName: 'Al',
      behaviors: ['Talking'],
      allStats: [{ occurred: 3, scored: 10, pct: 30, n: 10 }],
    };
    expect(writeUpEvidence(context).chartParagraph).not.toBeNull();
    expect(continueWritingEvidence(context)).not.toContain('Chart review');
  });
});
