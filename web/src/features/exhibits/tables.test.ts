// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import { abcSession, durationSession, frequencySession, intervalActivitySession, latencySession, manualSummarySession, resultsOf } from './exhibitSessions.fixture';
import { abcContingencyTable, sessionMeasuresTable } from './tables';

afterEach(() => vi.restoreAllMocks());

/** Twelve intervals with a peer every fourth (intervals 4, 8 and 12); the second behaviour's last peer interval unscored. */
function sampledPeerSession(names: [string, string]): Row {
  const data = Array.from({ length: 12 }, (_, i) => [i % 2 === 0, i === 11 ? null : i % 3 === 0]);
  return { id: 'p', method: 'PARTIAL_INTERVAL', date: '2026-03-05T09:00:00', studentName: 'Avery Lin', behaviors: names.map((name) => ({ name })), data, intervalSec: 10, peerEnabled: true, peerEveryN: 4, observationDuration: 120, duration: 120 };
}

describe('session measures', () => {
  it('leaves out a sampled peer with too few scored intervals and says why', () => {
    const table = sessionMeasuresTable(resultsOf(sampledPeerSession(['Off task', 'Calling out'])))!;
    expect(table.columns).toEqual(['Student', '%', 'Intervals']);
    expect(table.rows).toEqual([
      ['Off task', '', ''],
      ['Avery', '67%', '6 of 9'],
      ['Peer', '0%', '0 of 3'],
      ['Calling out', '', ''],
      ['Avery', '33%', '3 of 9'],
    ]);
    expect(table.rowStyles).toEqual([{ level: 0, section: true }, { level: 1 }, { level: 1 }, { level: 0, section: true }, { level: 1 }]);
    expect(table.note).toBe('Peer % withheld: Calling out, 2 scored peer intervals; minimum 3.');
    expect(table.titleBehavior).toBeUndefined();
  });

  it('keeps two behaviours of one name apart in the peer layout', () => {
    const table = sessionMeasuresTable(resultsOf(sampledPeerSession(['Calling out', 'Calling out'])))!;
    expect(table.rows.map((r) => r[0])).toEqual(['Calling out', 'Avery', 'Peer', 'Calling out', 'Avery']);
    expect(table.rows[1]).not.toEqual(table.rows[4]);
  });

  it('names the one behaviour of a peer table for its title, rows unindented', () => {
    const session = sampledPeerSession(['Off task', 'Calling out']);
    session.behaviors = [{ name: 'Off task' }];
    session.data = (session.data as unknown[][]).map((row) => [row[0]]);
    const table = sessionMeasuresTable(resultsOf(session))!;
    expect(table.rows).toEqual([
      ['Avery', '67%', '6 of 9'],
      ['Peer', '0%', '0 of 3'],
    ]);
    expect(table.rowStyles).toBeUndefined();
    expect(table.titleBehavior).toBe('Off task');
  });

  it('adds the activity rows of an interval session after its behaviours', () => {
    const session = intervalActivitySession();
    session.peerEnabled = false;
    const table = sessionMeasuresTable(resultsOf(session))!;
    expect(table.rows.slice(0, 3)).toEqual([
      ['Off task', '35%', '14 of 40'],
      ['Calling out', '40%', '16 of 40'],
      ['Off task by activity', '', ''],
    ]);
    expect(table.rows[3]).toEqual(['Large group instruction', '33%', '4 of 12']);
    expect(table.rowStyles![2]).toEqual({ level: 0, section: true });
    expect(table.rowStyles![3]).toEqual({ level: 1 });
    expect(table.numericColumns).toEqual([1, 2]);
  });

  it('writes the mean gap of a frequency behaviour, or a dash after a single event', () => {
    const session = frequencySession({ behaviors: ['Calling out', 'Out of seat'], count: 0 });
    session.frequencyEvents = [
      { id: 'a', subject: 'target', behaviorIndex: 0, elapsed: 100 },
      { id: 'b', subject: 'target', behaviorIndex: 0, elapsed: 130 },
      { id: 'c', subject: 'target', behaviorIndex: 0, elapsed: 175 },
      { id: 'd', subject: 'target', behaviorIndex: 1, elapsed: 500 },
    ];
    const table = sessionMeasuresTable(resultsOf(session))!;
    expect(table.columns).toEqual(['Behavior', 'Times recorded', 'Per minute', 'Mean gap']);
    expect(table.rows).toEqual([
      ['Calling out', '3', '0.10', '37.5 s'],
      ['Out of seat', '1', '0.03', '\u2014'],
    ]);
    expect(table.note).toBe('Per minute is the average rate over the observation. Mean gap is the average time between one occurrence and the next.');
  });

  it('writes duration rows, with a dash for the mean of a single episode', () => {
    const session = durationSession();
    session.durationEntries = (session.durationEntries as Row[]).filter((e) => e.behaviorIndex === 0 || e.startElapsed === 200);
    const table = sessionMeasuresTable(resultsOf(session))!;
    expect(table.rows).toEqual([
      ['Task refusal', '3', '5 min 35 s', '28%', '1 min 52 s'],
      ['Out of seat', '1', '40 s', '3%', '\u2014'],
    ]);
  });

  it('notes the latency trials without a response', () => {
    const session = latencySession();
    session.latencyEntries = (session.latencyEntries as Row[]).slice(0, 5);
    const table = sessionMeasuresTable(resultsOf(session))!;
    expect(table.rows).toEqual([['Begins task', '5', '4', '5.9 s']]);
    expect(table.note).toBe('No response on 1 of 5 trials.');
  });

  it('writes a manual summary percentage of an interval method as a share of intervals', () => {
    const table = sessionMeasuresTable(resultsOf(manualSummarySession()))!;
    expect(table).toEqual({
      title: 'Reported Measures',
      columns: ['Behavior', 'Recorded'],
      rows: [
        ['Off-task behavior during independent seatwork', '40% of intervals'],
        ['Calling out', '13% of intervals'],
        ['Hand-raising', '7 times'],
        ['Out of seat', '4.5 minutes'],
      ],
      numericColumns: [1],
    });
  });

  it('has no table when no behaviour has data', () => {
    const session = frequencySession({ behaviors: ['Calling out'] });
    session.observationDuration = 0;
    session.duration = 0;
    expect(sessionMeasuresTable(resultsOf(session))).toBeNull();
    expect(sessionMeasuresTable(resultsOf(abcSession()))).toBeNull();
  });

  it('logs a failure and leaves the table out', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const results = { ...resultsOf(durationSession()), durationStats: null };
    expect(sessionMeasuresTable(results)).toBeNull();
    expect(error).toHaveBeenCalledWith('[document] session measures table failed, omitting:', expect.objectContaining({ message: 'a DURATION session with no DURATION stats' }));
  });
});

describe('ABC contingency table', () => {
  const n = { kind: 'text', text: 'n', italic: true };
  const heading = (name: string, count: number) => [{ kind: 'text', text: `${name} (`, italic: false }, n, { kind: 'text', text: ` = ${count})`, italic: false }];

  it('lists each behaviour with its tags, parts and untagged entries, with percentages from 5 events', () => {
    const table = abcContingencyTable(resultsOf(abcSession()))!;
    expect(table.columns).toEqual(['Behavior', 'Condition', [n], '%']);
    expect(table.numericColumns).toEqual([2, 3]);
    expect(table.rows).toEqual([
      [heading('Calling out', 6), 'Antecedent', '', ''],
      ['', 'Task/direction given', '4', '67'],
      ['', 'Adult attention diverted to another student', '1', '17'],
      ['', 'Transition/change in activity', '1', '17'],
      ['', 'No antecedent tagged (1 with a written description)', '1', '17'],
      ['', 'Consequence', '', ''],
      ['', 'Task ended or reduced', '4', '67'],
      ['', 'Break provided', '2 of 4', ''],
      ['', 'Demand lowered', '1 of 4', ''],
      ['', 'Not specified', '1 of 4', ''],
      ['', 'Corrective attention', '1', '17'],
      ['', 'Peer attention', '1', '17'],
      [heading('Leaves seat', 2), 'Antecedent', '', ''],
      ['', 'Transition/change in activity', '1', '\u2014'],
      ['', 'No antecedent tagged', '1', '\u2014'],
      ['', 'Consequence', '', ''],
      ['', 'Peer attention', '1', '\u2014'],
      ['', 'No consequence tagged', '1', '\u2014'],
    ]);
    expect(table.rowGroups).toEqual([12, 6]);
    expect(table.rowStyles!.map((s) => s.level)).toEqual([0, 1, 1, 1, 1, 0, 1, 2, 2, 2, 1, 1, 0, 1, 1, 0, 1, 1]);
    expect(table.rowStyles![0]).toEqual({ level: 0, section: true, italic: true });
  });

  it('has no % column when every behaviour has fewer than 5 events', () => {
    const session = abcSession();
    session.abcEntries = (session.abcEntries as Row[]).slice(5);
    const table = abcContingencyTable(resultsOf(session))!;
    expect(table.columns).toEqual(['Behavior', 'Condition', [n]]);
    expect(table.numericColumns).toEqual([2]);
    expect(table.rows.every((row) => row.length === 3)).toBe(true);
  });

  it('is left out without ABC entries', () => {
    expect(abcContingencyTable(resultsOf(latencySession()))).toBeNull();
  });
});
