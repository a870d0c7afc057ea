// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import {
  abcSession, durationSession, frequencySession, intervalActivitySession, latencySession, manualSummarySession, resultsOf,
} from './exhibitSessions.fixture';
import { buildExhibits, exhibitRegistry, offeredExhibits, type Surface } from './registry';

afterEach(() => vi.restoreAllMocks());

const offered = (session: Row, surface: Surface) => offeredExhibits(resultsOf(session), surface).map((o) => `${o.id}${o.defaultSelected ? '*' : ''}`);

describe('exhibit registry', () => {
  it('lists the exhibits with their ids and labels in order', () => {
    expect(exhibitRegistry.map((e) => [e.id, e.kind, e.label])).toEqual([
      ['duration-timeline', 'chart', 'Episode timeline'],
      ['latency-trials', 'chart', 'Response latency by trial'],
      ['abc-flow', 'chart', 'ABC bar chart'],
      ['abc-contingency-table', 'table', 'ABC contingency table'],
      ['manual-bars', 'chart', 'Reported behavior measures'],
      ['activity-breakdown', 'chart', 'Behavior by activity'],
      ['event-record', 'chart', 'Event record'],
      ['session-measures', 'table', 'Session measures'],
    ]);
  });

  // A starred id is selected by default on that surface.
  it.each([
    ['duration', durationSession(), ['duration-timeline', 'session-measures*'], ['duration-timeline*'], ['duration-timeline']],
    ['latency', latencySession(), ['latency-trials', 'session-measures*'], ['latency-trials*'], ['latency-trials']],
    ['ABC', abcSession(), ['abc-flow', 'abc-contingency-table*'], ['abc-flow', 'abc-contingency-table*'], ['abc-flow', 'abc-contingency-table*']],
    ['manual summary', manualSummarySession(), ['manual-bars', 'session-measures*'], ['manual-bars*'], ['manual-bars*']],
    ['interval with activities', intervalActivitySession(), ['activity-breakdown', 'session-measures*'], ['activity-breakdown'], ['activity-breakdown']],
    ['frequency', frequencySession(), ['event-record', 'session-measures*'], ['event-record*'], ['event-record']],
  ])('offers a %s session its exhibits on each surface', (_, session, single, multi, writeup) => {
    expect(offered(session, 'single')).toEqual(single);
    expect(offered(session, 'session')).toEqual(multi);
    expect(offered(session, 'writeup')).toEqual(writeup);
  });

  it('offers the ABC bar chart only from 5 events of one behaviour', () => {
    const session = abcSession();
    session.abcEntries = (session.abcEntries as Row[]).slice(2);
    expect(offered(session, 'single')).toEqual(['abc-contingency-table*']);
  });

  it('builds the chosen exhibits in the order given, titled and noted, unnumbered', () => {
    const results = resultsOf(latencySession());
    const [measures, trials] = buildExhibits(results, { figures: ['session-measures', 'latency-trials', 'event-record'] }, 'single');
    expect(measures).toMatchObject({
      kind: 'table',
      sourceId: 'session-measures',
      number: 0,
      label: '',
      noteLabel: '',
      title: 'Session Measures',
      note: 'Timed from: Teacher gives a written direction. No response on 2 of 12 trials.',
      columns: ['Behavior', 'Trials', 'Responded', 'Mean latency'],
    });
    expect(trials).toMatchObject({
      kind: 'figure',
      sourceId: 'latency-trials',
      title: 'Response Latency by Trial',
      note: 'Timed from: Teacher gives a written direction. NR marks trials with no response within the observation window.',
    });
    expect((trials as { svg: string }).svg).toMatch(/^<svg /);
  });

  it.each([
    ['duration-timeline', durationSession(), 'Task Refusal and Out of Seat Episodes Across the Session'],
    ['event-record', frequencySession(), 'Calling Out and Out of Seat: Timing and Count'],
    ['activity-breakdown', intervalActivitySession(), 'Off Task and Calling Out by Activity'],
    ['manual-bars', manualSummarySession(), 'Reported Behavior Measures'],
    ['abc-contingency-table', abcSession(), 'Antecedents and Consequences by Behavior'],
  ])('titles %s', (id, session, title) => {
    const [exhibit] = buildExhibits(resultsOf(session), { figures: [id] }, 'session');
    expect(exhibit.title).toBe(title);
  });

  it('titles a peer measures table by its one behaviour', () => {
    const results = resultsOf(frequencySession({ peer: true, behaviors: ['calling out'] }));
    expect(buildExhibits(results, { figures: ['session-measures'] }, 'single')[0].title).toBe('Session Measures: Calling Out');
  });

  it('adds the print parts of a long record with a peer', () => {
    const results = resultsOf(frequencySession({ peer: true, behaviors: ['A', 'B', 'C', 'D'], count: 80 }));
    const [record] = buildExhibits(results, { figures: ['event-record'] }, 'session');
    expect(record.kind === 'figure' && record.printParts?.length).toBe(2);
  });

  it('writes the contingency note with an italic n and the notes that apply', () => {
    const [table] = buildExhibits(resultsOf(abcSession()), { figures: ['abc-contingency-table'] }, 'writeup');
    const note = table.note as { text: string; italic: boolean }[];
    expect(note.filter((p) => p.italic).map((p) => p.text)).toEqual(['n', 'n']);
    expect(note.map((p) => p.text).join('')).toBe(
      "n is the number of a behavior's recorded events carrying each tag; % is the share of that behavior's events. An event may carry more than one tag, so a section's rows can total more than the behavior's n and its percentages more than 100%; events with no tag in a slot are counted in their own row." +
        ' Indented rows split a grouped tag into its parts; each part counts out of its grouped row.' +
        ' Percentages are omitted for behaviors with fewer than 5 recorded events.' +
        ' Descriptive only: these are the conditions and consequences recorded around the behavior, not a measure of how often a condition triggers it.',
    );
  });

  it('leaves out an exhibit that fails, logs it, and builds the others', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const results = resultsOf(frequencySession());
    const record = exhibitRegistry.find((e) => e.id === 'event-record')!;
    vi.spyOn(record as { render: (s: Row) => string | null }, 'render').mockImplementation(() => {
      throw new Error('unreadable events');
    });
    const built = buildExhibits(results, { figures: ['event-record', 'session-measures'] }, 'single');
    expect(built.map((e) => e.sourceId)).toEqual(['session-measures']);
    expect(error).toHaveBeenCalledWith('[document] exhibit "event-record" failed, omitting:', expect.objectContaining({ message: 'unreadable events' }));
  });

  it('skips ids that are unknown, not offered on the surface, or do not apply', () => {
    const results = resultsOf(durationSession());
    expect(buildExhibits(results, { figures: ['nope', 'session-measures', 'latency-trials', 'duration-timeline'] }, 'writeup').map((e) => e.sourceId)).toEqual([
      'duration-timeline',
    ]);
  });
});
