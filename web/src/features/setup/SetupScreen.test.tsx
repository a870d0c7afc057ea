// The setup over the in-memory backend: what it hands to the recording screen.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import { preferences } from '../../data/preferences';
import { storage } from '../../data/storage';
import type { SessionConfig } from '../../domain/recording/recordingScreen';
import { generateSessionCode, readSessionCode, sessionCodeReference } from '../sharing/sessionCode';
import SetupScreen, { type SetupScreenProps } from './SetupScreen';
import { abcTagSets } from '../../domain/abc/tagSetStore';
import { activitySets } from '../abc/activitySetStore';
import { library } from '../../data/library';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function open(props: Partial<SetupScreenProps> = {}) {
  const onStart = vi.fn<(config: SessionConfig) => void>();
  const onCancel = vi.fn();
  render(
    <ToastHost>
      <SetupScreen onStart={onStart} onCancel={onCancel} {...props} />
    </ToastHost>,
  );
  await screen.findByRole('radio', { name: 'Partial Interval' });
  await act(async () => {});
  return { onStart, onCancel };
}
const begin = () => screen.getByRole('button', { name: /^(Begin|Continue|Save Changes)$/ });
const addBehavior = (name: string) => fireEvent.change(screen.getByLabelText('Add behavior…'), { target: { value: name } });

test('a new student typed in the setup is created, and the interval session starts with its configuration', async () => {
  const { onStart } = await open();
  expect(screen.getByText('Name the student')).toBeTruthy();
  fireEvent.change(screen.getByPlaceholderText('Student name'), { target: { value: 'Lena Park' } });
  expect(screen.getByText('Add a behavior')).toBeTruthy();
  addBehavior('Out of seat');
  fireEvent.click(screen.getByRole('button', { name: '10 s' }));
  fireEvent.click(screen.getByRole('checkbox', { name: 'Peer comparison' }));
  fireEvent.change(screen.getByRole('combobox', { name: 'Peer interval' }), { target: { value: '10' } });
  expect(screen.getByText('12 peer · 108 target')).toBeTruthy();
  fireEvent.click(begin());
  await waitFor(() => expect(onStart).toHaveBeenCalled());
  const config = onStart.mock.calls[0][0];
  expect(config).toMatchObject({ method: 'PARTIAL_INTERVAL', studentName: 'Lena Park', totalMin: 20, intervalSec: 10, totalIntervals: 120, peerEnabled: true, peerEveryN: 10, promptEachInterval: true });
  expect(config.behaviors).toEqual([{ name: 'Out of seat', definition: '', definitionId: null }]);
  const students = await storage.students.list();
  expect(students.find((s) => s.id === config.studentId)?.name).toBe('Lena Park');
});

test('a typed name matching a student in other case selects that student', async () => {
  const id = await storage.students.save({ name: 'Omar Diaz' });
  const { onStart } = await open();
  fireEvent.change(screen.getByPlaceholderText('Student name'), { target: { value: 'omar diaz' } });
  fireEvent.click(screen.getByRole('radio', { name: 'Anecdotal' }));
  fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
  await waitFor(() => expect(onStart).toHaveBeenCalled());
  expect(onStart.mock.calls[0][0]).toMatchObject({ studentId: id, method: 'ANECDOTAL', behaviors: [], timerMode: 'timed' });
  expect((await storage.students.list()).filter((s) => s.name.toLowerCase() === 'omar diaz')).toHaveLength(1);
});

test('saved defaults of a method fill its fields; a stored CLASSROOM default opens Partial Interval', async () => {
  await preferences.updateSettings({ defaultMethod: 'CLASSROOM', setupDefaults: { FREQUENCY: { sessionLengthMin: 45 } } });
  await open({ student: { id: 's1', name: 'Ana Ruiz' } });
  await waitFor(() => expect((screen.getByRole('radio', { name: 'Partial Interval' }) as HTMLInputElement).checked).toBe(true));
  expect((screen.getByLabelText('Length in minutes') as HTMLInputElement).value).toBe('20');
  fireEvent.click(screen.getByRole('radio', { name: 'Frequency' }));
  expect((screen.getByLabelText('Length in minutes') as HTMLInputElement).value).toBe('45');
  expect(screen.queryByLabelText('Interval in seconds')).toBeNull();
});

test('LATENCY with two behaviours is blocked until one is removed; the clock start comes from the list', async () => {
  const { onStart } = await open({ student: { id: 's1', name: 'Ana Ruiz' } });
  addBehavior('Starts work');
  fireEvent.click(screen.getByRole('radio', { name: 'Latency' }));
  expect(screen.getByText('Add when the clock starts')).toBeTruthy();
  fireEvent.change(screen.getByLabelText('Choose a clock-start event'), { target: { value: 'The transition bell starts ringing' } });
  expect(screen.queryByLabelText('Add behavior…')).toBeNull();
  expect(screen.getAllByText('Latency times one behavior per session.')).toHaveLength(1);
  fireEvent.click(screen.getByRole('button', { name: 'Begin' }));
  await waitFor(() => expect(onStart).toHaveBeenCalled());
  expect(onStart.mock.calls[0][0]).toMatchObject({ method: 'LATENCY', totalMin: null, intervalSec: null, latencyStimulus: 'The transition bell starts ringing' });
});

test('Enter in a behaviour name moves on: to the next row, else to "Add behavior…", so the next name starts a row of its own', async () => {
  const { onStart } = await open({ student: { id: 's1', name: 'Ana Ruiz' } });
  addBehavior('Out of seat');
  const first = screen.getByLabelText('Behavior 1 name');
  expect(document.activeElement).toBe(first);
  fireEvent.keyDown(first, { key: 'Enter' });
  expect(document.activeElement).toBe(screen.getByLabelText('Add behavior…'));
  addBehavior('Calling out');
  expect(document.activeElement).toBe(screen.getByLabelText('Behavior 2 name'));
  fireEvent.keyDown(screen.getByLabelText('Behavior 1 name'), { key: 'Enter' });
  expect(document.activeElement).toBe(screen.getByLabelText('Behavior 2 name'));
  expect([1, 2].map((n) => (screen.getByLabelText(`Behavior ${n} name`) as HTMLInputElement).value)).toEqual(['Out of seat', 'Calling out']);
  expect(onStart).not.toHaveBeenCalled();
});

test('"Apply last session" copies the length the session ran for and says so where nothing moves', async () => {
  const id = await storage.students.save({ name: 'Ana Ruiz' });
  await storage.sessions.save({
    studentId: id, studentName: 'Ana Ruiz', date: new Date(2026, 2, 4, 9).toISOString(), method: 'WHOLE_INTERVAL', behaviors: [{ name: 'Out of seat' }],
    data: [], duration: 302, observationDuration: 300, intervalSec: 10, intervalCount: 30, peerEnabled: false,
  } as never);
  await open({ student: { id, name: 'Ana Ruiz' } });
  const apply = await screen.findByRole('button', { name: /^Apply last session, .* · Whole Interval · 5 min · 10 s intervals$/ });
  // The template choice stood there before the session arrived beside it.
  expect(apply.parentElement).toBe(screen.getByText('Template').closest('.setup-row'));
  fireEvent.click(apply);
  expect((screen.getByRole('radio', { name: 'Whole Interval' }) as HTMLInputElement).checked).toBe(true);
  expect((screen.getByLabelText('Length in minutes') as HTMLInputElement).value).toBe('5');
  expect((screen.getByLabelText('Interval in seconds') as HTMLInputElement).value).toBe('10');
  expect(within(document.querySelector('.setup-footer') as HTMLElement).getByRole('status').textContent).toMatch(/^Applied setup from /);
});

test('a reserved or repeated key is marked on its row', async () => {
  await open({ student: { id: 's1', name: 'Ana Ruiz' } });
  addBehavior('Hits');
  addBehavior('Kicks');
  fireEvent.change(screen.getByLabelText('Shortcut key for behavior 1'), { target: { value: 'e' } });
  expect(screen.getByText('Reserved key')).toBeTruthy();
  fireEvent.change(screen.getByLabelText('Shortcut key for behavior 1'), { target: { value: 'k' } });
  fireEvent.change(screen.getByLabelText('Shortcut key for behavior 2'), { target: { value: 'xk' } });
  expect(screen.getAllByText('Duplicate')).toHaveLength(2);
});

test('rows move with the arrow keys on the handle and the move is announced', async () => {
  await open({ student: { id: 's1', name: 'Ana Ruiz' } });
  addBehavior('Hits');
  addBehavior('Kicks');
  const handle = screen.getByRole('button', { name: 'Reorder Kicks, position 2 of 2. Drag, or press up and down arrow keys to move.' });
  fireEvent.keyDown(handle, { key: 'ArrowUp' });
  expect(screen.getByText('Kicks moved to position 1 of 2')).toBeTruthy();
  expect((screen.getByLabelText('Behavior 1 name') as HTMLInputElement).value).toBe('Kicks');
});

test('the ABC setup walks its three stages and keeps tag edits as the student’s own set', async () => {
  const { onStart } = await open({ student: { id: 'stu-abc', name: 'Ana Ruiz' }, initialMethod: 'ABC' });
  addBehavior('Elopement');
  expect(screen.getByRole('button', { name: 'Continue' })).toBeTruthy();
  fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
  expect(onStart).not.toHaveBeenCalled();
  fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
  await screen.findByText('What happens right before the behavior. Press the number to tag it live.');
  await screen.findByText('Standard · started from the Standard recipe');
  // The Standard set fills all eight keys: no add row until one goes.
  expect(screen.queryByRole('button', { name: /\+ Add antecedent/ })).toBeNull();
  expect(screen.getByText('8 / 8 · Keypad full. Remove one to add another.')).toBeTruthy();
  fireEvent.click(screen.getAllByRole('button', { name: /^Remove “/ })[0]);
  fireEvent.click(screen.getByRole('button', { name: /\+ Add antecedent · assigns key 8/ }));
  fireEvent.change(screen.getByLabelText('New antecedent label'), { target: { value: 'Hallway noise' } });
  fireEvent.keyDown(screen.getByLabelText('New antecedent label'), { key: 'Enter' });
  expect(screen.getByText('Hallway noise')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
  await screen.findByText('What happened after the behavior, grouped by outcome.');
  fireEvent.click(screen.getByRole('button', { name: 'Begin' }));
  await waitFor(() => expect(onStart).toHaveBeenCalled());
  const config = onStart.mock.calls[0][0];
  expect(config.trackActivity).toBe(true);
  expect((config.abcTags!.antecedents as { label: string }[]).map((t) => t.label)).toContain('Hallway noise');
  const own = await abcTagSets.studentTagSets('stu-abc');
  const mine = own.find((s) => s.source === 'student');
  expect(mine?.antecedents.map((t) => t.label)).toContain('Hallway noise');
  expect(await library.loadSelectedTagSetId('stu-abc')).toBe(mine?.id);
});

test('the interrupted recording is offered with resume and discard', async () => {
  const onResume = vi.fn();
  const onDiscard = vi.fn();
  await open({ interrupted: { studentName: 'Ana Ruiz', behaviors: ['Hits'], method: 'FREQUENCY', elapsed: 125 }, onResume, onDiscard });
  const card = screen.getByRole('region', { name: 'Interrupted session found' });
  expect(within(card).getByText('Frequency • 2:05 elapsed')).toBeTruthy();
  fireEvent.click(within(card).getByRole('button', { name: 'Resume' }));
  fireEvent.click(within(card).getByRole('button', { name: 'Discard' }));
  expect(onResume).toHaveBeenCalledOnce();
  expect(onDiscard).toHaveBeenCalledOnce();
});

test('an interview recording in progress holds back starting and resuming an observation', async () => {
  const onResume = vi.fn();
  const { onStart } = await open({ interviewRecording: { isActive: true }, interrupted: { studentName: 'Ana Ruiz', behaviors: ['Hits'], method: 'FREQUENCY', elapsed: 125 }, onResume });
  fireEvent.change(screen.getByPlaceholderText('Student name'), { target: { value: 'Lena Park' } });
  addBehavior('Out of seat');
  fireEvent.click(begin());
  expect(await screen.findByText('An interview recording is in progress. Stop it before starting an observation.')).toBeTruthy();
  fireEvent.click(within(screen.getByRole('region', { name: 'Interrupted session found' })).getByRole('button', { name: 'Resume' }));
  expect(await screen.findByText('An interview recording is in progress. Stop it before resuming an observation.')).toBeTruthy();
  expect(onStart).not.toHaveBeenCalled();
  expect(onResume).not.toHaveBeenCalled();
});

test('editing a template saves it back under its id', async () => {
  const saveTemplate = vi.fn(async (_template: Record<string, unknown>) => 'tpl-1');
  const onTemplateSaved = vi.fn();
  await open({
    editingTemplate: { id: 'tpl-1', name: 'Mine', method: 'DURATION', behaviors: [{ name: 'Tantrum', definition: 'x' }], peerEnabled: false, peerEveryN: null, totalMin: null, intervalSec: null, continuous: false },
    onTemplateSaved,
    deps: { saveTemplate },
  });
  await waitFor(() => expect((screen.getByRole('radio', { name: 'Duration' }) as HTMLInputElement).checked).toBe(true));
  fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
  await waitFor(() => expect(onTemplateSaved).toHaveBeenCalledWith('tpl-1'));
  expect(saveTemplate.mock.calls[0][0]).toMatchObject({ id: 'tpl-1', name: 'Mine', method: 'DURATION', totalMin: null, behaviors: [{ name: 'Tantrum', definition: 'x' }] });
});

test('Escape leaves the setup', async () => {
  const { onCancel } = await open({ student: { id: 's1', name: 'Ana Ruiz' } });
  fireEvent.keyDown(window, { key: 'Escape' });
  expect(onCancel).toHaveBeenCalled();
});

test('Observer A generates a code from a named behaviour; the reference and the code travel with the configuration', async () => {
  const { onStart } = await open({ student: { id: 's1', name: 'Ana Ruiz' }, deps: { passphrase: async () => 'test-phrase-0001' } });
  fireEvent.click(screen.getByRole('button', { name: 'IOA' }));
  const panel = screen.getByRole('dialog', { name: 'Interobserver agreement' });
  expect((within(panel).getByRole('button', { name: 'Generate IOA code' }) as HTMLButtonElement).disabled).toBe(true);
  addBehavior('Hits');
  fireEvent.click(within(panel).getByRole('button', { name: 'Generate IOA code' }));
  const field = (await within(panel).findByRole('textbox', { name: 'IOA code' })) as HTMLInputElement;
  expect(field.readOnly).toBe(true);
  expect(field.value).toMatch(/^CV-[A-Za-z0-9+/]+=*$/);
  expect(within(panel).getByText('Share with Observer B')).toBeTruthy();
  expect(within(panel).getByText(`Ref: ${sessionCodeReference(field.value)}`)).toBeTruthy();
  expect(screen.getByRole('button', { name: 'IOA · active' })).toBeTruthy();
  // Nothing on the panel presents the code as a secret.
  expect(panel.textContent).not.toMatch(/secure|secret|encrypt|private/i);
  const payload = await readSessionCode(field.value, { passphrase: 'test-phrase-0001' });
  expect(Object.keys(payload)).toEqual(['method', 'behaviors', 'intervalSec', 'totalMin', 'peerEnabled', 'peerEveryN']);
  expect(JSON.stringify(payload)).not.toMatch(/Ana|Ruiz|s1/);
  fireEvent.click(screen.getByRole('button', { name: 'Begin' }));
  await waitFor(() => expect(onStart).toHaveBeenCalled());
  expect(onStart.mock.calls[0][0].sessionCode).toBe(field.value);
});

test('Observer B joins with a pasted code: the setup copies A and stores the trimmed code; a bad code changes nothing', async () => {
  const code = await generateSessionCode(
    { method: 'WHOLE_INTERVAL', behaviors: [{ name: 'Off task', definition: 'Away from work' }], intervalSec: 20, totalMin: 10, peerEnabled: true, peerEveryN: 5 },
    { passphrase: 'test-phrase-0001' },
  );
  const { onStart } = await open({ student: { id: 's2', name: 'Ben Ode' }, deps: { passphrase: async () => 'test-phrase-0001' } });
  fireEvent.click(screen.getByRole('button', { name: 'IOA' }));
  fireEvent.click(screen.getByRole('button', { name: 'Join as Observer B' }));
  let field = screen.getByLabelText('Enter IOA code (Observer B)') as HTMLInputElement;
  expect(field.placeholder).toBe('Paste CV-... code here');
  expect((screen.getByRole('button', { name: 'Apply' }) as HTMLButtonElement).disabled).toBe(true);

  // One changed character fails authentication: the setup keeps its method.
  const changed = code.slice(0, -3) + (code.at(-3) === 'A' ? 'B' : 'A') + code.slice(-2);
  fireEvent.change(field, { target: { value: changed } });
  fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
  expect(await screen.findByText('Invalid session code format')).toBeTruthy();
  expect((screen.getByRole('radio', { name: 'Partial Interval' }) as HTMLInputElement).checked).toBe(true);
  // Closed and opened again, the panel starts without the old failure.
  fireEvent.keyDown(screen.getByLabelText('Enter IOA code (Observer B)'), { key: 'Escape' });
  expect(screen.queryByRole('dialog', { name: 'Interobserver agreement' })).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'IOA' }));
  expect(screen.queryByText('Invalid session code format')).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Join as Observer B' }));

  field = screen.getByLabelText('Enter IOA code (Observer B)') as HTMLInputElement;
  fireEvent.change(field, { target: { value: `  ${code}\n` } });
  fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
  await waitFor(() => expect((screen.getByRole('radio', { name: 'Whole Interval' }) as HTMLInputElement).checked).toBe(true));
  expect(screen.queryByText('Invalid session code format')).toBeNull();
  expect(screen.getByRole('button', { name: 'IOA · active' })).toBeTruthy();
  fireEvent.click(begin());
  await waitFor(() => expect(onStart).toHaveBeenCalled());
  expect(onStart.mock.calls[0][0]).toMatchObject({
    method: 'WHOLE_INTERVAL', sessionCode: code, intervalSec: 20, totalMin: 10, peerEnabled: true, peerEveryN: 5,
    behaviors: [{ name: 'Off task', definition: 'Away from work' }],
  });
});

describe('editing the chosen activity set from the setup', () => {
  const reading = { id: 'reading', label: 'Reading', abbr: 'Rd', full: 'Reading' };
  const other = { id: 'other', label: 'Other', abbr: 'Oth', full: 'Other' };
  async function openWithOwnSet() {
    const id = await activitySets.createStudentActivitySet('stu-act', { name: 'Morning', activities: [reading, other] });
    await activitySets.selectActivitySetFor('stu-act', id);
    const opened = await open({ student: { id: 'stu-act', name: 'Ana Ruiz' } });
    addBehavior('Out of seat');
    fireEvent.click(screen.getByRole('checkbox', { name: /Track activities/ }));
    fireEvent.click(await screen.findByRole('button', { name: /^Set · Morning/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Edit “Morning”…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Edit “Morning”' });
    await within(dialog).findByRole('article', { name: 'Morning' });
    return { ...opened, dialog };
  }

  test('opens the editor on that set alone; closing it brings the edited set back with nothing typed lost', async () => {
    const { onStart, dialog } = await openWithOwnSet();
    expect(within(dialog).getAllByRole('article')).toHaveLength(1);
    expect(within(dialog).queryByRole('navigation', { name: 'Library sections' })).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: /^Key 1: Reading/ }));
    fireEvent.change(within(dialog).getByLabelText('Short name'), { target: { value: 'Read aloud' } });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Close' })));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Edit “Morning”' })).toBeNull());
    await screen.findByText(/Read aloud · Other/);
    fireEvent.click(begin());
    await waitFor(() => expect(onStart).toHaveBeenCalled());
    const config = onStart.mock.calls[0][0];
    expect(config.behaviors.map((b) => b.name)).toEqual(['Out of seat']);
    expect(config.activitySet?.name).toBe('Morning');
    expect((config.activitySet?.activities as { label: string }[]).map((a) => a.label)).toEqual(['Read aloud', 'Other']);
  });

  test('a shared set customized for the student in the editor stays in view and is the set the setup uses', async () => {
    const { onStart } = await open({ student: { id: 'stu-share', name: 'Ana Ruiz' } });
    addBehavior('Out of seat');
    fireEvent.click(screen.getByRole('checkbox', { name: /Track activities/ }));
    await screen.findByText(/Lg Group · Sm Group/);
    fireEvent.click(screen.getByRole('button', { name: /^Set · General/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Edit “General”…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Edit “General”' });
    fireEvent.click(await within(dialog).findByRole('button', { name: 'Edit for Ana' }));
    await within(dialog).findByText('Customized for Ana');
    await within(dialog).findByRole('button', { name: /^Key 1: Lg Group\. Edit Lg Group/ });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Close' })));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    const own = await activitySets.activitySetsFor('stu-share', 'activity');
    const mine = own.find((s) => s.customizedFrom === 'set-general');
    expect(mine).toBeTruthy();
    fireEvent.click(begin());
    await waitFor(() => expect(onStart).toHaveBeenCalled());
    expect(onStart.mock.calls[0][0].activitySet?.id).toBe(mine!.id);
  });

  test('“All sets → Library” shows every set and the Library sections', async () => {
    const { dialog } = await openWithOwnSet();
    fireEvent.click(within(dialog).getByRole('button', { name: 'All sets → Library' }));
    await screen.findByRole('navigation', { name: 'Library sections' });
    expect(screen.getByRole('article', { name: 'General' })).toBeTruthy();
    expect(screen.getByRole('article', { name: 'Morning' })).toBeTruthy();
  });
});
