// Filing the sessions of a session file. The import is all or nothing: every
// session is read and checked before the first write, and when a write fails
// the sessions and students written so far are removed again. Sessions that an
// earlier import of the same file already filed are not filed twice.
import { isObject, isText, type SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import type { Storage } from '../../data/storage';
import { openJson, sha256Hex } from './sealed';
import {
  DEMO_IMPORT_REFUSED,
  FILE_TOO_LARGE,
  MAX_FILE_BYTES,
  messageOf,
  NO_FILE,
  payloadEnvelopes,
  readSessionEnvelope,
  SharingError,
} from './sessionFile';

const IMPORTED_STUDENT = 'Imported Student';
/** Which stored session each imported envelope became, so a second import of the file files nothing twice. */
export const IMPORT_LEDGER_KEY = 'sessionFileImports';

export type ImportStorage = Pick<Storage, 'students' | 'sessions' | 'get' | 'set'>;

export interface ImportResult {
  /** Sessions filed by this import. */
  imported: number;
  /** Sessions of the file that an earlier import had already filed. */
  alreadyPresent: number;
  /** An imported session shares its agreement code with another stored session. */
  matchingObservation: boolean;
}

interface LedgerEntry {
  fingerprint: string;
  sessionId: string;
}

/** Key order does not change what an envelope says, so the fingerprint ignores it. */
function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (isObject(value)) {
    const keys = Object.keys(value).filter((key) => value[key] !== undefined).sort();
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonicalJson(value[key])}`).join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

async function readLedger(storage: ImportStorage): Promise<LedgerEntry[]> {
  const value = await storage.get<unknown>(IMPORT_LEDGER_KEY);
  const list = isText(value) ? safeParse(value) : value;
  return Array.isArray(list) ? list.filter((e): e is LedgerEntry => isObject(e) && isText(e.fingerprint) && isText(e.sessionId)) : [];
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function schemaIssues(error: { issues: { path: PropertyKey[]; message: string }[] }): string {
  return error.issues
    .slice(0, 3)
    .map((issue) => (issue.path.length ? `${issue.path.map(String).join('.')}: ${issue.message}` : issue.message))
    .join('; ');
}

export interface ImportFile {
  size: number;
  text(): Promise<string>;
}

/**
 * Opens `file` with `password` and files its sessions. Failures throw; the
 * dialog shows them through `importFailureText`.
 */
export async function importSessionFile(
  file: ImportFile | null | undefined,
  password: string,
  deps: { storage: ImportStorage; isDemo: boolean; agreementEnabled?: boolean },
): Promise<ImportResult> {
  if (deps.isDemo) throw new SharingError(DEMO_IMPORT_REFUSED);
  if (!file) throw new SharingError(NO_FILE);
  if (file.size > MAX_FILE_BYTES) throw new SharingError(FILE_TOO_LARGE);

  const envelopes = payloadEnvelopes(await openJson(await file.text(), password));
  const sessions = envelopes.map(readSessionEnvelope);
  const { SessionRecordSchema } = await import('../../data/records/sessionRawData');
  sessions.forEach((session, index) => {
    const probe = { ...session, id: 'incoming', studentId: 'incoming', studentName: isText(session.studentName) ? session.studentName : IMPORTED_STUDENT };
    const checked = SessionRecordSchema.safeParse(probe);
    if (!checked.success) {
      throw new SharingError(`session ${index + 1} of the file is not a valid session (${schemaIssues(checked.error)})`);
    }
  });
  const fingerprints = await Promise.all(envelopes.map((envelope) => sha256Hex(canonicalJson(envelope))));

  const { storage } = deps;
  const ledger = await readLedger(storage);
  const storedIds = new Set((await storage.sessions.list({ includeArchived: true })).map((s) => s.id));
  const liveLedger = ledger.filter((entry) => storedIds.has(entry.sessionId));
  // An envelope that appears k times in a file is filed k times, once.
  const alreadyFiled = new Map<string, number>();
  for (const entry of liveLedger) alreadyFiled.set(entry.fingerprint, (alreadyFiled.get(entry.fingerprint) ?? 0) + 1);

  const createdStudents: string[] = [];
  const savedSessions: { id: string; fingerprint: string; session: SessionRecord }[] = [];
  let alreadyPresent = 0;
  try {
    for (const [index, session] of sessions.entries()) {
      const fingerprint = fingerprints[index];
      const remaining = alreadyFiled.get(fingerprint) ?? 0;
      if (remaining > 0) {
        alreadyFiled.set(fingerprint, remaining - 1);
        alreadyPresent++;
        continue;
      }
      const name = isText(session.studentName) ? session.studentName : undefined;
      const studentId = await studentFor(storage, name, createdStudents);
      const record: SessionRecord = { ...session, studentId, studentName: name ?? IMPORTED_STUDENT };
      const id = await storage.sessions.save(record);
      savedSessions.push({ id, fingerprint, session: record });
    }
    if (savedSessions.length > 0) {
      const entries = savedSessions.map(({ id, fingerprint }) => ({ fingerprint, sessionId: id }));
      await storage.set(IMPORT_LEDGER_KEY, [...liveLedger, ...entries]);
    }
  } catch (error) {
    const leftOver = await rollBack(storage, savedSessions.map((s) => s.id), createdStudents);
    const cause = messageOf(error);
    throw new SharingError(
      leftOver.length === 0
        ? `${cause}. Nothing from the file was kept.`
        : `${cause}. Some imported records could not be removed again (${leftOver.join(', ')}); check the student list.`,
    );
  }

  return {
    imported: savedSessions.length,
    alreadyPresent,
    matchingObservation: deps.agreementEnabled ? await sharesCode(storage, savedSessions) : false,
  };
}

/** The first active student of that name, ignoring letter case; else a new one. */
async function studentFor(storage: ImportStorage, name: string | undefined, created: string[]): Promise<string> {
  if (name !== undefined) {
    const wanted = name.toLowerCase();
    const students = (await storage.students.list()) as Row[];
    const match = students.find((student) => isText(student.name) && student.name.toLowerCase() === wanted);
    if (match && isText(match.id)) return match.id;
  }
  const id = await storage.students.save({ name: name ?? IMPORTED_STUDENT });
  created.push(id);
  return id;
}

/** Removes what a failed import wrote; answers the records that could not be removed. */
async function rollBack(storage: ImportStorage, sessionIds: string[], studentIds: string[]): Promise<string[]> {
  const leftOver: string[] = [];
  for (const id of [...sessionIds].reverse()) {
    try {
      await storage.sessions.delete(id);
    } catch {
      leftOver.push(`session ${id}`);
    }
  }
  for (const id of [...studentIds].reverse()) {
    try {
      await storage.students.delete(id);
    } catch {
      leftOver.push(`student ${id}`);
    }
  }
  return leftOver;
}

async function sharesCode(storage: ImportStorage, saved: { id: string; session: SessionRecord }[]): Promise<boolean> {
  const codes = saved.filter((s) => isText(s.session.sessionCode) && s.session.sessionCode !== '');
  if (codes.length === 0) return false;
  const active = await storage.sessions.list();
  return codes.some(({ id, session }) => active.some((other) => other.id !== id && other.sessionCode === session.sessionCode));
}

const sessionsWord = (count: number) => `${count} ${count === 1 ? 'session' : 'sessions'}`;

/** The notice after an import; sessions a second import skipped are named, so a "0" never puzzles. */
export function importNotice(result: Pick<ImportResult, 'imported' | 'alreadyPresent'>): string {
  const { imported, alreadyPresent } = result;
  if (alreadyPresent === 0) return `${sessionsWord(imported)} imported`;
  if (imported === 0) {
    return alreadyPresent === 1 ? 'Nothing new: this session was imported before.' : `Nothing new: all ${alreadyPresent} sessions were imported before.`;
  }
  return `${sessionsWord(imported)} imported; ${alreadyPresent} imported before ${alreadyPresent === 1 ? 'was' : 'were'} skipped.`;
}
