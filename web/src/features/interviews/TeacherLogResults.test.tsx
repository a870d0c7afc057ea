// A teacher log's results on screen: the counts, the incident table and its
// groups, the setting filter, the teacher's wording, the empty and failed
// states, and the actions that leave for other screens.
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import { TeacherLogResults, type TeacherLogResultsProps } from './TeacherLogResults';
import { fixtureEntries, fixtureLog } from './teacherLogResults.fixture';

beforeAll(() => {
  (globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'America/New_York';
});

// The diagram and the view controls render in full each time; a busy machine needs more than the default.
vi.setConfig({ testTimeout: 20_000 });
configure({ asyncUtilTimeout: 5_000 });

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function show(overrides: Partial<TeacherLogResultsProps> = {}, entries: Row[] | Error = fixtureEntries) {
  const props: TeacherLogResultsProps = {
    log: fixtureLog,
    studentName: 'Avery Stone',
    listEntries: vi.fn(() => (entries instanceof Error ? Promise.reject(entries) : Promise.resolve(entries))),
    onAddIncidents: vi.fn(() => Promise.resolve()),
    onEditIncident: vi.fn(),
    onReprint: vi.fn(),
    onDiscard: vi.fn(() => Promise.resolve()),
    onBack: vi.fn(),
    pager: null,
    onMove: vi.fn(),
    ...overrides,
  };
  render(<TeacherLogResults {...props} />);
  return props;
}

const table = () => within(screen.getByRole('region', { name: 'Incidents' })).getByRole('table');
const bodyRows = () => within(table()).getAllByRole('row').filter((r) => r.querySelector('td'));
const whenTexts = () => bodyRows().map((r) => r.querySelector('td')!.textContent);

describe('a finished log', () => {
  test('header, form, summary and the incidents in date order', async () => {
    show();
    await screen.findByText('Corvane form · 5 incidents');
    expect(document.querySelector('.cv-results-detail-date')?.textContent).toBe('Oct 6 to 10');
    expect(screen.getByText('Teacher Log')).toBeTruthy();
    const form = screen.getByRole('region', { name: 'Form' });
    expect(within(form).getByText('Printed').nextSibling?.textContent).toBe('Oct 3');
    const summary = screen.getByRole('region', { name: 'Summary' });
    expect(within(summary).getByText('of 5 incidents (80%)')).toBeTruthy();
    expect(within(summary).getByText('of 5 incidents (40%)')).toBeTruthy();
    expect(within(summary).getByText('5 incidents · 1 included more than one behavior')).toBeTruthy();
    expect(screen.getByText('Informant-reported descriptive patterns; not direct observation or functional analysis.')).toBeTruthy();
    expect(screen.getByRole('region', { name: 'Antecedents and Consequences' })).toBeTruthy();
    expect(screen.getByText('5 incidents · by date')).toBeTruthy();
    expect(within(table()).getAllByRole('columnheader').map((h) => h.textContent).slice(0, 4)).toEqual(['When', 'Antecedent', 'Behavior', 'Consequence']);
    expect(whenTexts()).toEqual([
      'Mon, Oct 6Small group',
      'Tue, Oct 7 9:40 AMWhole groupSeverity: Moderate',
      'Tue, Oct 7 1:15 PMWhole group · Math',
      'Thu, Oct 9 8:05 AMWhole group',
      '10:00 AM',
    ]);
  });

  test("Teacher's wording swaps tag names for the form's words, chips and tip alike", async () => {
    show();
    const toggle = await screen.findByRole('button', { name: "Teacher's wording" });
    const incidents = screen.getByRole('region', { name: 'Incidents' });
    expect(toggle.getAttribute('title')).toBe("Show the teacher's wording");
    expect(within(incidents).getAllByText('Task/direction given').length).toBe(3);
    expect(within(incidents).queryByText('Given a task, direction or question')).toBeNull();
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    expect(toggle.getAttribute('title')).toBe('Show tag names');
    expect(within(incidents).getAllByText('Given a task, direction or question').length).toBe(3);
    // The refined consequence shows the umbrella the teacher ticked.
    expect(within(bodyRows()[2]).getByText('Work stopped, paused or was reduced')).toBeTruthy();
  });

  test('grouped by setting: groups by size, "No setting" last', async () => {
    show();
    await screen.findByText('5 incidents · by date');
    fireEvent.click(screen.getByRole('button', { name: 'Setting' }));
    expect(screen.getByText('5 incidents · by setting')).toBeTruthy();
    const headings = within(table()).getAllByRole('rowheader').map((h) => h.textContent);
    expect(headings).toEqual(['Whole group · 3 incidents', 'Small group · 1 incident', 'No setting · 1 incident']);
    // Grouped by setting, the row carries its subject alone.
    expect(whenTexts()[1]).toBe('Tue, Oct 7 1:15 PMMath');
  });

  test('the setting filter narrows the summary, the table and names behaviours absent there', async () => {
    show();
    await screen.findByText('5 incidents · by date');
    const filter = screen.getByRole('group', { name: 'Filter by setting' });
    expect(within(filter).getAllByRole('button').map((b) => b.textContent)).toEqual(['All settings', 'Whole group', 'Small group']);
    fireEvent.click(within(filter).getByRole('button', { name: 'Small group' }));
    const summary = screen.getByRole('region', { name: 'Summary' });
    expect(within(summary).getAllByText('of 1 incident (100%)').length).toBe(1);
    expect(within(summary).getByText('of 1 incident (0%)')).toBeTruthy();
    expect(screen.getByText('Hitting · no incidents in Small group')).toBeTruthy();
    expect(screen.getByText('1 incident · by date')).toBeTruthy();
    const behaviors = screen.getByRole('group', { name: 'Select behavior' });
    expect(within(behaviors).getByRole('button', { name: /Hitting/ }).getAttribute('title')).toBe('No Hitting in this setting');
  });

  test('choosing a behaviour narrows the table and outlines its block', async () => {
    show();
    await screen.findByText('5 incidents · by date');
    fireEvent.click(within(screen.getByRole('group', { name: 'Select behavior' })).getByRole('button', { name: /Hitting/ }));
    expect(screen.getByText('2 incidents · by date')).toBeTruthy();
    const outlined = screen.getByRole('region', { name: 'Summary' }).querySelector('.is-outlined');
    expect(outlined?.textContent).toContain('Hitting');
  });

  test('Add incidents and Edit incident leave for the entry screen; Escape and Back close', async () => {
    const props = show();
    await screen.findByText('5 incidents · by date');
    fireEvent.click(screen.getByRole('button', { name: 'Add incidents' }));
    expect(props.onAddIncidents).toHaveBeenCalledTimes(1);
    fireEvent.click(within(bodyRows()[0]).getByRole('button', { name: 'Edit incident' }));
    expect(props.onEditIncident).toHaveBeenCalledWith('e-4');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(props.onBack).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: /Back to sessions/ }));
    expect(props.onBack).toHaveBeenCalledTimes(2);
  });

  test('a failed add shows its message and keeps the view', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    show({ onAddIncidents: () => Promise.reject(new Error('disk')) });
    fireEvent.click(await screen.findByRole('button', { name: 'Add incidents' }));
    expect((await screen.findByRole('alert')).textContent).toBe("Couldn't update that form. Try again.");
    expect(screen.getByText('5 incidents · by date')).toBeTruthy();
  });
});

describe('other states', () => {
  test('none reported: the sentence, no toggle, no Add incidents', async () => {
    show({ log: { ...fixtureLog, roundStatus: 'none_reported', dateRangeStart: '2025-10-07', dateRangeEnd: '2025-10-10' }, onAddIncidents: undefined }, []);
    await screen.findByText('Corvane form · No incidents reported');
    const summary = screen.getByRole('region', { name: 'Summary' });
    expect(within(summary).getByText('No incidents reported')).toBeTruthy();
    expect(within(summary).getByText('Ms Rivera reported no incidents for Oct 7 to 10.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: "Teacher's wording" })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Add incidents' })).toBeNull();
    expect(screen.queryByRole('table')).toBeNull();
  });

  test('a failed load says so and discarding is not offered', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    show({}, new Error('gone'));
    expect((await screen.findByRole('alert')).textContent).toBe("Couldn't load this form's incidents.");
    expect(logged.mock.calls[0][0]).toBe('teacher log entries load failed');
    fireEvent.pointerDown(screen.getByRole('button', { name: /More actions/ }), { button: 0, ctrlKey: false });
    const discard = await screen.findByRole('menuitem', { name: 'Discard form' });
    expect(discard.getAttribute('aria-disabled')).toBe('true');
    expect(screen.getByRole('menuitem', { name: 'Reprint' })).toBeTruthy();
  });

  test('discard asks with the incident count, and a failure says to try again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const onDiscard = vi.fn(() => Promise.reject(new Error('locked')));
    show({ onDiscard, log: { ...fixtureLog, sourceForm: 'other' } });
    await screen.findByText('Other paper · 5 incidents');
    fireEvent.pointerDown(screen.getByRole('button', { name: /More actions/ }), { button: 0, ctrlKey: false });
    expect(screen.queryByRole('menuitem', { name: 'Reprint' })).toBeNull();
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Discard form' }));
    const dialog = await screen.findByRole('alertdialog');
    expect(within(dialog).getByText('The form and its 5 incidents are deleted. This can\u2019t be undone.'.replace('\u2019', "'"))).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Discard' })));
    await waitFor(() => expect(onDiscard).toHaveBeenCalled());
    expect((await screen.findByRole('alert')).textContent).toBe("Couldn't discard that form. Try again.");
  });
});
