// The hub's ways into a teacher log, over the in-memory backend: nothing
// while Teacher Log is off; with it on, a log still out or being entered
// opens its entry screen from the FBA Workspace and from the session list.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installHiddenFeatureKeys } from '../../app/hiddenFeatures';
import { storage } from '../../data/storage';
import { IndirectDataRows, TeacherReportSection } from './TeacherLogRows';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const flipSwitch = () => {
  const stop = installHiddenFeatureKeys(() => {});
  for (let i = 0; i < 5; i++) window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyL', ctrlKey: true, shiftKey: true }));
  stop();
};
const log = (members: Record<string, unknown>) =>
  storage.indirectAbc.createSession({ studentId: 'st1', authorRole: '', enteredBy: 'self', behaviors: [{ id: 'b1', name: 'Hitting' }], ...members });

async function threeLogs() {
  const out = await log({ authorName: 'Ms Out', sourceForm: 'corvane-form', enteredAt: '2025-10-03T00:00:00Z', dateRangeStart: '2025-10-06', dateRangeEnd: '2025-10-10', roundStatus: null });
  const entering = await log({ authorName: 'Mr In', sourceForm: 'other', enteredAt: '2025-10-02T00:00:00Z', roundStatus: null });
  await storage.indirectAbc.createEntry({ sessionId: entering, studentId: 'st1', incidentDate: '2025-10-01', behaviorIds: ['b1'] });
  const done = await log({ authorName: 'Ms Done', sourceForm: 'other', enteredAt: '2025-10-01T00:00:00Z', roundStatus: 'finished' });
  for (const d of ['2025-09-01', '2025-09-02']) await storage.indirectAbc.createEntry({ sessionId: done, studentId: 'st1', incidentDate: d, behaviorIds: ['b1'] });
  return { out, entering, done };
}

describe('teacher logs in the hub', () => {
  test('with the switch off neither place shows anything', async () => {
    await threeLogs();
    render(
      <>
        <TeacherReportSection studentId="st1" onPrint={vi.fn()} onEnterNew={vi.fn()} onContinue={vi.fn()} />
        <IndirectDataRows studentId="st1" onContinue={vi.fn()} />
      </>,
    );
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText('Teacher report')).toBeNull();
    expect(screen.queryByText('Indirect data')).toBeNull();
  });

  describe('switched on', () => {
  beforeAll(flipSwitch);

  test('switched on, the FBA Workspace offers to enter a new form and to go on with the logs still open', async () => {
    const { out, entering } = await threeLogs();
    const onContinue = vi.fn();
    const onEnterNew = vi.fn();
    render(<TeacherReportSection studentId="st1" onPrint={vi.fn()} onEnterNew={onEnterNew} onContinue={onContinue} />);
    const enter = await screen.findByRole('button', { name: 'Enter returned form' });
    const rows = screen.getAllByRole('listitem');
    expect(rows.map((r) => r.textContent)).toEqual([
      'Oct 6 to 10With teacherMs OutHittingEnter returned form',
      'Oct 11 incident so farMr InHittingContinue entering',
      'Sep 1 to 2Ms DoneHitting2 incidents',
    ]);
    fireEvent.click(enter);
    fireEvent.click(screen.getByRole('button', { name: 'Continue entering' }));
    expect(onContinue.mock.calls).toEqual([[out], [entering]]);

    fireEvent.keyDown(screen.getByRole('button', { name: 'Add a teacher form' }), { key: 'Enter' });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Enter a form already filled out' }));
    expect(onEnterNew).toHaveBeenCalledTimes(1);
  });

  test('switched on, a session-list row still being entered opens with Enter; a finished one does not', async () => {
    const { entering } = await threeLogs();
    const onContinue = vi.fn();
    render(<IndirectDataRows studentId="st1" onContinue={onContinue} />);
    await screen.findByText('Indirect data');
    const row = (await screen.findByText(/Mr In/)).closest('li')!;
    expect(within(row).getByText('1 so far')).toBeTruthy();
    expect(within(row).getByText('Other form')).toBeTruthy();
    fireEvent.keyDown(row, { key: 'Enter' });
    const finished = screen.getByText(/Ms Done/).closest('li')!;
    fireEvent.click(finished);
    await waitFor(() => expect(onContinue.mock.calls).toEqual([[entering]]));
  });
});
});
