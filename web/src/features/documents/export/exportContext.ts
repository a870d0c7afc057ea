// What an export needs besides the sessions themselves: the observer from the
// settings, each student's record, the operational definitions of the
// behaviours observed and, with agreement on, the other observers' sessions.
// Anything that cannot be read is noted and the export goes on without it.
import { IOA_ENABLED } from '../../../shared/buildFlags';
import { isObject, isText } from '../../../data/records/session';
import type { Row } from '../../../data/runtime';
import { loadAgreementCandidates } from '../../../domain/results/agreement';
import { buildSessionResultsList, type InterventionLike, type SessionResults } from '../../../domain/results/resultsRecord';

export interface ObserverProfile {
  observerName: string;
  observerCredentials: string;
  district: string;
  observerRole: string;
}

export interface ExportStudent {
  name: string;
  grade: string;
  school: string;
  teacher: string;
  /** A non-empty text, or null. */
  pronouns: string | null;
  interventions: InterventionLike[];
}

export interface OperationalDefinition {
  behaviorName: string;
  definition: string;
}

export interface ExportContext {
  observer: ObserverProfile;
  students: Map<string, ExportStudent>;
  /** Ids of students whose record could not be read. */
  studentsFailed: string[];
  operationalDefinitions: OperationalDefinition[];
  definitionsFailed: boolean;
  /** Sessions sharing an agreement code, by code (only with agreement on). */
  partners: Map<string, Row[]>;
  ioaEnabled: boolean;
  exportDate: Date;
}

/** What the frame of one student's document is filled from. */
export interface FrameContext {
  studentName: string;
  studentGrade: string;
  studentSchool: string;
  studentTeacher: string;
  district: string;
  observerName: string;
  observerCredentials: string;
  observerRole: string;
  reportDate: string;
}

/** A session prepared for a report: its results record with the write-up as document blocks. */
export type ReportSession = SessionResults;

export interface Omission {
  /** The stored session. */
  source: unknown;
  reason: string;
}

export interface PreparedSessions {
  sessions: ReportSession[];
  omissions: Omission[];
  context: ExportContext;
}

/** Where the context is read from; the app's storage by default, stand-ins in tests. */
export interface ExportSources {
  loadObserver: () => Promise<Partial<ObserverProfile> | null>;
  loadStudent: (id: string) => Promise<Row | null>;
  /** The student's effective definitions (the shared library with the student's own over it). */
  loadDefinitions: (studentId: string) => Promise<{ name: string; definition: string }[]>;
  /** Every stored session that shares an agreement code with one of these. */
  loadPartners: (sessions: readonly Row[]) => Promise<Row[]>;
  ioaEnabled: boolean;
  now: () => Date;
  /** The stored write-up of a session as document blocks (null when it has none). */
  writeUpBodyOf: (session: Row) => unknown;
}

const text = (value: unknown): string => (isText(value) ? value.trim() : '');

/** The app's own sources, loaded with the first export so the frame carries none of them. */
export async function defaultExportSources(): Promise<ExportSources> {
  const [{ storage }, { preferences }, { definitionLibrary }, model] = await Promise.all([
    import('../../../data/storage'),
    import('../../../data/preferences'),
    import('../../../domain/setup/behaviorDefinitions'),
    import('../model/writeUp'),
  ]);
  return {
    loadObserver: async () => {
      const settings = await preferences.loadSettings();
      return settings as unknown as Partial<ObserverProfile>;
    },
    loadStudent: (id) => storage.students.get(id) as Promise<Row | null>,
    loadDefinitions: async (studentId) => (await definitionLibrary.effective(studentId)).map((d) => ({ name: d.name, definition: d.definition })),
    loadPartners: (sessions) => loadAgreementCandidates(sessions, storage.sessions),
    ioaEnabled: IOA_ENABLED,
    now: () => new Date(),
    writeUpBodyOf: (session) => model.writeUpBodyOf(session),
  };
}

// A behaviour name as definitions are matched to it: without a trailing "(…)", case and repeated spaces ignored.
const behaviourKey = (name: string) =>
  name
    .replace(/\s*\([^()]*\)\s*$/, '')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();

function behaviourNames(session: Row): { name: string; definition: string }[] {
  const list = Array.isArray(session.behaviors) ? session.behaviors : [];
  return list
    .map((b) => (isText(b) ? { name: b, definition: '' } : isObject(b) ? { name: text(b.name), definition: text(b.definition) } : null))
    .filter((b): b is { name: string; definition: string } => b !== null && b.name !== '');
}

function studentOf(record: Row): ExportStudent {
  const pronouns = text(record.pronouns);
  return {
    name: text(record.name),
    grade: text(record.grade),
    school: text(record.school),
    teacher: text(record.teacher),
    pronouns: pronouns === '' ? null : pronouns,
    interventions: Array.isArray(record.interventions) ? (record.interventions.filter(isObject) as InterventionLike[]) : [],
  };
}

/** Reads everything the sessions' documents need besides the sessions; what fails is recorded, never thrown. */
export async function buildExportContext(sessions: readonly unknown[], sources: ExportSources): Promise<ExportContext> {
  const rows = sessions.filter(isObject);
  let observer: ObserverProfile = { observerName: '', observerCredentials: '', district: '', observerRole: '' };
  try {
    const stored = (await sources.loadObserver()) ?? {};
    observer = {
      observerName: text(stored.observerName),
      observerCredentials: text(stored.observerCredentials),
      district: text(stored.district),
      observerRole: text(stored.observerRole),
    };
  } catch (error) {
    console.warn('[export] observer settings load failed:', error);
  }

  const studentIds = [...new Set(rows.map((s) => text(s.studentId)).filter((id) => id !== ''))];
  const students = new Map<string, ExportStudent>();
  const studentsFailed: string[] = [];
  let definitionsFailed = false;
  const effective: { name: string; definition: string }[] = [];
  await Promise.all(
    studentIds.map(async (id) => {
      try {
        const record = await sources.loadStudent(id);
        if (!record) throw new Error(`Student ${id} not found`);
        students.set(id, studentOf(record));
      } catch (error) {
        console.warn('[export] student record load failed:', error);
        studentsFailed.push(id);
      }
      try {
        effective.push(...(await sources.loadDefinitions(id)));
      } catch (error) {
        console.warn('[export] operational definitions lookup failed:', error);
        definitionsFailed = true;
      }
    }),
  );

  const operationalDefinitions: OperationalDefinition[] = [];
  if (!definitionsFailed) {
    const seen = new Set<string>();
    const add = (behaviorName: string, definition: string) => {
      const key = `${behaviorName}\u0000${definition}`;
      if (definition === '' || seen.has(key)) return;
      seen.add(key);
      operationalDefinitions.push({ behaviorName, definition });
    };
    const library = new Map<string, string>();
    for (const d of effective) if (!library.has(behaviourKey(d.name)) && text(d.definition) !== '') library.set(behaviourKey(d.name), text(d.definition));
    for (const session of rows) {
      for (const behaviour of behaviourNames(session)) add(behaviour.name, behaviour.definition || library.get(behaviourKey(behaviour.name)) || '');
    }
  }

  const partners = new Map<string, Row[]>();
  if (sources.ioaEnabled) {
    try {
      for (const candidate of await sources.loadPartners(rows)) {
        const code = text(candidate.sessionCode);
        if (code === '') continue;
        partners.set(code, [...(partners.get(code) ?? []), candidate]);
      }
    } catch (error) {
      console.warn('[export] agreement partner lookup failed:', error);
    }
  }
  return { observer, students, studentsFailed, operationalDefinitions, definitionsFailed, partners, ioaEnabled: sources.ioaEnabled, exportDate: sources.now() };
}

const REPORT_DATE = new Intl.DateTimeFormat('en-US', { month: 'long', day: 'numeric', year: 'numeric' });

/** The frame of one student's document; `studentName` given wins over the student's record. */
export function frameContextFor(context: ExportContext, studentId: string | null | undefined, studentName?: string | null): FrameContext {
  const student = studentId ? context.students.get(studentId) : undefined;
  return {
    studentName: text(studentName) || student?.name || '',
    studentGrade: student?.grade ?? '',
    studentSchool: student?.school ?? '',
    studentTeacher: student?.teacher ?? '',
    district: context.observer.district,
    observerName: context.observer.observerName,
    observerCredentials: context.observer.observerCredentials,
    observerRole: context.observer.observerRole,
    reportDate: REPORT_DATE.format(context.exportDate),
  };
}

/**
 * Prepares every session for the report. One that cannot be prepared is left
 * out with its reason, and the rest go on.
 */
export function prepareReportSessions(sessions: readonly unknown[], context: ExportContext, writeUpBodyOf: ExportSources['writeUpBodyOf']): PreparedSessions {
  const candidates = context.ioaEnabled ? [...context.partners.values()].flat() : null;
  const prepared: ReportSession[] = [];
  const omissions: Omission[] = [];
  for (const stored of sessions) {
    const studentId = isObject(stored) ? text(stored.studentId) : '';
    const student = context.students.get(studentId);
    try {
      const list = buildSessionResultsList([stored], {
        context: {
          studentName: student?.name ?? null,
          interventions: student ? student.interventions : null,
          observer: context.observer.observerName || null,
        },
        agreementCandidates: candidates,
      });
      omissions.push(...list.omissions);
      for (const session of list.sessions) {
        const body = isObject(stored) ? writeUpBodyOf(stored) : null;
        prepared.push(body ? { ...session, writeUpBody: body } : session);
      }
    } catch (error) {
      // Beyond the sessions the results record itself refuses: a record that breaks the statistics or the write-up.
      const reason = error instanceof Error ? error.message : String(error);
      console.warn('[export] skipping unbuildable session:', reason);
      omissions.push({ source: stored, reason });
    }
  }
  return { sessions: prepared, omissions, context };
}
