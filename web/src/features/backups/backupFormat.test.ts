// @vitest-environment node
// The wording rules of the backups screen, case by case.
import { describe, expect, test } from 'vitest';
import {
  affectedTableLabel,
  alertShowsCounts,
  codePointLength,
  defaultBackupFileName,
  failureText,
  formatAgo,
  formatBackupSize,
  formatCount,
  isBackupStale,
  migrationAlertHint,
  parentDirectory,
  parseSnapshotStamp,
} from './backupFormat';

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const nowSeconds = NOW / 1000;

test.each([
  [1, 'student', '1 student'],
  [0, 'session', '0 sessions'],
  [2, 'backup', '2 backups'],
  [-1, 'student', '-1 students'],
])('formatCount(%d, %s) is %s', (count, word, expected) => {
  expect(formatCount(count, word)).toBe(expected);
});

test.each([
  [null, 'never'],
  [nowSeconds, 'just now'],
  [nowSeconds + 500, 'just now'],
  [nowSeconds - 59, 'just now'],
  [nowSeconds - 60, '1 minute ago'],
  [nowSeconds - 3599, '59 minutes ago'],
  [nowSeconds - 3600, '1 hour ago'],
  [nowSeconds - 86399, '23 hours ago'],
  [nowSeconds - 86400, '1 day ago'],
  [nowSeconds - 47 * 3600, '1 day ago'],
  [nowSeconds - 3 * 86400, '3 days ago'],
])('formatAgo(%s) is %s', (unix, expected) => {
  expect(formatAgo(unix, NOW)).toBe(expected);
});

test.each([
  [null, true],
  [nowSeconds - 3 * 86400, true],
  [nowSeconds - 172801, true],
  [nowSeconds - 172800, false],
  [nowSeconds - 47 * 3600, false],
  [nowSeconds, false],
])('isBackupStale(%s) is %s', (unix, expected) => {
  expect(isBackupStale(unix, NOW)).toBe(expected);
});

test.each([
  [0, '0 MB'],
  [1, 'under 1 MB'],
  [500, 'under 1 MB'],
  [1048575, 'under 1 MB'],
  [1048576, '1 MB'],
  [1572864, '2 MB'],
  [1073741823, '1024 MB'],
  [1073741824, '1.0 GB'],
  [3 * 1073741824, '3.0 GB'],
  [1.25 * 1073741824, '1.3 GB'],
])('formatBackupSize(%d) is %s', (bytes, expected) => {
  expect(formatBackupSize(bytes)).toBe(expected);
});

describe('parseSnapshotStamp', () => {
  test.each([
    ['20260102T030405Z', Date.UTC(2026, 0, 2, 3, 4, 5)],
    ['20240229T235959Z', Date.UTC(2024, 1, 29, 23, 59, 59)],
  ])('%s is that UTC time', (stamp, expected) => {
    expect(parseSnapshotStamp(stamp)?.getTime()).toBe(expected);
  });

  test.each([
    '20250229T000000Z', // no 29 February that year
    '20260231T000000Z',
    '20261301T000000Z',
    '20260102T240000Z',
    '20260102T036005Z',
    '20260102T030405',
    '20260102T030405Zx',
    ' 20260102T030405Z',
    '2026-01-02T03:04:05Z',
    '20260102t030405Z',
    '',
  ])('%s is no stamp', (stamp) => {
    expect(parseSnapshotStamp(stamp)).toBeNull();
  });
});

test.each([
  ['students', 'students'],
  ['portraits', 'student portraits'],
  ['rooms', 'rooms'],
  ['settings', 'settings'],
  ['interviews', 'interviews'],
  ['figures', 'figures'],
  ['constructor', 'constructor'],
])('affectedTableLabel(%s) is %s', (table, expected) => {
  expect(affectedTableLabel(table)).toBe(expected);
});

test.each([
  ['/home/ann/Backups/x.db', '/home/ann/Backups'],
  ['/x.db', ''],
  ['x.db', ''],
  ['C:\\x.db', 'C:\\'],
  ['C:\\Backups\\x.db', 'C:\\Backups'],
  ['D:/x.db', 'D:/'],
  ['/a/b\\c.db', '/a/b'],
  ['\\\\server\\share\\x.db', '\\\\server\\share'],
])('parentDirectory(%s) is %s', (path, expected) => {
  expect(parentDirectory(path)).toBe(expected);
});

test('the default backup name carries the UTC time', () => {
  expect(defaultBackupFileName(new Date(Date.UTC(2026, 6, 4, 9, 8, 7, 654)))).toBe('corvane-backup-20260704-090807.db');
});

test.each([
  ['abcdefghijkl', 12],
  ['ééééééééééé', 11],
  ['密码密码密码密码密码密码', 12],
  ['😀😀😀😀😀😀', 6],
])('codePointLength(%s) is %d', (text, expected) => {
  expect(codePointLength(text)).toBe(expected);
});

test.each([
  ['a text', 'a text'],
  [new Error('an error'), 'an error'],
  [{ code: 'Other', message: 'a command error' }, 'a command error'],
  [42, '42'],
  [null, 'null'],
])('failureText(%s)', (failure, expected) => {
  expect(failureText(failure)).toBe(expected);
});

describe('the migration alert hint', () => {
  const alert = { studentsBefore: 3, studentsAfter: 1, sessionsBefore: 1, sessionsAfter: 0, atUnix: Date.UTC(2025, 0, 5, 12) / 1000 };
  const tail =
    ' Corvane will refuse a restore if it would run the same upgrade and risk losing records again. Contact support for help checking available backups and recovering your records.';

  test.each([
    [
      { ...alert, affectedTable: null },
      'Corvane found missing data after the update on Jan 5, 2025. Before the update: 3 students and 1 session. After the update: 1 student and 0 sessions.',
    ],
    [
      { ...alert, affectedTable: 'students' },
      'Corvane found missing data after the update on Jan 5, 2025. Affected records: students. Before the update: 3 students and 1 session. After the update: 1 student and 0 sessions.',
    ],
    [{ ...alert, affectedTable: 'rooms' }, 'Corvane found missing data after the update on Jan 5, 2025. Affected records: rooms.'],
    [
      { ...alert, affectedTable: 'portraits' },
      'Corvane found missing data after the update on Jan 5, 2025. Affected records: student portraits.',
    ],
    [
      { ...alert, studentsAfter: -1, affectedTable: 'students' },
      'Corvane found missing data after the update on Jan 5, 2025. Affected records: students.',
    ],
  ])('%o', (given, expected) => {
    expect(migrationAlertHint(given)).toBe(expected + tail);
  });

  test('counts show only when all four are known and no other table was hit', () => {
    expect(alertShowsCounts({ ...alert })).toBe(true);
    expect(alertShowsCounts({ ...alert, affectedTable: 'sessions' })).toBe(true);
    expect(alertShowsCounts({ ...alert, sessionsBefore: -1 })).toBe(false);
    expect(alertShowsCounts({ ...alert, affectedTable: 'settings' })).toBe(false);
  });
});
