// The view controls on the results screen: the behaviour toggles decide which
// summary blocks and raster rows show (the last one turned off brings all
// back), the activity filter cuts the numbers and the record down to one
// activity, an ABC behaviour without entries in the chosen activity cannot be
// chosen, and the compact layout offers the same as menu buttons.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import type { SessionRecord } from '../../data/records/session';
import ResultsView from './ResultsView';
import { ResultsViewControls, type ResultsViewControlsProps } from '../../shared/ui/ResultsViewControls';

afterEach(cleanup);

const LOG = [
  { activity: 'large-group', text: null, startElapsed: 0, endElapsed: 30 },
  { activity: 'independent', text: null, startElapsed: 30, endElapsed: 60 },
];

// Intervals 1–3 fall in large group, 4–6 in independent work.
const intervalSession = {
  id: 's-int',
  studentId: 'st',
  studentName: 'Sam Lee',
  date: '2026-03-04T09:05:00',
  method: 'PARTIAL_INTERVAL',
  behaviors: ['Off task', 'Calling out', 'Humming'],
  data: [
    [true, false, true],
    [true, false, false],
    [false, true, false],
    [false, true, true],
    [false, true, true],
    [false, false, true],
  ],
  intervalSec: 10,
  observationDuration: 60,
  activityLog: LOG,
} as unknown as SessionRecord;

const summaryLabels = () =>
  within(screen.getByRole('region', { name: 'Session summary statistics' }))
    .queryAllByRole('img')
    .map((el) => el.getAttribute('aria-label'));
const toggle = (name: string) => within(screen.getByRole('group', { name: 'Show behaviors' })).getByRole('button', { name });

test('turning behaviours off hides their blocks and rows; turning off the last one shows all again', () => {
  render(<ResultsView session={intervalSession} sessionId="s-int" saveError={false} onBack={() => {}} />);
  expect(summaryLabels()).toEqual(['Off task: 33.3%, 2 of 6 scored', 'Calling out: 50%, 3 of 6 scored', 'Humming: 66.7%, 4 of 6 scored']);

  fireEvent.click(toggle('Off task'));
  fireEvent.click(toggle('Calling out'));
  expect(summaryLabels()).toEqual(['Humming: 66.7%, 4 of 6 scored']);
  expect(toggle('Off task').getAttribute('aria-pressed')).toBe('false');
  expect(screen.queryByRole('group', { name: /^Session raster for Off task/ })).toBeNull();
  expect(screen.getByRole('group', { name: /^Editable session raster for Humming|^Session raster for Humming/ })).toBeTruthy();
  expect(toggle('Humming').title).toBe('Show all behaviors');

  fireEvent.click(toggle('Humming'));
  expect(summaryLabels()).toHaveLength(3);
  expect(toggle('Humming').title).toBe('');
});

test('the activity filter computes the summary within the activity and marks the intervals outside it', () => {
  render(<ResultsView session={intervalSession} sessionId="s-int" saveError={false} onBack={() => {}} />);
  const filter = screen.getByRole('group', { name: 'Filter by activity' });
  expect(within(filter).getAllByRole('button').map((b) => b.textContent)).toEqual(['All activities', 'Lg Group', 'Independent']);

  fireEvent.click(within(filter).getByRole('button', { name: 'Independent' }));
  expect(summaryLabels()).toEqual(['Off task: 0%, 0 of 3 scored', 'Calling out: 66.7%, 2 of 3 scored', 'Humming: 100%, 3 of 3 scored']);
  expect(screen.getByText(/3 of 6 intervals/)).toBeTruthy();
  expect(screen.getByRole('img', { name: 'Target Off task, interval 1, filtered out of selected activity' })).toBeTruthy();
  expect(screen.getByRole('img', { name: 'Target Off task, interval 4, did not occur' })).toBeTruthy();

  fireEvent.click(within(filter).getByRole('button', { name: 'All activities' }));
  expect(summaryLabels()[0]).toBe('Off task: 33.3%, 2 of 6 scored');
  expect(screen.queryByText(/3 of 6 intervals/)).toBeNull();
});

test('an ABC behaviour without entries in the chosen activity is disabled and the one left is read', () => {
  const abc = {
    ...intervalSession,
    id: 's-abc',
    method: 'ABC',
    behaviors: ['Hit', 'Yell'],
    data: [],
    abcEntries: [
      { id: 'e1', behaviors: ['Hit'], activity: 'large-group', elapsed: 5, antecedent: { tags: ['Demand'] }, consequence: { tags: ['Escape'] } },
      { id: 'e2', behaviors: ['Yell'], activity: 'large-group', elapsed: 12, antecedent: { tags: ['Demand'] }, consequence: { tags: ['Attention'] } },
      { id: 'e3', behaviors: ['Yell'], activity: 'independent', elapsed: 40, antecedent: { tags: ['Transition'] }, consequence: { tags: ['Ignored'] } },
    ],
  } as unknown as SessionRecord;
  render(<ResultsView session={abc} sessionId="s-abc" saveError={false} onBack={() => {}} />);
  const selector = screen.getByRole('group', { name: 'Select behavior' });
  expect(within(selector).getByRole('button', { name: 'All' }).getAttribute('aria-pressed')).toBe('true');

  fireEvent.click(within(screen.getByRole('group', { name: 'Filter by activity' })).getByRole('button', { name: 'Independent' }));
  const hit = within(selector).getByRole('button', { name: /^Hit/ }) as HTMLButtonElement;
  expect(hit.disabled).toBe(true);
  expect(hit.title).toBe('No Hit during this activity');
  // With one behaviour left in the activity, that behaviour is the one read.
  expect(within(selector).getByRole('button', { name: /^Yell/ }).getAttribute('aria-pressed')).toBe('true');
  expect(summaryLabels()).toEqual(['Hit: 0 of 1 events (0%)', 'Yell: 1 of 1 events (100%)']);
  const diagram = screen.getByRole('region', { name: 'Antecedents and Consequences' });
  expect(diagram.textContent).toContain('Transition');
  expect(diagram.textContent).not.toContain('Demand');
});

const three = [
  { name: 'Off task', index: 0, color: '#2f6db5' },
  { name: 'Calling out', index: 1, color: '#c2570c' },
  { name: 'Humming', index: 2, color: '#2e8540' },
];

function compact(overrides: Partial<ResultsViewControlsProps> = {}) {
  const props: ResultsViewControlsProps = {
    shown: { toggle: true, selector: false, activity: true, row: true },
    compact: true,
    behaviors: three,
    visible: new Set([0, 2]),
    onToggle: vi.fn(),
    abcChoices: [],
    abcBehavior: null,
    onChooseAbc: vi.fn(),
    activityChoices: [{ key: 'independent', label: 'Independent' }],
    activity: 'independent',
    onActivity: vi.fn(),
    ...overrides,
  };
  render(<ResultsViewControls {...props} />);
  return props;
}

test('compact, each control is a menu button that the keyboard opens and uses', () => {
  const props = compact();
  const behaviors = screen.getByRole('button', { name: 'Show behaviors: 2 of 3 behaviors' });
  expect(behaviors.textContent).toContain('2 of 3 behaviors');
  expect(screen.getByRole('button', { name: 'Filter by activity: Independent' })).toBeTruthy();

  fireEvent.keyDown(behaviors, { key: 'Enter' });
  const items = screen.getAllByRole('menuitemcheckbox');
  expect(items.map((i) => [i.textContent, i.getAttribute('aria-checked')])).toEqual([
    ['Off task', 'true'],
    ['Calling out', 'false'],
    ['Humming', 'true'],
  ]);
  fireEvent.click(items[1]);
  expect(props.onToggle).toHaveBeenCalledWith(1);
});

test('compact, the activity menu clears the filter with "All activities"', () => {
  const props = compact();
  fireEvent.keyDown(screen.getByRole('button', { name: 'Filter by activity: Independent' }), { key: 'Enter' });
  const radios = screen.getAllByRole('menuitemradio');
  expect(radios.map((r) => r.textContent?.replace('✓', ''))).toEqual(['All activities', 'Independent']);
  fireEvent.click(radios[0]);
  expect(props.onActivity).toHaveBeenCalledWith(null);
});

test('compact, the ABC menu reads the behaviour shown and keeps a behaviour without entries out of reach', () => {
  const props = compact({
    shown: { toggle: false, selector: true, activity: false, row: true },
    abcBehavior: null,
    abcChoices: [
      { value: null, label: 'All', count: null, disabled: false },
      { value: 'Hit', label: 'Hit', count: 0, disabled: true, title: 'No Hit during this activity' },
      { value: 'Yell', label: 'Yell', count: 2, disabled: false },
    ],
  });
  const trigger = screen.getByRole('button', { name: 'Select behavior: Behavior: All' });
  fireEvent.keyDown(trigger, { key: 'Enter' });
  const radios = screen.getAllByRole('menuitemradio');
  expect(radios[1].getAttribute('aria-disabled')).toBe('true');
  expect(radios[1].title).toBe('No Hit during this activity');
  fireEvent.click(radios[2]);
  expect(props.onChooseAbc).toHaveBeenCalledWith('Yell');
});

test('compact, the swatches or the whole legend go in front only when the row has room', () => {
  const legend = () => document.querySelector('.cv-results-control-legend')?.textContent ?? null;
  compact({ rowWidth: 900 });
  expect(legend()).toBe('Off taskCalling outHumming');
  cleanup();
  compact({ rowWidth: 380 });
  expect(legend()).toBe('');
  cleanup();
  compact({ rowWidth: 200 });
  expect(legend()).toBeNull();
});

test('episodes and trials outside the chosen activity or of a hidden behaviour leave the record; trials keep their numbers', () => {
  const duration = {
    ...intervalSession,
    id: 's-dur',
    method: 'DURATION',
    behaviors: ['Off task', 'Calling out'],
    data: [],
    durationEntries: [
      { behaviorIndex: 0, behaviorName: 'Off task', startElapsed: 5, endElapsed: 15, duration: 10 },
      { behaviorIndex: 0, behaviorName: 'Off task', startElapsed: 40, endElapsed: 50, duration: 10 },
      { behaviorIndex: 1, behaviorName: 'Calling out', startElapsed: 45, endElapsed: 55, duration: 10 },
    ],
  } as unknown as SessionRecord;
  render(<ResultsView session={duration} sessionId="s-dur" saveError={false} onBack={() => {}} />);
  const episodes = () => [...document.querySelectorAll('.cv-results-episode')].map((e) => e.getAttribute('title'));
  expect(episodes()).toEqual(['0:05–0:15', '0:40–0:50', '0:45–0:55']);
  fireEvent.click(within(screen.getByRole('group', { name: 'Filter by activity' })).getByRole('button', { name: 'Independent' }));
  expect(episodes()).toEqual(['0:40–0:50', '0:45–0:55']);
  fireEvent.click(toggle('Calling out'));
  expect(episodes()).toEqual(['0:40–0:50']);
  expect(screen.getByText('1 episode')).toBeTruthy();
  cleanup();

  const latency = {
    ...intervalSession,
    id: 's-lat',
    method: 'LATENCY',
    behaviors: ['Off task'],
    data: [],
    latencyEntries: [
      { behaviorIndex: 0, behaviorName: 'Off task', promptElapsed: 10, responseElapsed: 14, latency: 4 },
      { behaviorIndex: 0, behaviorName: 'Off task', promptElapsed: 40, responseElapsed: 42, latency: 2 },
    ],
  } as unknown as SessionRecord;
  render(<ResultsView session={latency} sessionId="s-lat" saveError={false} onBack={() => {}} />);
  fireEvent.click(within(screen.getByRole('group', { name: 'Filter by activity' })).getByRole('button', { name: 'Independent' }));
  const trials = [...document.querySelectorAll('.cv-results-trials li strong')].map((e) => e.textContent);
  expect(trials).toEqual(['Trial 2']);
  expect(summaryLabels()).toEqual(['Off task: 2 s average latency, 1 trial']);
});
