// "Share" on a session's results screen: the file holds the session as the
// screen shows it, without its student record, teacher or source.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import type { SessionRecord } from '../../data/records/session';
import { openJson } from '../sharing/sealed';
import ResultsView from './ResultsView';

const saved: { blob: Blob; format: string; filename: string }[] = [];
vi.mock('../../shared/exportSaving', () => ({
  saveExport: vi.fn(async (request: { blob: Blob; format: string; filename: string }) => {
    saved.push(request);
    return { cancelled: false, filePath: `/tmp/${request.filename}.corvane` };
  }),
}));

afterEach(cleanup);

test('shares the session shown, without whose record it is here', async () => {
  const session = {
    id: 's1', studentId: 'st-9', teacher: 'Ms Park', source: 'desktop', studentName: 'Sam Lee', date: '2026-03-04T09:05:00',
    method: 'PARTIAL_INTERVAL', behaviors: [{ name: 'Off task' }], data: [[true], [false]], intervalSec: 10, observationDuration: 20, phase: 'B',
  } as SessionRecord;
  render(<ResultsView session={session} sessionId="s1" saveError={false} onBack={() => {}} />);
  fireEvent.pointerDown(screen.getByRole('button', { name: 'Export ▾' }), { button: 0, pointerType: 'mouse', ctrlKey: false });
  // The menu: the document, the two data files, a separator, then sharing.
  const menu = await screen.findByRole('menu');
  expect([...menu.children].map((item) => (item.getAttribute('role') === 'separator' ? '—' : item.textContent))).toEqual(['Document…', 'CSV', 'Excel', '—', 'Share']);
  fireEvent.click(await screen.findByRole('menuitem', { name: 'Share' }));
  expect(await screen.findByRole('heading', { name: 'Share Session' })).toBeTruthy();
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'long enough' } });
  fireEvent.change(screen.getByLabelText('Confirm Password'), { target: { value: 'long enough' } });
  fireEvent.click(screen.getByRole('button', { name: 'Export' }));
  await waitFor(() => expect(saved).toHaveLength(1));
  expect(saved[0].filename).toMatch(/^Sam_Lee_\d{4}-\d{2}-\d{2}$/);
  const payload = (await openJson(await saved[0].blob.text(), 'long enough')) as Record<string, unknown>;
  expect(payload).toMatchObject({ _format: 'corvane-session', studentName: 'Sam Lee', phase: 'B', data: [[true], [false]] });
  for (const member of ['id', 'studentId', 'teacher', 'source']) expect(payload).not.toHaveProperty(member);
});
