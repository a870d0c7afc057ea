// Typing a returned teacher form, against the real indirect ABC repository and
// tag-set store over the in-memory backend.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { Row } from '../../data/runtime';
import { memoryStorage } from '../../data/testing/memoryStorage';
import { createAbcTagSetStore } from '../../domain/abc/tagSetStore';
import { defaultFormTemplate } from './formTemplate';
import { buildTeacherFormSnapshot } from './teacherFormLists';
import { loadTeacherFormLists } from './teacherFormStore';
import TeacherLogEntry, { type TeacherLogEntryServices } from './TeacherLogEntry';
import { addSnapshotOption, emptyIncident, finishForm, optionState, readStoredTime, refineOption, saveIncident, toggleOption } from './teacherLogEntry';
import { deriveTeacherLogState } from '../../domain/interviews/teacherLogs';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const student = { id: 'st1', name: 'Sam Lee' };
const targets = [
  { id: 'b-hit', name: 'Hitting', definition: 'Open or closed hand to another person' },
  { id: 'b-out', name: 'Leaving seat' },
];

let ids = 0;
function setup(delayed: string[] = []) {
  const memory = memoryStorage(false, delayed);
  const tagStore = createAbcTagSetStore(memory.runtime, { warn: vi.fn(), error: vi.fn() }, () => 1000 + ids);
  const repository = memory.storage.indirectAbc;
  const services: TeacherLogEntryServices = {
    repository,
    getStudent: async () => ({ id: 'st1', name: 'Sam Lee', teacher: 'Ms Ortiz', grade: '3', school: 'Elm' }),
    loadTargets: async () => targets,
    loadFormLists: async (id) => {
      const loaded = await loadTeacherFormLists(tagStore, id);
      return { lists: loaded.state.lists, tagSetId: loaded.tagSetId };
    },
    loadTemplate: async (id) => defaultFormTemplate(id),
    saveTemplate: async () => {},
    addTemplateOption: async (id) => defaultFormTemplate(id),
    isDemo: () => false,
    newId: () => `id-${++ids}`,
    now: () => '2025-10-12T15:00:00.000Z',
  };
  return { memory, repository, services, tagStore };
}

/** A printed form stored with its snapshot, as the printable form leaves it. */
async function printedLog(env: ReturnType<typeof setup>, members: Row = {}) {
  const loaded = await loadTeacherFormLists(env.tagStore, 'st1');
  const formSnapshot = buildTeacherFormSnapshot({
    use: 'print',
    student: { name: 'Sam Lee' },
    teacherName: 'Ms Ortiz',
    dateFrom: '2025-10-06',
    dateTo: '2025-10-10',
    rowCount: 6,
    targets,
    lists: loaded.state.lists,
    tagSetId: loaded.tagSetId,
  });
  return env.repository.createSession({
    studentId: 'st1',
    caseId: null,
    authorName: 'Ms Ortiz',
    authorRole: '',
    sourceForm: 'corvane-form',
    dateRangeStart: '2025-10-06',
    dateRangeEnd: '2025-10-10',
    enteredBy: 'self',
    enteredAt: '2025-10-05T12:00:00.000Z',
    behaviors: targets,
    formSnapshot,
    roundStatus: null,
    ...members,
  });
}

function mount(services: TeacherLogEntryServices, logId: string | null, entryId: string | null = null) {
  const onDone = vi.fn();
  render(<TeacherLogEntry student={student} logId={logId} entryId={entryId} reopenLog={false} returnTo="fba" onDone={onDone} services={services} />);
  return onDone;
}

const form = () => screen.getByRole('form');
const field = (name: string) => within(form()).getByLabelText(name) as HTMLInputElement;
const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
const tick = (name: string) => fireEvent.click(within(form()).getByRole('checkbox', { name: new RegExp(name) }));
const saveButton = () => within(form()).getByRole('button', { name: /Save incident/ });

describe('stored times read back leniently', () => {
  test.each([
    ['9:40 pm', '21:40'],
    ['9:40p', '21:40'],
    ['12:05 a', '00:05'],
    ['12:05 A', '00:05'],
    ['12:30 p', '12:30'],
    ['7:05', '07:05'],
    ['13:15', '13:15'],
    [' 08:00 AM ', '08:00'],
    ['after lunch', 'after lunch'],
    ['  9.40 ', '9.40'],
    ['', ''],
  ])('%j shows as %j', (stored, shown) => {
    expect(readStoredTime(stored)).toBe(shown);
  });
});

describe('a refined tag stands in for the umbrella printed on the form', () => {
  const umbrella = { key: 'task-ended-or-reduced', label: 'Work stopped, paused or was reduced' };
  const formKeys = ['behavior-ignored', 'task-ended-or-reduced', 'item-activity-obtained'];
  test.each([
    ['ticking stores the umbrella', [], (s: string[]) => toggleOption(s, umbrella, 'consequence', formKeys), ['task-ended-or-reduced']],
    ['refining replaces it in place', ['behavior-ignored', 'task-ended-or-reduced'], (s: string[]) => refineOption(s, umbrella, 'consequence', formKeys, 'demand-lowered'), ['behavior-ignored', 'demand-lowered']],
    ['changing the refinement replaces the refined tag', ['demand-lowered'], (s: string[]) => refineOption(s, umbrella, 'consequence', formKeys, 'break-provided'), ['break-provided']],
    ['"Keep" puts the umbrella back', ['demand-lowered'], (s: string[]) => refineOption(s, umbrella, 'consequence', formKeys, null), ['task-ended-or-reduced']],
    ['unticking removes the refined tag', ['behavior-ignored', 'demand-lowered'], (s: string[]) => toggleOption(s, umbrella, 'consequence', formKeys), ['behavior-ignored']],
  ])('%s', (_name, stored, act, expected) => {
    expect(act(stored)).toEqual(expected);
  });

  test('a stored refinement shows as the umbrella, ticked and refined; not when the form prints the refinement itself', () => {
    expect(optionState(umbrella, 'consequence', ['demand-lowered'], formKeys)).toEqual({ ticked: true, refined: 'demand-lowered' });
    expect(optionState(umbrella, 'consequence', ['demand-lowered'], [...formKeys, 'demand-lowered'])).toEqual({ ticked: false, refined: null });
  });
});

describe('entering a paper form filled out elsewhere', () => {
  test('the setup is kept on screen only; the first saved incident stores the log (source other, no status), then the incident', async () => {
    const env = setup();
    mount(env.services, null);
    const dialog = await screen.findByRole('dialog', { name: 'Teacher Log – Session setup' });
    expect((within(dialog).getByLabelText('Teacher name') as HTMLInputElement).value).toBe('Ms Ortiz');
    expect(within(dialog).getAllByLabelText('Behavior name').map((el) => (el as HTMLInputElement).value)).toEqual(['Hitting', 'Leaving seat']);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(await within(dialog).findByText('Select a role')).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText('Role'), { target: { value: 'paraprofessional' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByText('Form filled out elsewhere, Ms Ortiz')).toBeTruthy();
    expect(await env.repository.listSessionsForStudent('st1')).toEqual([]);

    // Cancelling the first incident stores nothing.
    fireEvent.click(within(form()).getByRole('button', { name: 'Cancel' }));
    expect(await env.repository.listSessionsForStudent('st1')).toEqual([]);

    type('Date', '2025-10-07');
    type('Time', '9:40 pm');
    fireEvent.blur(field('Time'));
    expect(field('Time').value).toBe('21:40');
    fireEvent.click(within(form()).getByRole('button', { name: /Moderate/ }));
    tick('Hitting');
    type('What did it look like', 'Hit a peer on the arm');
    fireEvent.click(saveButton());
    expect(await screen.findByText('Incident saved')).toBeTruthy();

    const [log] = await env.repository.listSessionsForStudent('st1');
    expect(log).toMatchObject({ sourceForm: 'other', roundStatus: null, authorName: 'Ms Ortiz', authorRole: 'paraprofessional', enteredBy: 'self', caseId: null });
    expect((log.formSnapshot as Row).behaviors).toEqual([
      { id: 'b-hit', number: 1, name: 'Hitting', definition: 'Open or closed hand to another person' },
      { id: 'b-out', number: 2, name: 'Leaving seat' },
    ]);
    const entries = await env.repository.listEntriesForSession(String(log.id));
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ incidentDate: '2025-10-07', incidentTime: '21:40', severity: 'moderate', behaviorIds: ['b-hit'], behavior: 'Hit a peer on the arm' });
    expect(entries[0]).not.toHaveProperty('settingNote');
    const [counts] = await env.repository.listSessionCountsForStudent('st1');
    expect(deriveTeacherLogState(log, Number(counts.count))).toBe('entering');
    // The next incident starts on the same day with the focus in Time.
    expect(field('Date').value).toBe('10/07/2025');
    await waitFor(() => expect(document.activeElement).toBe(field('Time')));
  });

  test('the From and To of the setup and the incident\'s Date look empty while they are: their format stands in, not a date', async () => {
    const env = setup();
    mount(env.services, null);
    const dialog = await screen.findByRole('dialog', { name: 'Teacher Log – Session setup' });
    // Empty: no text at all, the format only as the placeholder.
    const empty = (input: HTMLElement) => (input as HTMLInputElement).value === '' && (input as HTMLInputElement).placeholder === 'mm/dd/yyyy';
    for (const name of ['From', 'To']) expect(empty(within(dialog).getByLabelText(name))).toBe(true);
    fireEvent.change(within(dialog).getByLabelText('From'), { target: { value: '2025-10-06' } });
    expect(empty(within(dialog).getByLabelText('From'))).toBe(false);
    fireEvent.change(within(dialog).getByLabelText('Role'), { target: { value: 'paraprofessional' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(empty(field('Date'))).toBe(true);
    type('Date', '2025-10-07');
    expect(empty(field('Date'))).toBe(false);
  });

  test('a first incident that fails leaves no empty log behind', async () => {
    const env = setup();
    const failing = { ...env.services, repository: { ...env.repository, createEntry: async () => Promise.reject(new Error('disk full')) } };
    mount(failing, null);
    const dialog = await screen.findByRole('dialog');
    fireEvent.change(within(dialog).getByLabelText('Role'), { target: { value: 'general-ed' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    tick('Hitting');
    fireEvent.click(saveButton());
    expect(await screen.findByText('Failed to save incident: disk full')).toBeTruthy();
    expect(await env.repository.listSessionsForStudent('st1')).toEqual([]);
  });
});

describe('entering a returned printed form', () => {
  test('each incident is saved on its own, a behaviour is required, and an incident can be reopened and updated', async () => {
    const env = setup();
    const logId = await printedLog(env);
    mount(env.services, logId);
    await screen.findByText('Teacher form from Ms Ortiz · Oct 6 to 10');
    expect(screen.getByRole('button', { name: 'Finish form' }).hasAttribute('disabled')).toBe(true);
    expect(within(form()).queryByText('Severity (optional)')).toBeNull();

    type('Time', '13:15');
    fireEvent.click(saveButton());
    expect(await within(form()).findByText('Tag at least one target behavior.')).toBeTruthy();
    expect(await env.repository.listEntriesForSession(logId)).toEqual([]);

    tick('Hitting');
    type('Subject or where', '  Math  ');
    type('Date', '2025-10-07');
    fireEvent.click(saveButton());
    await waitFor(async () => expect(await env.repository.listEntriesForSession(logId)).toHaveLength(1));
    const [first] = await env.repository.listEntriesForSession(logId);
    expect(first).toMatchObject({ settingNote: 'Math', severity: null, incidentTime: '13:15' });

    type('Time', '09:40');
    tick('Leaving seat');
    fireEvent.keyDown(field('Time'), { key: 'Enter', ctrlKey: true });
    await waitFor(async () => expect(await env.repository.listEntriesForSession(logId)).toHaveLength(2));
    // Incidents of one day stand in the order they were entered.
    expect(screen.getByRole('tab', { name: /Incident 1/ }).textContent).toContain('Oct 7 · 1:15 PM');
    expect(screen.getByRole('tab', { name: /Incident 2/ }).textContent).toContain('Oct 7 · 9:40 AM');

    fireEvent.click(screen.getByRole('tab', { name: /Incident 2/ }));
    expect(field('Time').value).toBe('09:40');
    type('Time', '10:05');
    fireEvent.click(saveButton());
    expect(await screen.findByText('Incident updated')).toBeTruthy();
    const times = (await env.repository.listEntriesForSession(logId)).map((e) => e.incidentTime).sort();
    expect(times).toEqual(['10:05', '13:15']);
  });

  test('refining the printed umbrella stores the refined tag; the option stays ticked and unticking removes it', async () => {
    const env = setup();
    const logId = await printedLog(env);
    mount(env.services, logId);
    await screen.findByText(/Teacher form from Ms Ortiz/);
    tick('Hitting');
    tick('Work stopped, paused or was reduced');
    expect(within(form()).getByText('Tag: Task ended or reduced · Escape')).toBeTruthy();
    fireEvent.click(within(form()).getByRole('button', { name: 'Refine…' }));
    const question = within(form()).getByRole('dialog', { name: 'What happened to the task?' });
    expect(within(question).getByText('Selected: "Work stopped, paused or was reduced". Choose one option only if it describes the whole incident.')).toBeTruthy();
    expect(within(question).getByRole('button', { name: /Keep Task ended or reduced/ })).toBeTruthy();
    fireEvent.click(within(question).getByRole('button', { name: /^Demand lowered/ }));
    expect(within(form()).getByText('Tag: Demand lowered · Escape')).toBeTruthy();
    expect(within(form()).getByRole('button', { name: 'Change tag' })).toBeTruthy();
    expect((within(form()).getByRole('checkbox', { name: /Work stopped/ }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(saveButton());
    await waitFor(async () => expect(await env.repository.listEntriesForSession(logId)).toHaveLength(1));
    const [entry] = await env.repository.listEntriesForSession(logId);
    expect(entry.consequenceCategories).toEqual(['demand-lowered']);

    fireEvent.click(screen.getByRole('tab', { name: /Incident 1/ }));
    expect((within(form()).getByRole('checkbox', { name: /Work stopped/ }) as HTMLInputElement).checked).toBe(true);
    tick('Work stopped, paused or was reduced');
    fireEvent.click(saveButton());
    await screen.findByText('Incident updated');
    expect((await env.repository.getEntry(String(entry.id)))!.consequenceCategories).toEqual([]);
  });

  test('interpretive terms are flagged under the behaviour text; a dismissal is stored and survives reopening, and an edit before it revives it', async () => {
    const env = setup();
    const logId = await printedLog(env);
    mount(env.services, logId);
    await screen.findByText(/Teacher form from Ms Ortiz/);
    tick('Hitting');
    type('What did it look like', 'He was Defiant and refusing');
    expect(within(form()).getByText('⚠ “defiant” reads as interpretation. Try describing the observable behavior.')).toBeTruthy();
    fireEvent.click(within(form()).getByRole('button', { name: 'dismiss' }));
    expect(within(form()).queryByText(/reads as interpretation/)).toBeNull();
    fireEvent.click(saveButton());
    await waitFor(async () => expect(await env.repository.listEntriesForSession(logId)).toHaveLength(1));
    const [entry] = await env.repository.listEntriesForSession(logId);
    expect(entry.flaggedTerms).toEqual([
      { term: 'defiant', tier: 1, field: 'behavior', startIndex: 7, endIndex: 14, status: 'dismissed' },
      { term: 'refusing', tier: 2, field: 'behavior', startIndex: 19, endIndex: 27, status: 'active' },
    ]);

    fireEvent.click(screen.getByRole('tab', { name: /Incident 1/ }));
    expect(field('What did it look like').value).toBe('He was Defiant and refusing');
    expect(within(form()).queryByText(/reads as interpretation/)).toBeNull();
    type('What did it look like', 'Then he was Defiant and refusing');
    expect(within(form()).getByText(/“defiant” reads as interpretation/)).toBeTruthy();
  });

  test('opened on one incident, that incident is in the form; Cancel after an edit asks first and puts it back', async () => {
    const env = setup();
    const logId = await printedLog(env);
    await env.repository.createEntry({ sessionId: logId, studentId: 'st1', incidentDate: '2025-10-06', incidentTime: '8:05', behaviorIds: ['b-hit'] });
    const id = await env.repository.createEntry({ sessionId: logId, studentId: 'st1', incidentDate: '2025-10-08', incidentTime: '2:30 p', settingNote: 'Hallway', behaviorIds: ['b-out'] });
    mount(env.services, logId, id);
    expect(await screen.findByRole('heading', { name: 'Incident 2' })).toBeTruthy();
    expect(field('Time').value).toBe('14:30');
    expect(field('Subject or where').value).toBe('Hallway');
    type('Subject or where', 'Gym');
    fireEvent.click(within(form()).getByRole('button', { name: 'Cancel' }));
    const confirm = await screen.findByRole('alertdialog');
    expect(within(confirm).getByText("The changes you made to this incident haven't been saved.")).toBeTruthy();
    fireEvent.click(within(confirm).getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(field('Subject or where').value).toBe('Hallway'));
  });

  test('what is typed while a save runs stays on screen, as changes to the incident just saved', async () => {
    const env = setup(['create_indirect_abc_entry']);
    const logId = await printedLog(env);
    mount(env.services, logId);
    await screen.findByText(/Teacher form from Ms Ortiz/);
    tick('Hitting');
    type('Time', '10:00');
    fireEvent.click(saveButton());
    type('What did it look like', 'Ran out of the room');
    await waitFor(() => expect(screen.getByRole('tab', { name: /Incident 1/ }).getAttribute('aria-selected')).toBe('true'));
    expect(field('What did it look like').value).toBe('Ran out of the room');
    expect(field('Time').value).toBe('10:00');
    fireEvent.click(saveButton());
    await screen.findByText('Incident updated');
    const [entry] = await env.repository.listEntriesForSession(logId);
    expect(entry.behavior).toBe('Ran out of the room');
  });

  test('"Finish form" marks the log finished and leaves; "Finish later" leaves it as it was', async () => {
    const env = setup();
    const logId = await printedLog(env);
    await env.repository.createEntry({ sessionId: logId, studentId: 'st1', incidentDate: '2025-10-07', behaviorIds: ['b-hit'] });
    const later = mount(env.services, logId);
    await screen.findByRole('tab', { name: /Incident 1/ });
    fireEvent.click(screen.getByRole('button', { name: 'Finish later' }));
    expect(later).toHaveBeenCalledTimes(1);
    expect((await env.repository.getSession(logId))!.roundStatus).toBeNull();
    cleanup();

    const done = mount(env.services, logId);
    await screen.findByRole('tab', { name: /Incident 1/ });
    const finish = screen.getByRole('button', { name: 'Finish form' });
    expect(finish.hasAttribute('disabled')).toBe(false);
    await act(async () => fireEvent.click(finish));
    await waitFor(() => expect(done).toHaveBeenCalledTimes(1));
    expect((await env.repository.getSession(logId))!.roundStatus).toBe('finished');
  });
});

describe('changes of one log made together all persist', () => {
  test.each([
    ['an incident saved while the form is finished', async (env: ReturnType<typeof setup>, logId: string, log: Row) => {
      const form = { ...emptyIncident('2025-10-08'), behaviorIds: ['b-out'] };
      await Promise.all([saveIncident(env.repository, { log, logStored: true, form, entryId: null, studentId: 'st1', demo: false }), finishForm(env.repository, logId)]);
      expect(await env.repository.listEntriesForSession(logId)).toHaveLength(2);
    }],
    ['an option added while the form is finished', async (env: ReturnType<typeof setup>, logId: string, log: Row) => {
      await Promise.all([addSnapshotOption(env.repository, log, true, 'antecedent', 'Fire drill', () => 'custom-1'), finishForm(env.repository, logId)]);
      expect(((await env.repository.getSession(logId))!.formSnapshot as Row).added).toMatchObject({ antecedents: [{ id: 'custom-1', label: 'Fire drill' }] });
    }],
    ['two options added at once', async (env: ReturnType<typeof setup>, logId: string, log: Row) => {
      await Promise.all([
        addSnapshotOption(env.repository, log, true, 'consequence', 'Called home', () => 'custom-2'),
        addSnapshotOption(env.repository, log, true, 'consequence', 'Lost recess', () => 'custom-3'),
        finishForm(env.repository, logId),
      ]);
      const added = ((await env.repository.getSession(logId))!.formSnapshot as Row).added as Row;
      expect((added.consequences as Row[]).map((o) => o.id).sort()).toEqual(['custom-2', 'custom-3']);
    }],
  ])('%s', async (_name, run) => {
    // Every read and write pauses, so the changes interleave as they can on a real page.
    const env = setup(['get_indirect_abc_session', 'update_indirect_abc_session', 'create_indirect_abc_entry']);
    const logId = await printedLog(env);
    await env.repository.createEntry({ sessionId: logId, studentId: 'st1', incidentDate: '2025-10-07', behaviorIds: ['b-hit'] });
    const log = (await env.repository.getSession(logId))!;
    await run(env, logId, log);
    expect((await env.repository.getSession(logId))!.roundStatus).toBe('finished');
  });
});

describe('around the incidents', () => {
  test('in demo mode nothing is stored, the note says so and "Finish form" stays off', async () => {
    const env = setup();
    env.memory.setDemo(true);
    mount({ ...env.services, isDemo: () => true }, null);
    const dialog = await screen.findByRole('dialog');
    fireEvent.change(within(dialog).getByLabelText('Role'), { target: { value: 'specialist' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByText("Demo: incidents won't be saved")).toBeTruthy();
    tick('Hitting');
    fireEvent.click(saveButton());
    expect(await screen.findByText('Demo mode: nothing was saved')).toBeTruthy();
    expect(screen.queryByRole('tab', { name: /Incident 1/ })).toBeNull();
    expect(screen.getByRole('button', { name: 'Finish form' }).hasAttribute('disabled')).toBe(true);
    env.memory.setDemo(false);
    expect(await env.repository.listSessionsForStudent('st1')).toEqual([]);
  });

  test('"Copy from prior session" takes the behaviours of the latest other log; a behaviour an incident uses cannot be removed', async () => {
    const env = setup();
    await env.repository.createSession({ studentId: 'st1', authorName: 'Mr Fox', sourceForm: 'other', enteredAt: '2025-09-01T00:00:00Z', behaviors: [{ id: 'old', name: 'Elopement' }] });
    await env.repository.createSession({ studentId: 'st1', authorName: 'Mr Fox', sourceForm: 'other', enteredAt: '2025-09-20T00:00:00Z', behaviors: [{ id: 'p1', name: 'Spitting', definition: 'Saliva toward a person' }, { id: 'p2', name: 'hitting ' }] });
    mount(env.services, null);
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Copy from prior session' }));
    await waitFor(() => expect(within(dialog).getAllByLabelText('Behavior name').map((el) => (el as HTMLInputElement).value)).toEqual(['Spitting', 'hitting ']));
    cleanup();

    const logId = await printedLog(env);
    await env.repository.createEntry({ sessionId: logId, studentId: 'st1', incidentDate: '2025-10-07', behaviorIds: ['b-hit'] });
    await env.repository.updateSession(logId, { sourceForm: 'other', authorRole: 'other' });
    mount(env.services, logId);
    fireEvent.click(await screen.findByRole('button', { name: 'Edit session' }));
    const again = await screen.findByRole('dialog');
    const removes = within(again).getAllByRole('button', { name: 'Remove behavior' });
    expect(removes.map((b) => b.hasAttribute('disabled'))).toEqual([true, false]);
    fireEvent.click(within(again).getByRole('button', { name: 'Copy from prior session' }));
    // The used behaviour stays; the prior log's names join unless already there, ignoring case and blanks.
    await waitFor(() => expect(within(again).getAllByLabelText('Behavior name').map((el) => (el as HTMLInputElement).value)).toEqual(['Hitting', 'Spitting']));
  });

  test('an incident saved without a behaviour of the log is flagged and tagged from "Tag prior incidents"', async () => {
    const env = setup();
    const logId = await printedLog(env);
    const id = await env.repository.createEntry({ sessionId: logId, studentId: 'st1', incidentDate: '2025-10-07', behavior: 'Threw a book', behaviorIds: ['gone'] });
    mount(env.services, logId);
    expect(await screen.findByText("1 incident in this session doesn't have a target behavior tag yet. Counts below may conflate behaviors until you tag them.")).toBeTruthy();
    expect(screen.getByRole('tab', { name: /Incident 1/ }).textContent).toContain('No behavior selected');
    fireEvent.click(screen.getByRole('button', { name: 'Tag now' }));
    const dialog = await screen.findByRole('dialog', { name: 'Tag prior incidents' });
    expect(within(dialog).getByText('1 of 1')).toBeTruthy();
    expect(within(dialog).getByText('Threw a book')).toBeTruthy();
    const save = within(dialog).getByRole('button', { name: 'Save & close' });
    expect(save.hasAttribute('disabled')).toBe(true);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Leaving seat' }));
    fireEvent.click(save);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect((await env.repository.getEntry(id))!.behaviorIds).toEqual(['b-out']);
    expect(screen.queryByText(/doesn't have a target behavior tag/)).toBeNull();
  });

  test('a log stored without lists of its own offers the student template and its "Edit form categories"', async () => {
    const env = setup();
    const saved: unknown[] = [];
    const services = { ...env.services, saveTemplate: async (t: unknown) => void saved.push(t) };
    const logId = await env.repository.createSession({ studentId: 'st1', authorName: 'Mr Fox', authorRole: 'other', sourceForm: 'other', enteredAt: '2024-01-01T00:00:00Z', behaviors: [{ id: 'b1', name: 'Yelling' }] });
    mount(services, logId);
    await screen.findByText('Form filled out elsewhere, Mr Fox');
    expect(within(form()).getByRole('button', { name: /Lunch\/Rec/ })).toBeTruthy();
    expect(within(form()).getByRole('checkbox', { name: 'Avoided / escaped task' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Edit session' }));
    const setupDialog = await screen.findByRole('dialog', { name: 'Teacher Log – Session setup' });
    fireEvent.change(within(setupDialog).getByLabelText('Source document (optional)'), { target: { value: 'Week of 4/07' } });
    fireEvent.click(within(setupDialog).getByRole('button', { name: 'Edit form categories' }));
    const categories = await screen.findByRole('dialog', { name: 'Edit Form Categories' });
    expect(screen.queryByRole('dialog', { name: 'Teacher Log – Session setup' })).toBeNull();
    expect(within(categories).getByText('8 of 8 · at cap')).toBeTruthy();
    fireEvent.change(within(categories).getByLabelText('Activity / Setting option: Math'), { target: { value: 'Maths' } });
    expect(within(categories).getByText('8 of 8 · at cap · 1 changed')).toBeTruthy();
    fireEvent.click(within(categories).getByRole('button', { name: 'Save' }));
    const back = await screen.findByRole('dialog', { name: 'Teacher Log – Session setup' });
    // The setup comes back as it was left.
    expect((within(back).getByLabelText('Source document (optional)') as HTMLInputElement).value).toBe('Week of 4/07');
    expect((saved[0] as { activityOptions: { label: string }[] }).activityOptions[0].label).toBe('Maths');
    fireEvent.click(within(back).getByRole('button', { name: 'Cancel' }));
    expect(await within(form()).findByRole('button', { name: /Maths/ })).toBeTruthy();
  });
});
