// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Row } from '../../../data/runtime';
import { abcSession, intervalActivitySession, latencySession } from '../../exhibits/exhibitSessions.fixture';
import type { EvalBlock, EvalDocumentModel } from '../documentModel';
import { composeEvalSection, type EvalSectionOptions } from './composeEvalSection';
import { anecdotal, counted, frameContext, manualSummary, prepared } from './evaluation.fixture';
import type { ReportSession } from './reportSession';

afterEach(() => vi.restoreAllMocks());

const ALL = { methods: true, definitions: true, sessionResults: true, summary: true };
const compose = (sessions: ReportSession[], options: Partial<EvalSectionOptions> = {}) =>
  composeEvalSection(sessions, { ...frameContext, scope: 'evaluation', figures: [], includeAppendix: false, sections: ALL, operationalDefinitions: [], ...options });
const texts = (blocks: readonly EvalBlock[]) => blocks.flatMap((b) => (b.kind === 'prose' ? [b.text] : []));
const summaryText = (m: EvalDocumentModel) => texts(m.nodes[0].blocks).join(' ');
const openingText = (m: EvalDocumentModel) => texts(m.nodes[2].blocks).join(' ');
const sectionTexts = (m: EvalDocumentModel, i = 0) => texts(m.nodes[4].sections[i].blocks);

describe('a one-observation report', () => {
  it('of a manual summary: its title, no summary, and the results sentences in its section', () => {
    const m = compose([
      prepared(manualSummary('2026-03-06', [{ name: 'Calling out', type: 'percentage', value: 40 }, { name: 'Hand-raising', type: 'frequency', value: 7 }, { name: 'Out of seat', type: 'duration', value: 0 }])),
    ]);
    expect(m.style).toBe('eval');
    expect(m.frame.title).toBe('Behavioral Observation');
    expect(m.frame.identity.right).toContainEqual({ label: 'Observation', value: 'March 6, 2026' });
    expect(m.nodes.map((n) => n.kind)).toEqual(['summary', 'freeExhibits', 'opening', 'definitions', 'observations']);
    expect(m.nodes[0].blocks).toEqual([]);
    expect(m.nodes[4].heading).toBeNull();
    expect(m.nodes[4].sections[0].heading).toBe('Observation 1: March 6, 2026');
    expect(sectionTexts(m)).toEqual([
      'Results for the March 6, 2026 observation were entered manually from a paper record. Using partial interval recording over 30 minutes, calling out was recorded in 40% of intervals. Hand-raising was recorded 7 times. Out-of-seat behavior was recorded for 0 minutes.',
    ]);
  });

  it('of a recorded session: the opening sentence with the setting, and the method sentences only there', () => {
    const m = compose([prepared({ ...counted('2026-03-02T09:00:00', 12, { peer: 4 }), context: 'Math Block', teacher: 'Ms. Ortiz' })], { scope: 'session' });
    expect(openingText(m)).toBe(
      "Avery Lin was observed for 10 minutes during math block using frequency recording. Calling out was recorded 12 times in 10 minutes (1.20 times per minute); the comparison peer's rate was 0.40 times per minute.",
    );
    expect(m.frame.identity.right).toContainEqual({ label: 'Observation', value: 'March 2, 2026, 9:00 AM' });
    expect(m.nodes[4].sections[0].heading).toBe('Observation 1: March 2, 2026, 9:00 AM (Math Block, Ms. Ortiz)');
    expect(sectionTexts(m)).toEqual([]);
  });

  it('of a session typed in from paper says so once, first', () => {
    const m = compose([prepared({ ...abcSession(), source: 'manual' })], { scope: 'session' });
    expect(openingText(m)).toMatch(/^Results for this observation were entered manually from a paper record\. Avery Lin was observed for 30 minutes using ABC recording\. /);
    expect(sectionTexts(m)).toEqual([]);
  });

  it('with a write-up prints it in place of the method sentences and notes', () => {
    const body = [{ kind: 'paragraph' as const, runs: [{ kind: 'text' as const, text: 'Written by hand.' }] }];
    const m = compose([prepared({ ...counted('2026-03-02T09:00:00', 12), sessionNotes: 'Quiet room' }, { writeUpBody: body })], { scope: 'session' });
    expect(openingText(m)).toBe('');
    expect(m.nodes[4].sections[0].blocks).toEqual([{ kind: 'body', blocks: body }]);
  });

  it('restricts the definitions to the observed behaviours, with or without a parenthesised part', () => {
    const m = compose([prepared(counted('2026-03-02T09:00:00', 3))], {
      operationalDefinitions: [
        { behaviorName: 'Calling  OUT (verbal)', definition: 'Speaking without permission.' },
        { behaviorName: 'Elopement', definition: 'Leaving the room.' },
        { behaviorName: '', definition: '' },
      ],
    });
    expect(m.nodes[3]).toEqual({ kind: 'definitions', heading: 'Operational definitions', items: [{ lead: 'Calling  OUT (verbal): ', definition: 'Speaking without permission.' }] });
    expect(compose([prepared(counted('2026-03-02T09:00:00', 3))], { sections: { ...ALL, definitions: false }, operationalDefinitions: [{ behaviorName: 'Calling out', definition: 'x' }] }).nodes[3].items).toEqual([]);
  });
});

describe('anecdotal sections', () => {
  it.each([
    [0, false, 'No entries were recorded.'],
    [1, false, '1 entry was recorded.'],
    [3, false, '3 entries were recorded.'],
    [1, true, '1 entry was recorded; it is listed in Appendix 1.'],
    [3, true, '3 entries were recorded; they are listed in Appendix 1.'],
  ])('with %i entries and the appendix %s', (entries, includeAppendix, sentence) => {
    const m = compose([prepared(anecdotal('2026-03-05T10:00:00', entries))], { includeAppendix });
    expect(sectionTexts(m)[0]).toBe(sentence);
  });

  it('names every appendix of a multi-observation report the entries are in', () => {
    const m = compose([prepared(counted('2026-03-02T09:00:00', 3)), prepared(anecdotal('2026-03-05T10:00:00', 2))], { includeAppendix: true });
    expect(sectionTexts(m, 1)[0]).toBe('2 entries were recorded; they are listed in Appendix 2.');
    expect(m.appendix.map((a) => [a.label, a.heading, a.subsections?.map((s) => s.heading)])).toEqual([
      ['Appendix 1', 'Observation 1: March 2, 2026 (frequency recording)', ['Occurrence log']],
      ['Appendix 2', 'Observation 2: March 5, 2026 (anecdotal recording)', expect.any(Array)],
    ]);
  });
});

describe('the cross-session summary', () => {
  const day = (d: number) => `2026-03-0${d}T09:00:00`;

  it('states close values and that levels were similar', () => {
    const m = compose([prepared(counted(day(3), 105)), prepared(counted(day(2), 100))]);
    expect(m.frame.title).toBe('Behavioral Observations');
    expect(summaryText(m)).toBe(
      'Calling out was recorded 10.00 times per minute on March 2, 2026 and 10.50 times per minute on March 3, 2026. Levels were similar across the two observations, with a range of 0.50 times per minute.',
    );
    expect(openingText(m)).toBe('Avery was observed on two occasions between March 2, 2026 and March 3, 2026. The recording method was frequency recording.');
    expect(m.nodes[4].heading).toBe('Individual Observations');
    expect(m.nodes[4].sections.map((s) => s.heading)).toEqual(['Observation 1: March 2, 2026, 9:00 AM', 'Observation 2: March 3, 2026, 9:00 AM']);
  });

  it('says when a behaviour was not recorded in any observation', () => {
    const m = compose([1, 2, 3].map((d) => prepared(counted(day(d), 0))));
    expect(summaryText(m)).toBe('Calling out was not recorded in any of the three observations.');
    expect(summaryText(compose([1, 2].map((d) => prepared(counted(day(d), 0)))))).toBe('Calling out was not recorded in either observation.');
  });

  it.each([
    ['higher in both', [10, 20], [30, 45], "The comparison peer's calling out rate was higher than Avery's in all 2 observations that included a comparison peer, by 2.00 to 2.50 times per minute."],
    ['lower in both by the same', [30, 40], [10, 20], "The comparison peer's calling out rate was lower than Avery's in all 2 observations that included a comparison peer, by 2.00 times per minute."],
    ['matching', [10, 20], [10, 20], "Avery's calling out rate matched the comparison peer's, as reported, in all 2 observations that included a comparison peer."],
    ['both absent', [0, 0], [0, 0], 'Neither Avery nor the comparison peer showed calling out in all 2 observations that included a comparison peer.'],
    ['mixed', [10, 30], [20, 20], "Avery's calling out levels relative to a comparison peer varied across the two observations (1.00 times per minute compared with 2.00 times per minute; 3.00 times per minute compared with 2.00 times per minute)."],
  ])('compares a peer %s', (_, target, peer, sentence) => {
    const m = compose([prepared(counted(day(1), target[0], { peer: peer[0] })), prepared(counted(day(2), target[1], { peer: peer[1] }))]);
    expect(summaryText(m)).toContain(sentence);
  });

  it('compares only the sessions of one method and names the one left out', () => {
    const m = compose([prepared(counted(day(1), 20)), prepared(anecdotal(day(2), 2)), prepared(counted(day(3), 40))]);
    expect(summaryText(m)).toContain(
      'Two of the three observations shared the same recording method and are compared here. The March 2, 2026 observation (a different recording method) is not included in this comparison.',
    );
    expect(openingText(m)).toBe(
      'Avery was observed on three occasions between March 1, 2026 and March 3, 2026. Recording methods were frequency recording and anecdotal recording.',
    );
  });

  it('names manual entries and undated observations among those left out', () => {
    const undated = prepared({ ...counted(day(4), 10), date: null });
    const m = compose([prepared(counted(day(1), 20)), prepared(counted(day(2), 40)), prepared(manualSummary('2026-03-03', [{ name: 'Calling out', type: 'rate', value: 2 }])), undated]);
    expect(summaryText(m)).toContain(
      'Two of the four observations shared the same recording method and are compared here. The March 3, 2026 observation (manual entry) is not included in this comparison. One further observation could not be dated and is also excluded.',
    );
  });

  it('says when the only observations left out could not be dated', () => {
    const undated = (n: number) => prepared({ ...counted(day(4), 10), id: `u${n}`, date: null });
    const m = compose([prepared(counted(day(1), 20)), prepared(counted(day(2), 40)), undated(1), undated(2)]);
    expect(summaryText(m)).toContain(
      'Two of the four observations shared the same recording method and are compared here. Two observations could not be dated and are not included in this comparison.',
    );
  });

  it('compares settings when they differ enough', () => {
    const m = compose([
      prepared(counted(day(1), 10, { context: 'Math' })),
      prepared(counted(day(2), 30, { context: 'Reading' })),
      prepared(counted(day(3), 50, { context: 'reading' })),
    ]);
    expect(summaryText(m)).toBe(
      'The highest calling out rate was recorded during Reading (an average of 4.00 times per minute across two Reading observations) and the lowest during Math (1.00 times per minute in one Math observation).',
    );
    expect(openingText(m)).toContain(', in two settings: Math and Reading.');
  });

  it('has no summary content with the summary section off', () => {
    const m = compose([prepared(counted(day(1), 10)), prepared(counted(day(2), 12))], { sections: { ...ALL, summary: false, methods: false }, figures: ['eval-summary-table'] });
    expect(m.nodes[0].blocks).toEqual([]);
    expect(m.nodes[2].blocks).toEqual([]);
    expect(m.exhibits).toEqual([]);
  });
});

describe('interval and latency observations', () => {
  const interval = (date: string, changes: Row = {}) => {
    const data = Array.from({ length: 40 }, (_, i) => [i < 12 ? true : i >= 28, i % 4 === 0]);
    return prepared({ ...intervalActivitySession(), id: date, date, data, peerEnabled: false, ...changes });
  };

  it('says an activity sentence in the section, and the caveat of whole interval recording', () => {
    const m = compose([interval('2026-03-02T09:00:00', { method: 'WHOLE_INTERVAL' }), interval('2026-03-03T09:00:00', { method: 'WHOLE_INTERVAL' })]);
    expect(sectionTexts(m)).toContain(
      'During large group instruction, off-task behavior was maintained throughout 12 of 12 scored intervals (100%); during independent work, it was maintained throughout 0 of 16 scored intervals (0%).',
    );
    expect(texts(m.nodes[2].blocks)[1]).toBe(
      'Whole interval recording scores only intervals in which the behavior was present throughout, so brief occurrences are not reflected in these percentages.',
    );
  });

  it('leaves out an observation with another interval length, and says when lengths were derived', () => {
    const m = compose([interval('2026-03-02T09:00:00'), interval('2026-03-03T09:00:00'), interval('2026-03-04T09:00:00', { intervalSec: 10 })]);
    expect(summaryText(m)).toContain(
      'Two of the three observations shared the same recording method and interval length and are compared here. The March 4, 2026 observation (a different interval length) is not included in this comparison.',
    );
    const derived = compose([interval('2026-03-02T09:00:00', { intervalSecSource: 'estimated' }), interval('2026-03-03T09:00:00')]);
    expect(summaryText(derived)).toContain('One or more of the compared observations had an interval length derived from its recorded duration rather than a stored value');
    // Without a stored length there is no activity sentence to stand on.
    expect(sectionTexts(derived, 0).some((t) => t.startsWith('During large group'))).toBe(false);
  });

  it('words latency as a mean only where an observation had two or more responses', () => {
    const one = latencySession();
    one.date = '2026-03-06T09:00:00';
    one.latencyEntries = (one.latencyEntries as Row[]).slice(0, 3).map((e, i) => (i === 0 ? e : { ...e, noResponse: true, responseElapsed: undefined, latency: undefined }));
    const m = compose([prepared(latencySession()), prepared(one)]);
    expect(summaryText(m)).toBe(
      'Begins task mean latency was 6.0 seconds on March 5, 2026 and latency was 4.2 seconds on March 6, 2026.',
    );
  });
});

describe('the observation dates in the frame', () => {
  const on = (dates: string[]) => compose(dates.map((d, i) => prepared({ ...counted(d, 3), id: `s${i}` }))).frame.identity.right[1];
  it.each([
    [['2026-03-03', '2026-03-03', '2026-03-01'], 'March 1, 2026, March 3, 2026'],
    [['2026-03-01', '2026-03-02', '2026-03-03', '2026-03-04', '2026-03-09'], 'March 1, 2026 to March 9, 2026 (5)'],
    [['2026-03-02', '2026-03-02', '2026-03-02', '2026-03-02', '2026-03-02'], 'March 2, 2026'],
  ])('%j read %s', (dates, value) => {
    expect(on(dates)).toEqual({ label: 'Observations', value });
  });
});

describe('exhibits of the report', () => {
  const sessions = () => [
    prepared(counted('2026-03-02T09:00:00', 100, { peer: 40 })),
    prepared(counted('2026-03-03T09:00:00', 105, { peer: 20 })),
    prepared(manualSummary('2026-03-06', [{ name: 'Hand-raising', type: 'frequency', value: 6 }])),
  ];

  it('numbers the document-wide exhibits first, gives section exhibits their ids, and keeps a repeated note once', () => {
    const m = compose(sessions(), { figures: ['eval-summary-table', 'sessions-chart', 'event-record'] });
    expect(m.exhibits.map((e) => [e.id, e.label, e.note !== ''])).toEqual([
      ['eval-summary-table', 'Table 1', true],
      ['sessions-chart', 'Figure 1', true],
      ['eval-fig-0-0', 'Figure 2', true],
      ['eval-fig-1-0', 'Figure 3', false],
    ]);
    expect(m.nodes[0].blocks.filter((b) => b.kind === 'figureRef')).toEqual([{ kind: 'figureRef', exhibitId: 'eval-summary-table' }, { kind: 'figureRef', exhibitId: 'sessions-chart' }]);
    expect(m.nodes[4].sections[1].blocks.at(-1)).toEqual({ kind: 'figureRef', exhibitId: 'eval-fig-1-0' });
  });

  it('builds the observation summary table with units per behaviour when they differ', () => {
    const m = compose(sessions(), { figures: ['eval-summary-table'] });
    const table = m.exhibits[0];
    if (table.kind !== 'table') throw new Error('expected a table');
    expect(table.title).toBe('Observation Summary');
    expect(table.columns).toEqual(['Date', 'Method', 'Calling out', 'Peer', 'Hand-raising']);
    expect(table.rows).toEqual([
      ['Mar 2, 2026, 9:00 AM', 'frequency recording', '10.00', '4.00', '\u2014'],
      ['Mar 3, 2026, 9:00 AM', 'frequency recording', '10.50', '2.00', '\u2014'],
      ['Mar 6, 2026', 'partial interval recording', '\u2014', '\u2014', '0.20'],
    ]);
    expect(table.numericColumns).toEqual([2, 3, 4]);
    expect(table.note).toBe('Values are times per minute.');
  });

  it('counts trials and no-responses of latency observations in the table', () => {
    const later = latencySession();
    later.date = '2026-03-06T09:00:00';
    const m = compose([prepared(latencySession()), prepared(later)], { figures: ['eval-summary-table'] });
    const table = m.exhibits[0];
    if (table.kind !== 'table') throw new Error('expected a table');
    expect(table.columns).toEqual(['Date', 'Trials', 'No response', 'Begins task']);
    expect(table.rows[0]).toEqual(['Mar 5, 2026, 9:00 AM', '12', '2', '6.0']);
    expect(table.numericColumns).toEqual([1, 2, 3]);
    expect(table.note).toBe(
      'Values are response latency in seconds (the mean when a behavior has two or more responses in an observation). Method: latency recording. Trials counts the trials presented in each observation; No response counts those with no response, which the latency values exclude.',
    );
  });

  it('draws the cross-session chart of the compared sessions only', () => {
    const m = compose(sessions(), { figures: ['sessions-chart'] });
    const chart = m.exhibits[0];
    if (chart.kind !== 'figure') throw new Error('expected a figure');
    expect(chart.title).toBe('Calling Out Across Observations');
    expect(chart.note).toBe('Each point is one observation; values are times per minute.');
    expect(chart.svg).toMatch(/^<svg [^>]*viewBox="0 0 520 \d+"/);
    expect((chart.svg.match(/<polyline /g) ?? []).length).toBe(1);
  });

  it('marks a reported session of the same measure on the chart', () => {
    const list = [...sessions().slice(0, 2), prepared(manualSummary('2026-03-06', [{ name: 'Calling out', type: 'rate', value: 3 }]))];
    const chart = compose(list, { figures: ['sessions-chart'] }).exhibits[0];
    if (chart.kind !== 'figure') throw new Error('expected a figure');
    expect(chart.note).toBe('Each point is one observation; values are times per minute. Sessions marked (reported) were entered manually from records.');
    expect(chart.svg).toContain('>(reported)</text>');
    expect((chart.svg.match(/<circle /g) ?? []).length).toBe(4);
  });
});

describe('phase changes on the cross-session chart', () => {
  it('marks a change between assigned phases only, passing over a session without one', () => {
    const list = [
      prepared(counted('2026-03-02T09:00:00', 30), { phase: 'Baseline' }),
      prepared(counted('2026-03-03T09:00:00', 20), { phase: 'Baseline' }),
      prepared(manualSummary('2026-03-04', [{ name: 'Calling out', type: 'rate', value: 3 }])),
      prepared(counted('2026-03-05T09:00:00', 10), { phase: 'Intervention' }),
    ];
    const chart = compose(list, { figures: ['sessions-chart'] }).exhibits[0];
    if (chart.kind !== 'figure') throw new Error('expected a figure');
    expect((chart.svg.match(/stroke-dasharray="4 3"/g) ?? []).length).toBe(1);
    expect(chart.note).toContain(' Dashed vertical lines mark phase changes.');
    const flat = compose(list.slice(0, 2), { figures: ['sessions-chart'] }).exhibits[0];
    expect(flat.kind === 'figure' && flat.svg.includes('stroke-dasharray="4 3"')).toBe(false);
  });
});

describe('appendices', () => {
  it('gives each section of one observation its own appendix', () => {
    const m = compose([prepared(intervalActivitySession() as Row)], { includeAppendix: true });
    expect(m.appendix.map((a) => [a.label, a.heading, a.tables.length, a.matrices?.length ?? 0])).toEqual([
      ['Appendix 1', 'Interval-by-interval record', 0, 1],
      ['Appendix 2', 'Activity Log', 1, 0],
    ]);
    expect(m.appendix[1].tables[0].columns).toEqual(['Activity', 'Start', 'End']);
    expect(m.appendix[1].tables[0].rows.map((r) => r.slice(1))).toEqual([['9:00 AM', '9:03 AM'], ['9:03 AM', '9:07 AM'], ['9:07 AM', '9:10 AM']]);
    expect(m.appendix[0].matrices?.[0].legend.map((l) => l.cell)).toEqual([true, false, null]);
  });

  it('lists observation notes with their tags', () => {
    const session = { ...counted('2026-03-02', 2), logEntries: [{ id: 'a', text: 'Asked for help', elapsed: 75, tags: ['help'] }, { id: 'b', text: 'Estimated', timeEstimated: true, interval: 3 }] };
    const m = compose([prepared(session)], { includeAppendix: true });
    const notes = m.appendix.find((a) => a.heading === 'Observation notes');
    expect(notes?.tables[0]).toEqual({ columns: ['#', 'Time', 'Note', 'Tags'], rows: [['1', '1:15', 'Asked for help', 'help'], ['2', 'Interval 4', 'Estimated', '']] });
  });
});
