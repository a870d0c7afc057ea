// How the backups screen words counts, ages, sizes and times. Pure functions,
// so the screen and its tests read the same rules.

/** "1 student", "0 sessions": the number and the word, plural unless exactly 1. */
export function formatCount(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

/** "just now", "5 minutes ago", "1 day ago"; "never" when there is no time. */
export function formatAgo(unixSeconds: number | null | undefined, nowMs: number = Date.now()): string {
  if (unixSeconds === null || unixSeconds === undefined) return 'never';
  const seconds = Math.max(0, Math.floor(nowMs / 1000 - unixSeconds));
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${formatCount(Math.floor(seconds / 60), 'minute')} ago`;
  if (seconds < 86400) return `${formatCount(Math.floor(seconds / 3600), 'hour')} ago`;
  return `${formatCount(Math.floor(seconds / 86400), 'day')} ago`;
}

const STALE_AFTER_SECONDS = 172800;

/** No daily backup yet, or the last one is more than two days old. */
export function isBackupStale(lastDailyUnix: number | null | undefined, nowMs: number = Date.now()): boolean {
  if (lastDailyUnix === null || lastDailyUnix === undefined) return true;
  return nowMs / 1000 - lastDailyUnix > STALE_AFTER_SECONDS;
}

const GB = 1073741824;
const MB = 1048576;

export function formatBackupSize(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes > 0 && bytes < MB) return 'under 1 MB';
  return `${Math.round(bytes / MB)} MB`;
}

const STAMP = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/;

/** A snapshot stamp such as 20260102T030405Z as that UTC time; null when it is not one. */
export function parseSnapshotStamp(stamp: string): Date | null {
  const parts = STAMP.exec(stamp);
  if (!parts) return null;
  const [year, month, day, hour, minute, second] = parts.slice(1).map(Number);
  const date = new Date(Date.UTC(year, month - 1, day, hour, minute, second));
  // Date.UTC rolls 31 February over into March; such a stamp is no date.
  const same =
    date.getUTCFullYear() === year &&
    date.getUTCMonth() === month - 1 &&
    date.getUTCDate() === day &&
    date.getUTCHours() === hour &&
    date.getUTCMinutes() === minute &&
    date.getUTCSeconds() === second;
  return same ? date : null;
}

/** The snapshot's time in the local form, or the raw stamp when it does not parse. */
export function formatSnapshotTime(stamp: string): string {
  const date = parseSnapshotStamp(stamp);
  return date ? date.toLocaleString() : stamp;
}

export type SnapshotClass = 'daily' | 'manual' | 'preMigration' | 'preRestore';

export const SNAPSHOT_CLASS_LABELS: Record<SnapshotClass, string> = {
  daily: 'Daily',
  manual: 'Manual',
  preMigration: 'Before update',
  preRestore: 'Before restore',
};

const TABLE_LABELS: Record<string, string> = {
  students: 'students',
  sessions: 'sessions',
  portraits: 'student portraits',
  interviews: 'interviews',
  rooms: 'rooms',
  settings: 'settings',
};

export function affectedTableLabel(table: string): string {
  return Object.prototype.hasOwnProperty.call(TABLE_LABELS, table) ? TABLE_LABELS[table] : table;
}

/** Unix seconds as local date and time. */
export function formatLocalDateTime(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleString();
}

/** Unix seconds as a short US English date: Jan 5, 2025. */
export function formatShortDate(unixSeconds: number): string {
  return new Date(unixSeconds * 1000).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

/** The text of a failure: a text as it is, an error's message, anything else as text. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  const message = (failure as { message?: unknown } | null)?.message;
  if (typeof message === 'string') return message;
  return String(failure);
}

/**
 * The folder part of a path: the text before the last "/" or "\". Empty when
 * there is no separator or it is the first character; a drive folder such as
 * C: keeps its separator (C:\).
 */
export function parentDirectory(path: string): string {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (at <= 0) return '';
  const folder = path.slice(0, at);
  return /^[A-Za-z]:$/.test(folder) ? path.slice(0, at + 1) : folder;
}

/** corvane-backup-YYYYMMDD-HHMMSS.db in UTC. */
export function defaultBackupFileName(now: Date = new Date()): string {
  const stamp = now.toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
  return `corvane-backup-${stamp}.db`;
}

/** Unicode code points, not UTF-16 units: a passphrase's length as the native side counts it. */
export function codePointLength(text: string): number {
  return Array.from(text).length;
}

export interface MigrationAlertCounts {
  studentsBefore: number;
  studentsAfter: number;
  sessionsBefore: number;
  sessionsAfter: number;
  atUnix: number;
  affectedTable?: string | null;
}

/** Before-and-after counts mean something only when all are known and no other table was hit. */
export function alertShowsCounts(alert: MigrationAlertCounts): boolean {
  const known = [alert.studentsBefore, alert.studentsAfter, alert.sessionsBefore, alert.sessionsAfter].every((n) => n >= 0);
  const table = alert.affectedTable ?? null;
  return known && (table === null || table === 'students' || table === 'sessions');
}

/** The hint of the screen's notice about a data upgrade that lost records. */
export function migrationAlertHint(alert: MigrationAlertCounts): string {
  let hint = `Corvane found missing data after the update on ${formatShortDate(alert.atUnix)}.`;
  if (alert.affectedTable) hint += ` Affected records: ${affectedTableLabel(alert.affectedTable)}.`;
  if (alertShowsCounts(alert)) {
    hint +=
      ` Before the update: ${formatCount(alert.studentsBefore, 'student')} and ${formatCount(alert.sessionsBefore, 'session')}.` +
      ` After the update: ${formatCount(alert.studentsAfter, 'student')} and ${formatCount(alert.sessionsAfter, 'session')}.`;
  }
  return (
    hint +
    ' Corvane will refuse a restore if it would run the same upgrade and risk losing records again. Contact support for help checking available backups and recovering your records.'
  );
}
