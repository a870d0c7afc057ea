// The results screen of one stored session per method: what its summary
// blocks say (as a screen reader hears them), the notes under them, the
// regions each method shows, and the save-error flag.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import type { SessionRecord } from '../../data/records/session';
import ResultsView, { SAVE_ERROR_TEXT } from './ResultsView';

afterEach(cleanup);

const base = { id: 's1', studentId: 'st', studentName: 'Sam Lee', date: '2026-03-04T09:05:00' };

// Six intervals of one behaviour; with a peer every 3rd, intervals 3 and 6 are the peer's.
const grid = (method: string, extra: Record<string, unknown> = {}) => ({
  ...base,
  method,
  behaviors: [{ name: 'Off task', definition: 'Away from work for 3 s.' }, 'Calling out'],
  data: [
    [true, false],
    [false, null],
    [true, true],
    ['defaulted_no', 'needs_review'],
    [true, null],
    [false, null],
  ],
  intervalSec: 10,
  observationDuration: 60,
  ...extra,
});

type Case = [method: string, session: Record<string, unknown>, labels: string[], notes: string[], regions: string[]];

const CASES: Case[] = [
  [
    'PARTIAL_INTERVAL without a peer',
    grid('PARTIAL_INTERVAL'),
    ['Off task: 50%, 3 of 6 scored', 'Calling out: 50%, 1 of 2 scored'],
    [],
    ['Behavior Comparison', 'Interval record'],
  ],
  [
    'WHOLE_INTERVAL with a sampled peer of 2 scored intervals',
    grid('WHOLE_INTERVAL', { peerEnabled: true, peerEveryN: 3 }),
    ['Off task: 50%, 2 of 4 scored, Peer —', 'Calling out: 0%, 0 of 1 scored, Peer —'],
    ['Peer % withheld: Off task, 2 scored peer intervals; Calling out, 1 scored peer interval; minimum 3 each.'],
    ['Behavior Comparison · Sam vs Peer', 'Interval record'],
  ],
  [
    'MOMENTARY_TIME_SAMPLING read under its alias',
    grid('MOMENTARY_TIME_SAMPLING', { behaviors: ['Off task'] }),
    ['Off task: 50%, 3 of 6 scored'],
    [],
    ['Behavior Comparison', 'Interval record'],
  ],
  [
    'FREQUENCY with an observed length of 0',
    {
      ...base,
      method: 'FREQUENCY',
      behaviors: ['Out of seat', 'Calling out'],
      frequencyEvents: [
        { id: 'a', subject: 'target', behaviorIndex: 0, elapsed: 5 },
        { id: 'b', subject: 'target', behaviorIndex: 0, elapsed: 20 },
      ],
      observationDuration: 0,
    },
    ['Out of seat: —, Not recorded', 'Calling out: —, Not recorded'],
    [],
    ['Event Rate by Behavior', 'Event Record'],
  ],
  [
    'FREQUENCY with a rate and an average gap',
    {
      ...base,
      method: 'FREQUENCY',
      behaviors: ['Out of seat'],
      frequencyEvents: [10, 70, 100, 160].map((elapsed, i) => ({ id: `e${i}`, subject: 'target', behaviorIndex: 0, elapsed })),
      observationDuration: 240,
    },
    ['Out of seat: 1 /min, 4 occurrences, avg gap 50s'],
    [],
    ['Event Rate', 'Event Record'],
  ],
  [
    'DURATION',
    {
      ...base,
      method: 'DURATION',
      behaviors: ['Tantrum', 'Crying'],
      durationEntries: [
        { behaviorName: 'Tantrum', endElapsed: 100, duration: 60 },
        { behaviorName: 'Tantrum', endElapsed: 200, duration: 30 },
        { behaviorName: 'Crying', endElapsed: 250, duration: 15 },
      ],
      observationDuration: 300,
    },
    ['Tantrum: 1:30, 30% of time, 2 episodes', 'Crying: 0:15, 5% of time, 1 episode'],
    [],
    ['Episodes'],
  ],
  [
    'LATENCY with two behaviours and unassigned no-response trials',
    {
      ...base,
      method: 'LATENCY',
      behaviors: ['Starts work', 'Answers'],
      latencyEntries: [
        { behaviorName: 'Starts work', latency: 4, responseElapsed: 14, promptElapsed: 10 },
        { behaviorName: 'Starts work', latency: 7, responseElapsed: 37, promptElapsed: 30 },
        { behaviorName: 'Starts work', noResponse: true, promptElapsed: 50 },
        { behaviorName: 'Nobody', noResponse: true, promptElapsed: 60 },
        { behaviorName: null, noResponse: true, promptElapsed: 70 },
        { behaviorName: '', noResponse: true, promptElapsed: 80 },
      ],
      observationDuration: 120,
    },
    ['Starts work: 5.5 s average latency, 2 trials with a response, 1 no response', 'Answers: —, 0 trials with a response'],
    ['3 trials with no response are unassigned.'],
    ['Trials'],
  ],
  [
    'ABC',
    {
      ...base,
      method: 'ABC',
      behaviors: ['Hitting', 'Yelling'],
      abcEntries: [
        { id: 'x', behaviors: ['Hitting'], elapsed: 10 },
        { id: 'y', behaviors: ['Hitting', 'Yelling'], elapsed: 20 },
        { id: 'z', behaviors: ['Yelling'], elapsed: 30 },
      ],
      observationDuration: 120,
    },
    ['Hitting: 2 of 3 events (67%)', 'Yelling: 2 of 3 events (67%)'],
    ['3 events · 1 included more than one behavior'],
    // The pairings card draws one diagram per behaviour by default; the entries table follows.
    ['Antecedents and Consequences', 'Hitting', 'Yelling', 'ABC Entries'],
  ],
];

test.each(CASES)('%s: summary blocks, notes and regions', (_what, session, labels, notes, regions) => {
  render(<ResultsView session={session as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  const summary = screen.getByRole('region', { name: 'Session summary statistics' });
  expect(within(summary).getByRole('heading', { name: 'Summary' })).toBeTruthy();
  expect(within(summary).getAllByLabelText(/: /).map((el) => el.getAttribute('aria-label'))).toEqual(labels);
  for (const note of notes) expect(within(summary).getByText(note)).toBeTruthy();
  // The screen itself is the first region, named by its heading.
  const [whole, ...parts] = screen.getAllByRole('region');
  expect(whole.getAttribute('aria-labelledby')).toBeTruthy();
  const name = (r: HTMLElement) => r.getAttribute('aria-label') ?? document.getElementById(r.getAttribute('aria-labelledby') ?? '')?.textContent;
  // The data-based summary of the session comes first.
  expect(parts.map(name)).toEqual(['Session summary', 'Session summary statistics', ...regions]);
  expect(screen.queryByRole('alert')).toBeNull();
});

test('the session summary shows the observation line and the findings; "Use in write-up" hands over the findings with their own first sentence', () => {
  const opened: (string | undefined)[] = [];
  const { rerender } = render(<ResultsView session={grid('PARTIAL_INTERVAL') as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} onOpenWriteUp={(text) => opened.push(text)} />);
  const card = screen.getByRole('region', { name: 'Session summary' });
  expect(card.querySelector('p')?.textContent).toBe(
    'Sam was observed on March 4, 2026, from 9:05 to 9:06 AM using 10-second partial interval recording. Off-task behavior was recorded in 3 of 6 scored intervals (50%). Calling out was recorded in 1 of 2 scored intervals (50%).',
  );
  fireEvent.click(within(card).getByRole('button', { name: 'Use in write-up' }));
  fireEvent.click(screen.getByRole('button', { name: 'Open write-up' }));
  expect(opened).toEqual([
    'Sam was observed for 1 minute using partial interval recording with 10-second intervals. Off-task behavior was recorded in 3 of 6 scored intervals (50%). Calling out was recorded in 1 of 2 scored intervals (50%).',
    undefined,
  ]);

  // A finished write-up takes nothing in; an anecdotal session's findings say nothing, so it has no summary.
  rerender(<ResultsView session={{ ...grid('PARTIAL_INTERVAL'), writeUpStatus: 'complete' } as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} onOpenWriteUp={() => {}} />);
  expect(within(screen.getByRole('region', { name: 'Session summary' })).queryByRole('button', { name: 'Use in write-up' })).toBeNull();
  rerender(<ResultsView session={{ ...base, method: 'ANECDOTAL', behaviors: [], narrativeEntries: [{ id: 'n', text: 'Sat down.', elapsed: 5 }] } as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  expect(screen.queryByRole('region', { name: 'Session summary' })).toBeNull();
});

test('a behaviour definition opens behind its button; the duration percentages are explained', () => {
  const { rerender } = render(<ResultsView session={grid('PARTIAL_INTERVAL') as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  expect(screen.queryByText('Away from work for 3 s.')).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Show definition for Off task' }));
  expect(screen.getByText('Away from work for 3 s.')).toBeTruthy();
  // A behaviour without a definition has no button.
  expect(screen.queryByRole('button', { name: 'Show definition for Calling out' })).toBeNull();

  rerender(<ResultsView session={CASES[5][1] as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  expect(screen.getByText('5 min observed')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'About duration percentages' }));
  expect(screen.getByText('Time this behavior occurred ÷ total observation time.')).toBeTruthy();
});

test.each([
  ['15 s observed over a 16 s span', 16, 15, '0 min'],
  ['35 s observed over a 36 s span', 36, 35, '1 min'],
  ['two and a half minutes', 152, 150, '3 min'],
])('a recorded session says its length once in the header, in minutes: %s', (_, duration, observed, text) => {
  const session = {
    ...base,
    method: 'LATENCY',
    behaviors: ['Starts work'],
    duration,
    observationDuration: observed,
    latencyEntries: [{ trialNumber: 1, behaviorName: 'Starts work', latency: 2, promptElapsed: 1, responseElapsed: 3 }],
  };
  render(<ResultsView session={session as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  const header = screen.getByRole('banner');
  expect(within(header).getAllByText(/observed|\bmin\b/).map((el) => el.textContent)).toEqual([text]);
});

test('duration episodes that carry only a behaviour name sit in that behaviour\'s lane of the timeline, as the statistics count them', () => {
  const session = {
    ...base,
    method: 'DURATION',
    behaviors: ['Tantrum', 'Crying'],
    // As raw-data files from elsewhere may hold them: a name, no index; one names a behaviour by name and carries a stale index.
    durationEntries: [
      { behaviorName: 'Crying', startElapsed: 10, endElapsed: 40, duration: 30 },
      { behaviorName: 'Tantrum', startElapsed: 60, endElapsed: 120, duration: 60 },
      { behaviorName: 'Crying', behaviorIndex: 0, startElapsed: 200, endElapsed: 215, duration: 15 },
    ],
    observationDuration: 300,
  };
  render(<ResultsView session={session as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  expect(screen.getByLabelText(/^Crying:/).getAttribute('aria-label')).toBe('Crying: 0:45, 15% of time, 2 episodes');
  const lanes = [...document.querySelectorAll('.cv-results-episode-lanes > li')].slice(0, 2);
  expect(lanes.map((lane) => [lane.querySelector('.cv-results-lane-name')?.textContent, [...lane.querySelectorAll('.cv-results-episode')].map((e) => e.getAttribute('title'))])).toEqual([
    ['Tantrum', ['1:00–2:00']],
    ['Crying', ['0:10–0:40', '3:20–3:35']],
  ]);
});

test('an anecdotal session shows its entries: timed ones in time order under "Observation log", the rest under "General notes", numbered on', () => {
  const session = {
    ...base,
    method: 'ANECDOTAL',
    behaviors: [],
    observationDuration: 1200,
    narrativeEntries: [
      { id: 'n2', text: 'Put his head down on the desk.', tags: ['Redirection'], elapsed: 300, role: 'primary' },
      { id: 'n1', text: 'Hung up his coat and sat down.', tags: [], elapsed: 65, role: 'primary' },
      { id: 'n3', text: 'Quiet all morning; brightened at recess.', tags: [], elapsed: null, role: 'primary' },
    ],
  };
  render(<ResultsView session={session as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  const rows = (name: string) =>
    [...within(screen.getByRole('region', { name })).getAllByRole('row')].slice(1).map((row) => [...row.querySelectorAll('td')].map((td) => td.textContent));
  expect(rows('Observation log')).toEqual([
    ['1', '1:05', '', 'Hung up his coat and sat down.'],
    ['2', '5:00', 'Redirection', 'Put his head down on the desk.'],
  ]);
  expect(rows('General notes')).toEqual([['3', 'Quiet all morning; brightened at recess.']]);
  // No behaviours were configured, so there is nothing to sum up per behaviour; nothing says none were recorded.
  expect(screen.queryByRole('region', { name: 'Session summary statistics' })).toBeNull();
  expect(screen.queryByText('No behaviors were recorded in this session.')).toBeNull();
  cleanup();
  render(<ResultsView session={{ ...session, narrativeEntries: [] } as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  expect(within(screen.getByRole('region', { name: 'Entries' })).getByText('No entries yet.')).toBeTruthy();
});

test('the save-error flag is shown plainly, and Back is one press away', () => {
  let back = 0;
  render(<ResultsView session={grid('PARTIAL_INTERVAL') as SessionRecord} sessionId={null} saveError onBack={() => back++} />);
  expect(screen.getByRole('alert').textContent).toBe(SAVE_ERROR_TEXT);
  fireEvent.click(screen.getByRole('button', { name: '← Back' }));
  expect(back).toBe(1);
});

test('a sampled peer with 3 scored intervals is compared; the raster labels peer cells and states', () => {
  const rows = Array.from({ length: 9 }, (_, i) => [i % 2 === 0]);
  const session = { ...base, method: 'PARTIAL_INTERVAL', behaviors: ['Off task'], data: rows, intervalSec: 10, observationDuration: 90, peerEnabled: true, peerEveryN: 3 };
  render(<ResultsView session={session as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  // Target intervals 1,2,4,5,7,8 → 1,0,0,1,1,0; peer intervals 3,6,9 → 1,0,1.
  expect(screen.getByLabelText(/^Off task:/).getAttribute('aria-label')).toBe('Off task: 50%, 3 of 6 scored, Peer 66.7%');
  const chart = screen.getByRole('group', { name: 'Occurrence, target vs peer' });
  expect(within(chart).getByRole('img').getAttribute('aria-label')).toBe('Off task, Sam 50%, Peer 67%, −17 pts vs peer · peer n = 3');
  expect(screen.getByRole('img', { name: 'Target Off task, interval 3, unavailable during peer sample' })).toBeTruthy();
  expect(screen.getByRole('img', { name: 'Peer Off task, interval 6, did not occur' })).toBeTruthy();
  expect(screen.getByText('Peer sampled every 3rd interval', { exact: false })).toBeTruthy();
});

test('a frequency session without occurrences says so', () => {
  const session = { ...base, method: 'FREQUENCY', behaviors: ['Out of seat'], frequencyEvents: [], observationDuration: 300 };
  render(<ResultsView session={session as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  expect(screen.getByText('No occurrences recorded. The rate for this session is 0 per minute.')).toBeTruthy();
  expect(screen.getByLabelText(/^Out of seat:/).getAttribute('aria-label')).toBe('Out of seat: 0 /min, 0 occurrences');
});

test('a manual summary shows its reported totals', () => {
  const session = {
    ...base,
    method: 'FREQUENCY',
    sessionKind: 'manual-summary',
    summaryData: { sessionDurationMin: 30, behaviors: [{ name: 'Tantrum', value: 6, type: 'duration' }] },
  };
  render(<ResultsView session={session as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} onOpenWriteUp={() => {}} />);
  expect(screen.getByRole('heading', { name: 'Summary Data' })).toBeTruthy();
  expect(screen.getByText('30 min')).toBeTruthy();
  expect(screen.getByText('Manual')).toBeTruthy();
  const table = screen.getByRole('table', { name: 'Behaviors in this entry' });
  expect(within(table).getByRole('row', { name: 'Tantrum 6 min' })).toBeTruthy();
  const writeUp = screen.getByRole('button', { name: 'Open write-up' });
  expect(writeUp).toHaveProperty('disabled', true);
  expect(writeUp.getAttribute('title')).toBe('Write-up is not available for summary entries');
});

test('the comparison region switches to behaviour by activity, and the event record to its gaps', () => {
  const rows = Array.from({ length: 8 }, (_, i) => [i < 4 ? i % 2 === 0 : true]);
  const session = {
    ...base,
    method: 'PARTIAL_INTERVAL',
    behaviors: ['Off task'],
    data: rows,
    intervalSec: 10,
    observationDuration: 80,
    activityLog: [
      { text: 'Centers', startElapsed: 0, endElapsed: 40 },
      { text: 'Lecture', startElapsed: 40, endElapsed: 80 },
    ],
  };
  const { rerender } = render(<ResultsView session={session as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  const views = screen.getByRole('group', { name: 'Behavior comparison view' });
  expect(within(views).getByRole('button', { name: 'Behavior' }).getAttribute('aria-pressed')).toBe('true');
  fireEvent.click(within(views).getByRole('button', { name: 'Activity' }));
  const region = screen.getByRole('region', { name: 'Behavior by Activity' });
  expect(within(region).getAllByRole('img').map((el) => el.getAttribute('aria-label'))).toEqual(['Off task, Centers: 50%, 2/4', 'Off task, Lecture: 100%, 4/4']);

  const frequency = {
    ...base,
    method: 'FREQUENCY',
    behaviors: ['Out of seat'],
    frequencyEvents: [30, 90].map((elapsed, i) => ({ id: `g${i}`, subject: 'target', behaviorIndex: 0, elapsed })),
    observationDuration: 120,
  };
  rerender(<ResultsView session={frequency as SessionRecord} sessionId="s2" saveError={false} onBack={() => {}} />);
  fireEvent.click(within(screen.getByRole('group', { name: 'Event record view' })).getByRole('button', { name: 'Gaps' }));
  expect(screen.getByText(/Avg gap 1m · Longest 1m$/)).toBeTruthy();
  const details = screen.getByText(/^Individual occurrences/).closest('details') as HTMLDetailsElement;
  expect(within(details).queryAllByRole('listitem')).toHaveLength(0);
  details.open = true;
  fireEvent(details, new Event('toggle'));
  expect(screen.getAllByText(/^\d:\d\d, Out of seat$/).map((el) => el.textContent)).toEqual(['0:30, Out of seat', '1:30, Out of seat']);
});

test.each([
  { name: 'one occurrence offers only the timeline', elapsed: [30], peer: [40, 50], views: ['Timeline'] },
  { name: 'two occurrences also offer the gaps', elapsed: [30, 90], peer: [], views: ['Timeline', 'Gaps'] },
])('the event record: $name (peer events do not count)', ({ elapsed, peer, views }) => {
  const events = [
    ...elapsed.map((t, i) => ({ id: `t${i}`, subject: 'target', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: t })),
    ...peer.map((t, i) => ({ id: `p${i}`, subject: 'peer', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: t })),
  ];
  const session = { ...base, method: 'FREQUENCY', behaviors: ['Out of seat'], frequencyEvents: events, observationDuration: 300, peerEnabled: true };
  render(<ResultsView session={session as SessionRecord} sessionId="s1" saveError={false} onBack={() => {}} />);
  const group = screen.getByRole('group', { name: 'Event record view' });
  expect([...group.querySelectorAll('button')].map((b) => b.textContent)).toEqual(views);
  // Without corrections to make, the record is only shown: no handle to drag.
  expect(document.querySelector('[data-event-surface]')).toBeNull();
});
