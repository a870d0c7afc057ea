// The CSV of several sessions with the teacher logs in view: what is written
// (through the real save path over a stand-in desktop shell) and what the
// user is told when parts or everything could not be read.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell } from '../../ipc/testing/fakeShell';
import type { Row } from '../../data/runtime';
import { fixtureEntries, fixtureLog } from '../interviews/teacherLogResults.fixture';

async function loadExport() {
  vi.resetModules();
  return import('./sessionsCsvExport');
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

const SESSION_SECTION = 'Session,"Oct 8"\nBehavior,"Elopement"\n';
// User text that a spreadsheet would run: each must reach the file behind an apostrophe.
const hostile: Row = { ...fixtureLog, id: 'log-x', sourceForm: 'other', authorName: '=HYPERLINK("http://x")', authorRole: '', formSnapshot: null };
const hostileEntries: Row[] = [
  {
    id: 'h-1',
    incidentDate: '2025-10-07',
    incidentTime: '09:00',
    setting: '',
    settingNote: '+1 in the hall',
    antecedentCategories: [],
    antecedentNote: '-took the pencil',
    behaviorIds: [],
    behavior: '',
    severity: null,
    consequenceCategories: [],
    consequenceNote: '@office',
  },
];

function shellSaving() {
  const written: Uint8Array[] = [];
  const shell = installFakeShell((command, args) => {
    if (command === 'plugin:dialog|save') return `/tmp/${(args as { defaultPath: string }).defaultPath}`;
    if (command === 'save_export_file') written.push(args as Uint8Array);
    return null;
  });
  return { shell, text: () => new TextDecoder('utf-8', { ignoreBOM: true }).decode(written[0]) };
}

describe('the file', () => {
  test('sessions first, then one section per log with incidents; user text is kept from running as a formula', async () => {
    const { shell, text } = shellSaving();
    const { exportSessionsCsv } = await loadExport();
    const entries: Record<string, Row[]> = { 'log-1': fixtureEntries.slice(0, 1), 'log-x': hostileEntries, 'log-empty': [] };
    const message = await exportSessionsCsv({
      sessionSections: [SESSION_SECTION],
      logs: [
        { log: fixtureLog, studentName: 'Avery Stone' },
        { log: { ...fixtureLog, id: 'log-empty' }, studentName: 'Avery Stone' },
        { log: hostile, studentName: '-Avery' },
      ],
      listEntriesForSession: async (id) => entries[id],
      filename: 'Avery_Stone_sessions',
    });
    expect(message).toBe('CSV exported');
    expect(shell.calls[0].args).toMatchObject({ defaultPath: 'Avery_Stone_sessions.csv' });
    expect(text()).toBe(
      [
        '\uFEFFSession,"Oct 8"',
        'Behavior,"Elopement"',
        '',
        '',
        'Indirect ABC Log,"corvane-form"',
        'Student,"Avery Stone"',
        'Reported by,"Ms Rivera"',
        '',
        'Date,Time,Setting,Antecedent,Behavior,Severity,Consequence',
        '"2025-10-07","13:15","Whole group; Math","Given a task, direction or question","Elopement;   Ran to the door  ","","Demand lowered"',
        '',
        '',
        'Indirect ABC Log,"other"',
        `Student,"'-Avery"`,
        `Reported by,"'=HYPERLINK(""http://x"")"`,
        '',
        'Date,Time,Setting,Antecedent,Behavior,Severity,Consequence',
        `"2025-10-07","09:00","'+1 in the hall","'-took the pencil","","Not rated","'@office"`,
        '',
      ].join('\n'),
    );
  });
});

describe('what the user is told', () => {
  const failing = async (id: string): Promise<Row[]> => {
    if (id === 'log-1') throw new Error('locked');
    return hostileEntries;
  };

  test.each([
    ['a log that cannot be read is left out and named', [SESSION_SECTION], failing, 'CSV exported with 1 indirect log omitted: Avery Stone · Ms Rivera · 2025-10-06. Try the export again.', true],
    ['only logs, all unreadable', [], async () => Promise.reject(new Error('locked')), "Export failed. The indirect logs couldn't be read. Try again.", false],
    ['no session could be prepared', [null], async () => [], 'Export failed. None of the selected observations could be prepared for export.', false],
    ['nothing has data', [''], async () => [], 'Nothing to export. The selected items have no exportable data.', false],
  ] as const)('%s', async (_name, sessionSections, listEntriesForSession, message, saved) => {
    const { shell } = shellSaving();
    const { exportSessionsCsv } = await loadExport();
    const result = await exportSessionsCsv({ sessionSections, logs: [{ log: fixtureLog, studentName: 'Avery Stone' }], listEntriesForSession, filename: 'f' });
    expect(result).toBe(message);
    expect(shell.calls.some((c) => c.command === 'save_export_file')).toBe(saved);
  });

  test('a cancelled save says nothing; a failed write says why', async () => {
    installFakeShell(() => null);
    const { exportSessionsCsv } = await loadExport();
    const request = { sessionSections: [SESSION_SECTION], logs: [], listEntriesForSession: async () => [], filename: 'f' };
    expect(await exportSessionsCsv(request)).toBeNull();
    expect(await exportSessionsCsv(request, async () => ({ cancelled: false, error: 'Could not write the file.' }))).toBe('Could not write the file.');
    expect(await exportSessionsCsv(request, async () => Promise.reject(new Error('boom')))).toBe('Export failed. Try again.');
  });
});
