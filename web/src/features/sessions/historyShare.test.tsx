// Sharing from a student's session list: the toolbar's export menu shares all
// active sessions, the selection toolbar only the ticked ones.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import type { SessionRecord } from '../../data/records/session';
import { openJson } from '../sharing/sealed';
import { SessionHistory } from './SessionHistory';

const saved: { blob: Blob; filename: string }[] = [];
vi.mock('../../shared/exportSaving', () => ({
  saveExport: vi.fn(async (request: { blob: Blob; filename: string }) => {
    saved.push(request);
    return { cancelled: false, filePath: `/tmp/${request.filename}.corvane` };
  }),
}));

afterEach(cleanup);

const session = (id: string, date: string, extra: Record<string, unknown> = {}) =>
  ({ id, studentId: 'st', studentName: 'Ana Ruiz', date, method: 'PARTIAL_INTERVAL', behaviors: [{ name: 'Off task' }], data: [[true]], intervalSec: 10, ...extra }) as SessionRecord;
const ACTIVE = [session('a', '2026-03-10T09:00:00'), session('b', '2026-03-02T09:00:00')];
const ARCHIVED = [session('c', '2026-01-02T09:00:00', { archivedAt: '2026-01-03 09:00:00' })];

async function exportWith(password: string) {
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: password } });
  fireEvent.change(screen.getByLabelText('Confirm Password'), { target: { value: password } });
  fireEvent.click(screen.getByRole('button', { name: 'Export' }));
  const count = saved.length;
  await waitFor(() => expect(saved.length).toBe(count + 1));
  return (await openJson(await saved[count].blob.text(), password)) as { _format: string; date?: string; sessions?: { date: string }[] };
}

test('the list shares its active sessions; a selection shares only what is ticked', async () => {
  render(
    <ToastHost>
      <SessionHistory sessions={ACTIVE} archived={ARCHIVED} onOpen={() => {}} onChanged={() => {}} studentName="Ana Ruiz" />
    </ToastHost>,
  );
  fireEvent.pointerDown(screen.getByRole('button', { name: 'Export ▾' }), { button: 0, pointerType: 'mouse', ctrlKey: false });
  const menu = await screen.findByRole('menu');
  expect([...menu.children].map((item) => (item.getAttribute('role') === 'separator' ? '—' : item.textContent))[0]).toBe('Document…');
  expect(within(menu).getAllByRole('separator')).toHaveLength(1);
  fireEvent.click(await screen.findByRole('menuitem', { name: 'Share' }));
  expect(await screen.findByRole('heading', { name: 'Share Sessions' })).toBeTruthy();
  const all = await exportWith('password one');
  expect(all._format).toBe('corvane-bulk');
  expect(all.sessions?.map((s) => s.date)).toEqual(ACTIVE.map((s) => s.date));
  expect(saved[0].filename).toMatch(/^Ana_Ruiz_/);

  await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  fireEvent.click(screen.getByRole('checkbox', { name: /Select session of .*Mar 2/ }));
  expect(screen.getByText('1 selected')).toBeTruthy();
  fireEvent.click(screen.getByRole('button', { name: 'Share' }));
  expect(await screen.findByRole('heading', { name: 'Share Session' })).toBeTruthy();
  const one = await exportWith('password two');
  expect(one).toMatchObject({ _format: 'corvane-session', date: ACTIVE[1].date });
  // Saved: the selection is cleared.
  await waitFor(() => expect(screen.queryByText('1 selected')).toBeNull());
});
