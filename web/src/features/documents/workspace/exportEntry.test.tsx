// "CSV of all observations" as the session list starts it, over the in-memory
// backend: the student's teacher logs go into the file only while the Teacher
// Log switch is on, and logs that cannot be listed leave the sessions to be
// saved on their own, with a notice that says so. Only the save panel is a
// stand-in, which hands back the file it was given.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installHiddenFeatureKeys } from '../../../shared/hiddenFeatures';
import { ToastHost } from '../../../shared/toasts';
import type { SessionRecord } from '../../../data/records/session';
import { storage } from '../../../data/storage';
import { fixtureEntries, fixtureLog } from '../../interviews/teacherLogResults.fixture';
import { counted } from '../evaluation/evaluation.fixture';
import { useStudentExports } from './exportEntry';

const saved = vi.hoisted(() => [] as { format: string; text: Promise<string> }[]);
vi.mock('../../../shared/exportSaving', () => ({
  saveExport: async (request: { blob: Blob; format: string; filename: string }) => {
    saved.push({ format: request.format, text: request.blob.text() });
    return { cancelled: false, filePath: `/home/user/${request.filename}.${request.format}` };
  },
}));

const STUDENT = 'st-csv';
const SESSION = { ...counted('2025-10-08T10:00:00', 4, { behavior: 'Elopement', id: 'sess-csv' }), studentId: STUDENT, studentName: 'Riley Park' } as unknown as SessionRecord;
const LOG_ID = 'log-csv';

const flipTeacherLog = () => {
  const stop = installHiddenFeatureKeys(() => {});
  for (let i = 0; i < 5; i++) window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyL', ctrlKey: true, shiftKey: true }));
  stop();
};
let switchedOn = false;

beforeEach(async () => {
  saved.length = 0;
  await storage.students.save({ id: STUDENT, name: 'Riley Park' });
  await storage.sessions.save(SESSION);
  await storage.indirectAbc.createSession({ ...fixtureLog, id: LOG_ID, studentId: STUDENT });
  for (const entry of fixtureEntries) await storage.indirectAbc.createEntry({ ...entry, sessionId: LOG_ID });
});

afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await storage.sessions.delete(String(SESSION.id)).catch(() => {});
  await storage.indirectAbc.deleteSession(LOG_ID).catch(() => {});
  await storage.students.delete(STUDENT).catch(() => {});
});

afterAll(() => {
  if (switchedOn) flipTeacherLog();
});

async function exportAllObservations(): Promise<string> {
  const held: { current?: ReturnType<typeof useStudentExports> } = {};
  function Probe() {
    held.current = useStudentExports(STUDENT, 'Riley Park');
    return held.current.element;
  }
  render(
    <ToastHost>
      <Probe />
    </ToastHost>,
  );
  await act(() => held.current!.exportCsv([SESSION]));
  expect(saved.map((s) => s.format)).toEqual(['csv']);
  return saved[0].text;
}

describe('CSV of all observations', () => {
  test('with the Teacher Log switch off no log is read and none is in the file', async () => {
    const listed = vi.spyOn(storage.indirectAbc, 'listSessionsForStudent');
    const csv = await exportAllObservations();
    expect(csv).toContain('Elopement');
    expect(csv).not.toContain('Indirect ABC Log');
    expect(listed).not.toHaveBeenCalled();
    expect(await screen.findByText('CSV exported')).toBeTruthy();
  });

  test('with the switch on the log follows the sessions', async () => {
    flipTeacherLog();
    switchedOn = true;
    const csv = await exportAllObservations();
    expect(csv).toContain('Elopement');
    expect(csv).toContain('Indirect ABC Log,"corvane-form"');
    expect(csv).toContain('Reported by,"Ms Rivera"');
  });

  test('logs that cannot be listed leave the sessions to be saved alone, and the notice says the logs are missing', async () => {
    expect(switchedOn).toBe(true);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(storage.indirectAbc, 'listSessionsForStudent').mockRejectedValue(new Error('database is locked'));
    const csv = await exportAllObservations();
    expect(csv).toContain('Elopement');
    expect(csv).not.toContain('Indirect ABC Log');
    expect(await screen.findByText("CSV exported without the indirect logs: they couldn't be read. Try the export again.")).toBeTruthy();
  });
});
