// The fictional caseload that demo mode shows, written through whatever
// storage facade it is given. Demo mode hands it a facade bound to the demo
// database for the whole operation, so a seeding or clearing can never reach
// live records whatever the page-wide flag says while it runs.
import { BUILT_IN_COUNTERS, type ClassroomCounter } from '../classroom';
import { TEACHER_FORM_SET, catalogTag } from '../../domain/abc/catalogue';
import { DEFAULT_FORM_SETTINGS, type TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';
import type { SessionRecord } from '../../data/records/session';
import { generateUUID, type Row } from '../../data/runtime';
import type { Storage } from '../../data/storage';
import {
  CASE_SESSIONS,
  CASE_STUDENTS,
  CLASSROOM_CONTEXT,
  CLASSROOM_NOTES,
  ESCAPE_ABC_FIRST,
  ESCAPE_ABC_NOTES,
  ESCAPE_ABC_SECOND,
  ESCAPE_BEHAVIORS,
  ESCAPE_INTERVAL_NOTES,
  ESCAPE_INTERVAL_PATTERN,
  ESCAPE_NARRATIVE,
  ESCAPE_STUDENT,
  ESCAPE_WRITE_UP,
  LEO_BUILT,
  PLAN_RATIONALES,
  ROOM,
  TEACHER_LOG_ENTRIES,
  momentarySession,
  type CaseSession,
  type CaseStudent,
  type EscapeAbc,
  type Note,
  type Span,
} from './demoFixtures';

export const DEMO_DATA_VERSION = 64;

export const DEMO_ROOM_ID = 'demo-room-14';
export const DEMO_CLASSROOM_ID = 'demo-classroom-1';
export const DEMO_ESCAPE_ABC_IDS = ['demo-escape-abc-1', 'demo-escape-abc-2'] as const;
export const DEMO_TEACHER_LOG_IDS = { finished: 'demo-teacher-log-finished', out: 'demo-teacher-log-out' } as const;

export interface SeedOptions {
  clear?: boolean;
  /** New ids for the records that otherwise keep fixed ones, so the set can go into one database twice. */
  freshSessionIds?: boolean;
}

export type SeededIds = { heroEscapeId: string } & Record<CaseStudent['key'], string>;

const SEED = { seed: true } as const;

// ------------------------------------------------------------------ time

const pad = (n: number) => String(n).padStart(2, '0');
const dayText = (at: Date) => `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;

/** A fixed local date and time of the fixtures. */
function localAt(date: string, hour: number, minute: number, second = 0): Date {
  const [y, m, d] = date.split('-').map(Number);
  return new Date(y, m - 1, d, hour, minute, second);
}

/** The anchor's calendar day moved by `days`, at h:m local time. */
function dayFrom(anchor: Date, days: number, hour = 0, minute = 0): Date {
  return new Date(anchor.getFullYear(), anchor.getMonth(), anchor.getDate() + days, hour, minute);
}

const shiftDate = (date: string, days: number) => dayText(dayFrom(localAt(date, 0, 0), days));
const plus = (t0: Date, seconds: number) => t0.getTime() + seconds * 1000;
const isoPlus = (t0: Date, seconds: number) => new Date(plus(t0, seconds)).toISOString();

// ------------------------------------------------------------------ session parts

function activityLog(t0: Date, spans: readonly Span[]): Row[] {
  return spans.map((s) => ({
    ...s,
    startedAt: isoPlus(t0, s.startElapsed),
    ...(s.endElapsed !== null ? { endedAt: isoPlus(t0, s.endElapsed) } : {}),
  }));
}

/** Notes as log entries; `intervalOf` places a note's second in the session's intervals. */
function logEntries(t0: Date, notes: readonly Note[], length: number, intervalOf: (elapsed: number) => number): Row[] {
  return notes.map((note, i) => {
    // A note without its own time is spread evenly over the session.
    const elapsed = note.elapsed ?? Math.round(((i + 0.5) / notes.length) * length);
    return { text: note.text, tags: [...note.tags], interval: intervalOf(elapsed), elapsed, timestamp: plus(t0, elapsed) };
  });
}

const stats = (session: Row) => ({
  totalIntervals: session.intervalCount ?? 0,
  abcEntries: (session.abcEntries as unknown[]).length,
  narrativeEntries: (session.narrativeEntries as unknown[]).length,
  durationEntries: (session.durationEntries as unknown[]).length,
  latencyEntries: (session.latencyEntries as unknown[]).length,
});

interface SessionFrame {
  id: string;
  student: { id: string; name: string };
  t0: Date;
  method: string;
  behaviors: readonly { name: string; definition: string }[];
  duration: number;
  observationDuration: number;
  intervalSec: number | null;
  intervalCount: number | null;
  phase: string;
  context: string;
  sessionNotes: string;
  peerEnabled: boolean;
  peerEveryN: number | null;
}

/** A session with every entry list present, the given ones filled in. */
function session(frame: SessionFrame, content: Row): SessionRecord {
  const record: Row = {
    id: frame.id,
    studentId: frame.student.id,
    studentName: frame.student.name,
    date: frame.t0.toISOString(),
    method: frame.method,
    behaviors: frame.behaviors.map((b) => ({ ...b })),
    duration: frame.duration,
    observationDuration: frame.observationDuration,
    intervalSec: frame.intervalSec,
    intervalCount: frame.intervalCount,
    phase: frame.phase,
    context: frame.context,
    sessionNotes: frame.sessionNotes,
    peerEnabled: frame.peerEnabled,
    peerEveryN: frame.peerEveryN,
    data: [],
    peerData: null,
    frequencyEvents: null,
    abcEntries: [],
    narrativeEntries: [],
    durationEntries: [],
    latencyEntries: [],
    logEntries: [],
    activityLog: [],
    ...content,
  };
  record.summaryData = stats(record);
  return record as SessionRecord;
}

// ------------------------------------------------------------------ the escape case

let narrativeCounter = 0;

function escapeAbcSession(id: string, student: SessionFrame['student'], date: string, entries: readonly EscapeAbc[], notes: readonly Note[], spans: Span[]): SessionRecord {
  const t0 = localAt(date, 9, 0);
  const length = 1800;
  const abcEntries = entries.map((entry) => {
    const [h, m, s] = entry.at.split(':').map(Number);
    const at = localAt(date, h, m, s);
    const { at: _clock, ...rest } = entry;
    return {
      ...rest,
      id: generateUUID(),
      antecedent: { ...entry.antecedent, tags: [...entry.antecedent.tags] },
      consequence: { ...entry.consequence, tags: [...entry.consequence.tags] },
      behaviors: [...entry.behaviors],
      timestamp: at.toISOString(),
      elapsed: Math.max(0, Math.floor((at.getTime() - t0.getTime()) / 1000)),
    };
  });
  const n = abcEntries.length;
  return session(
    { ...escapeFrame(id, student, t0, 'ABC', length), intervalCount: n },
    {
      abcEntries,
      activityLog: activityLog(t0, spans),
      logEntries: logEntries(t0, notes, length, (elapsed) => Math.min(Math.floor((elapsed / length) * n), n - 1)),
    },
  );
}

function escapeFrame(id: string, student: SessionFrame['student'], t0: Date, method: string, length: number): SessionFrame {
  return {
    id,
    student,
    t0,
    method,
    behaviors: ESCAPE_BEHAVIORS,
    duration: length,
    observationDuration: length,
    intervalSec: null,
    intervalCount: null,
    phase: 'Baseline',
    context: method === 'ANECDOTAL' ? 'Morning arrival' : 'Reading',
    sessionNotes: method === 'ABC' ? 'Reading block: whole-class directions, a written response on his own, then a small reading group.' : '',
    peerEnabled: false,
    peerEveryN: null,
  };
}

function escapeIntervalSession(student: SessionFrame['student']): SessionRecord {
  const t0 = localAt('2025-10-10', 9, 0);
  const length = 900;
  const n = ESCAPE_INTERVAL_PATTERN.length;
  const notes = ESCAPE_INTERVAL_NOTES.map((text) => ({ text, tags: [] }));
  return session(
    { ...escapeFrame(generateUUID(), student, t0, 'PARTIAL_INTERVAL', length), intervalSec: 15, intervalCount: n, sessionNotes: 'Baseline probe during independent reading.' },
    {
      data: [...ESCAPE_INTERVAL_PATTERN].map((c) => [c !== '.', c === 'S']),
      activityLog: activityLog(t0, [
        { activity: 'large-group', text: null, startElapsed: 0, endElapsed: 300 },
        { activity: 'independent', text: null, startElapsed: 300, endElapsed: 600 },
        { activity: 'small-group', text: null, startElapsed: 600, endElapsed: 900 },
      ]),
      logEntries: logEntries(t0, notes, length, (elapsed) => Math.min(Math.floor((elapsed / length) * n), n - 1)),
    },
  );
}

function escapeNarrativeSession(student: SessionFrame['student']): SessionRecord {
  const t0 = localAt('2025-10-06', 10, 0);
  const narrativeEntries = ESCAPE_NARRATIVE.map(({ elapsed, text }) => ({
    id: `demo-narr-${++narrativeCounter}`,
    text,
    elapsed,
    timestamp: plus(t0, elapsed),
  }));
  return session(
    { ...escapeFrame(generateUUID(), student, t0, 'ANECDOTAL', 1200), behaviors: [], intervalCount: narrativeEntries.length, sessionNotes: 'Running record of the morning routine.' },
    { narrativeEntries },
  );
}

function writeUpOf(paragraphs: readonly string[]): Row {
  const doc = { type: 'doc', content: paragraphs.map((text) => ({ type: 'paragraph', content: [{ type: 'text', text }] })) };
  return {
    writeUpDraft: JSON.stringify(doc),
    writeUpPlainText: paragraphs.join('\n\n'),
    writeUpStatus: 'draft',
    writeUpTemplateId: 'classroom-observation',
    writeUpUpdatedAt: localAt('2025-10-15', 15, 30).toISOString(),
  };
}

async function writeEscapeCase(storage: Storage, ids: { abc: readonly [string, string] }): Promise<string> {
  const id = await storage.students.save({ ...ESCAPE_STUDENT });
  const student = { id, name: ESCAPE_STUDENT.name };
  await storage.students.addIntervention(id, { phase: 'Baseline', startDate: '2025-10-01', endDate: null, notes: 'No intervention in place.', context: '' });

  const first = escapeAbcSession(ids.abc[0], student, '2025-10-15', ESCAPE_ABC_FIRST, ESCAPE_ABC_NOTES[0], [
    { activity: 'large-group', text: null, startElapsed: 0, endElapsed: 360 },
    { activity: 'independent', text: null, startElapsed: 360, endElapsed: 1200 },
    { activity: 'small-group', text: null, startElapsed: 1200, endElapsed: 1800 },
  ]);
  const second = escapeAbcSession(ids.abc[1], student, '2025-10-20', ESCAPE_ABC_SECOND, ESCAPE_ABC_NOTES[1], [
    { activity: 'large-group', text: null, startElapsed: 0, endElapsed: 480 },
    { activity: 'independent', text: null, startElapsed: 480, endElapsed: 1200 },
    { activity: 'small-group', text: null, startElapsed: 1200, endElapsed: 1800 },
  ]);
  const interval = escapeIntervalSession(student);
  const narrative = escapeNarrativeSession(student);
  for (const record of [first, second, interval, narrative]) await storage.sessions.save(record, SEED);

  await storage.sessions.update(first.id!, writeUpOf(ESCAPE_WRITE_UP));
  await storage.sessions.update(interval.id!, { writeUpTitle: JSON.stringify({ mode: 'custom', text: 'Baseline probe, reading' }) });
  return id;
}

// ------------------------------------------------------------------ the case students

function caseSession(fixture: CaseSession, student: SessionFrame['student']): SessionRecord {
  const t0 = localAt(fixture.date, fixture.hour, fixture.minute);
  const intervalOf = (elapsed: number) =>
    fixture.intervalSec && fixture.intervalCount ? Math.min(Math.floor(elapsed / fixture.intervalSec), fixture.intervalCount - 1) : 0;
  const name = (index: number) => fixture.behaviors[index]?.name ?? '';
  const content: Row = {
    activityLog: activityLog(t0, fixture.activities),
    logEntries: logEntries(t0, fixture.notes, fixture.duration, intervalOf),
  };
  if (fixture.data) content.data = fixture.data.map((row) => [...row]);
  if (fixture.frequencyEvents) {
    content.frequencyEvents = fixture.frequencyEvents.map((e) => ({
      id: generateUUID(),
      behaviorIndex: e.behaviorIndex,
      behaviorName: name(e.behaviorIndex),
      elapsed: e.elapsed,
      subject: e.subject,
      source: 'manual',
      timestamp: plus(t0, e.elapsed),
    }));
  }
  if (fixture.abcEntries) {
    content.abcEntries = fixture.abcEntries.map((entry) => ({
      ...entry,
      id: entry.id ?? generateUUID(),
      behaviors: [...entry.behaviors],
      antecedent: { ...entry.antecedent, tags: [...entry.antecedent.tags] },
      consequence: { ...entry.consequence, tags: [...entry.consequence.tags] },
      timestamp: plus(t0, entry.elapsed),
    }));
  }
  if (fixture.durationEntries) {
    content.durationEntries = fixture.durationEntries.map((e) => ({
      behaviorIndex: e.behaviorIndex,
      behaviorName: name(e.behaviorIndex),
      startElapsed: e.startElapsed,
      endElapsed: e.endElapsed,
      duration: e.endElapsed - e.startElapsed,
      timestamp: plus(t0, e.startElapsed),
    }));
  }
  if (fixture.latencyEntries) {
    content.latencyEntries = fixture.latencyEntries.map((e) => ({
      behaviorIndex: 0,
      behaviorName: name(0),
      trialNumber: e.trialNumber,
      promptElapsed: e.promptElapsed,
      responseElapsed: e.responseElapsed,
      latency: e.responseElapsed === null ? null : e.responseElapsed - e.promptElapsed,
      noResponse: e.responseElapsed === null,
      promptDetail: e.promptDetail,
      timestamp: plus(t0, e.promptElapsed),
    }));
  }
  if (fixture.latencyStimulus) content.latencyStimulus = fixture.latencyStimulus;
  return session(
    {
      id: generateUUID(),
      student,
      t0,
      method: fixture.method,
      behaviors: fixture.behaviors,
      duration: fixture.duration,
      observationDuration: fixture.observationDuration,
      // Frequency sessions keep their events as the record; they store no interval grid.
      intervalSec: fixture.method === 'FREQUENCY' ? null : fixture.intervalSec,
      intervalCount: fixture.method === 'FREQUENCY' ? null : fixture.intervalCount,
      phase: fixture.phase ?? 'Baseline',
      context: fixture.context,
      sessionNotes: fixture.sessionNotes,
      peerEnabled: fixture.peerEnabled,
      peerEveryN: fixture.peerEveryN,
    },
    content,
  );
}

/** One intervention per phase, in the order the sessions reach it. */
export function interventionsFor(sessions: readonly CaseSession[]): Row[] {
  const byDate = [...sessions].sort((a, b) => a.date.localeCompare(b.date));
  const firstDay = new Map<string, string>();
  for (const s of byDate) {
    const phase = s.phase ?? 'Baseline';
    if (!firstDay.has(phase)) firstDay.set(phase, s.date);
  }
  return [...firstDay].map(([phase, date], i) => ({
    phase,
    startDate: i === 0 ? shiftDate(date, -5) : date,
    endDate: null,
    notes: i === 0 ? 'No intervention in place; baseline observation.' : `${phase} in place.`,
    context: '',
  }));
}

/** The fixture sessions of a case student, Leo's built ones after his fixture ones. */
export function caseSessionsOf(key: CaseStudent['key']): CaseSession[] {
  const fixtures = CASE_SESSIONS[key];
  if (key !== 'case_0070') return fixtures;
  return [...fixtures, ...LEO_BUILT.map(([date, pattern, phase, notes]) => momentarySession(date, pattern, phase, notes))];
}

async function writeCaseStudent(storage: Storage, fixture: CaseStudent): Promise<string> {
  const { key: _key, ...student } = fixture;
  const id = await storage.students.save(student);
  const sessions = caseSessionsOf(fixture.key);
  for (const intervention of interventionsFor(sessions)) await storage.students.addIntervention(id, intervention);
  for (const s of sessions) await storage.sessions.save(caseSession(s, { id, name: fixture.name }), SEED);
  return id;
}

// ------------------------------------------------------------------ teacher logs

/** The escape student's own definitions of the two target behaviours, in ESCAPE_BEHAVIORS' order. */
const ESCAPE_TARGET_IDS = ['off-task', 'out-of-seat'];

function formSnapshot(dateFrom: string, dateTo: string, returnBy: string): TeacherFormSnapshot {
  return {
    version: 1,
    studentName: ESCAPE_STUDENT.name,
    teacherName: ESCAPE_STUDENT.teacher,
    dateFrom,
    dateTo,
    returnBy,
    gradeRoom: ESCAPE_STUDENT.grade,
    school: ESCAPE_STUDENT.school,
    rowCount: 8,
    behaviors: ESCAPE_BEHAVIORS.map((b, i) => ({ id: ESCAPE_TARGET_IDS[i], number: i + 1, name: b.name, definition: b.definition })),
    setting: DEFAULT_FORM_SETTINGS.map((s) => ({ ...s })),
    antecedents: TEACHER_FORM_SET.antecedents.map((id) => ({ id, label: catalogTag(id)?.label ?? id })),
    consequences: TEACHER_FORM_SET.consequences.map((id) => ({ id, label: catalogTag(id)?.label ?? id, category: catalogTag(id)?.category ?? null })),
    added: { setting: [], antecedents: [], consequences: [] },
    tagSetId: TEACHER_FORM_SET.id,
  };
}

function teacherLog(id: string, studentId: string, snapshot: TeacherFormSnapshot, enteredAt: string, roundStatus: string | null): Row {
  return {
    id,
    studentId,
    caseId: null,
    authorName: snapshot.teacherName,
    authorRole: 'general-ed',
    sourceForm: 'corvane-form',
    sourceDocument: null,
    dateRangeStart: snapshot.dateFrom,
    dateRangeEnd: snapshot.dateTo,
    returnBy: snapshot.returnBy,
    enteredBy: 'self',
    enteredAt,
    behaviors: snapshot.behaviors.map((b) => ({ id: b.id, name: b.name, definition: b.definition ?? null })),
    formSnapshot: snapshot,
    roundStatus,
  };
}

async function writeTeacherLogs(storage: Storage, studentId: string, ids: { finished: string; out: string }): Promise<void> {
  // The case's targets name the student's own definitions, which the demo
  // writes too, so the FBA Workspace and the teacher form find them.
  await storage.set(
    `library:custom:${studentId}`,
    ESCAPE_TARGET_IDS.map((id, i) => ({ id, name: ESCAPE_BEHAVIORS[i].name, definition: ESCAPE_BEHAVIORS[i].definition })),
  );
  await storage.set(`caseBehaviors:${studentId}`, ESCAPE_TARGET_IDS.map((definitionId) => ({ definitionId })));
  const finished = teacherLog(ids.finished, studentId, formSnapshot('2025-10-07', '2025-10-10', '2025-10-13'), '2025-10-06T15:30:00.000Z', 'finished');
  await storage.indirectAbc.createSession(finished, SEED);
  for (const [i, entry] of TEACHER_LOG_ENTRIES.entries()) {
    await storage.indirectAbc.createEntry(
      { ...entry, id: `${ids.finished}-entry-${i + 1}`, sessionId: ids.finished, studentId, caseId: null, behavior: '', severity: null, flaggedTerms: null },
      SEED,
    );
  }
  const out = teacherLog(ids.out, studentId, formSnapshot('2025-10-21', '2025-10-24', '2025-10-27'), '2025-10-20T15:30:00.000Z', null);
  await storage.indirectAbc.createSession(out, SEED);
}

// ------------------------------------------------------------------ plans

const DAY_NAMES = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const isWeekday = (day: number) => day >= 1 && day <= 5;

/** Today's weekday, or Monday when today is a Saturday or Sunday. */
export function schoolDayOf(today: Date): number {
  const day = today.getDay();
  return isWeekday(day) ? day : 1;
}

const dayList = (days: number[]) => [...days].sort((a, b) => a - b).map((d) => DAY_NAMES[d]).join(',');

/** The school day and the days two before and after it that fall Monday to Friday. */
export const aroundSchoolDay = (schoolDay: number) => dayList([schoolDay - 2, schoolDay, schoolDay + 2].filter(isWeekday));

/** The first three weekdays other than the school day. */
export const otherWeekdays = (schoolDay: number) => dayList([1, 2, 3, 4, 5].filter((d) => d !== schoolDay).slice(0, 3));

function plans(anchor: Date, ids: SeededIds): Row[] {
  const today = dayText(anchor);
  const schoolDay = schoolDayOf(anchor);
  const inDays = (n: number) => dayText(dayFrom(anchor, n));
  const name = (key: keyof SeededIds) => (key === 'heroEscapeId' ? ESCAPE_STUDENT.name : CASE_STUDENTS.find((c) => c.key === key)!.name);
  const plan = (key: keyof SeededIds, method: string, activity: string, minutes: number, when: Row, rationale: string): Row => ({
    studentId: ids[key],
    studentName: name(key),
    method,
    activity,
    targetMinutes: minutes,
    scheduledDate: null,
    daysOfWeek: null,
    timeOfDay: null,
    timeEnd: null,
    deadlineDate: null,
    rationale,
    ...when,
  });
  return [
    plan('heroEscapeId', 'ABC', 'Independent Work', 15, { scheduledDate: today, timeOfDay: '13:30' }, PLAN_RATIONALES.escape),
    plan('case_0070', 'MOMENTARY_TIME', 'Math', 20, { scheduledDate: today, timeOfDay: '10:00' }, PLAN_RATIONALES.case_0070),
    plan('case_0012', 'FREQUENCY', 'Reading', 15, { daysOfWeek: aroundSchoolDay(schoolDay), deadlineDate: inDays(2) }, PLAN_RATIONALES.case_0012),
    plan('case_0050', 'LATENCY', 'Writing', 10, { daysOfWeek: aroundSchoolDay(schoolDay), deadlineDate: inDays(-3) }, PLAN_RATIONALES.case_0050),
    plan('case_0062', 'WHOLE_INTERVAL', 'Math', 15, { daysOfWeek: otherWeekdays(schoolDay), deadlineDate: inDays(5) }, PLAN_RATIONALES.case_0062),
    plan('case_0229', 'DURATION', 'Independent Work', 20, { daysOfWeek: otherWeekdays(schoolDay), deadlineDate: inDays(12) }, PLAN_RATIONALES.case_0229),
  ];
}

// ------------------------------------------------------------------ the room

/** The i-th of n events spread evenly over the session, at its middle. */
const spreadEvenly = (n: number, length: number) => Array.from({ length: n }, (_, i) => Math.round(((i + 0.5) / n) * length));

export const CLASSROOM_COUNTS: Record<string, number> = { specific_praise: 11, general_praise: 17, otr: 46, reprimand: 10 };
export const CLASSROOM_ENGAGED = [19, 17, 20, 12, 13, 17];

function classroomObservation(anchor: Date, roomId: string): Row {
  const start = dayFrom(anchor, -4, 9, 40);
  const length = 1800;
  const counters: ClassroomCounter[] = BUILT_IN_COUNTERS.filter((c) => c.isDefault).map(({ key, name, definition, hotkey, kind, metricRole }) => ({
    key,
    name,
    definition,
    hotkey,
    kind,
    metricRole,
  }));
  const events = Object.entries(CLASSROOM_COUNTS)
    .flatMap(([counterKey, n]) => spreadEvenly(n, length).map((t) => ({ t, counterKey })))
    .sort((a, b) => a.t - b.t);
  return {
    id: DEMO_CLASSROOM_ID,
    roomId,
    date: dayText(start),
    startTime: start.toISOString(),
    endTime: isoPlus(start, length),
    plannedSeconds: length,
    observedSeconds: length,
    durationSeconds: length,
    setting: 'Math block',
    teacher: ROOM.teacher,
    rosterCount: ROOM.classSize,
    sweepIntervalSeconds: 300,
    counters,
    events,
    sweeps: CLASSROOM_ENGAGED.map((engaged, i) => ({ scheduledT: i * 300, recordedT: i * 300 + 2, engaged })),
    formatSet: {
      id: 'instruction-format',
      name: 'Instruction format',
      formats: [
        { id: 'whole-group', label: 'Whole group', abbr: 'WG' },
        { id: 'small-group', label: 'Small group', abbr: 'SG' },
        { id: 'independent', label: 'Independent', abbr: 'IND' },
        { id: 'centers', label: 'Centers', abbr: 'CTR' },
        { id: 'transition', label: 'Transition', abbr: 'TR' },
        { id: 'other', label: 'Other', abbr: 'OTH' },
      ],
    },
    formatLog: [
      { t: 0, formatId: 'whole-group' },
      { t: 810, formatId: 'transition' },
      { t: 1020, formatId: 'centers' },
    ],
    notes: CLASSROOM_NOTES.map((n) => ({ ...n, tags: [...n.tags] })),
    contextNotes: CLASSROOM_CONTEXT,
    linkedStudentIds: [],
    createdAt: start.toISOString(),
    _draft: false,
  };
}

async function removeRoom(storage: Storage, roomId: string): Promise<void> {
  const observations = [...(await storage.consultationSessions.listForRoom(roomId)), ...(await storage.consultationSessions.listDraftsForRoom(roomId))];
  for (const observation of observations) await storage.consultationSessions.delete(String(observation.id));
  await storage.rooms.delete(roomId);
}

async function writeRoom(storage: Storage, anchor: Date): Promise<void> {
  // The room keeps its fixed id; a second seeding replaces it rather than
  // failing on the id that is already taken.
  if ((await storage.rooms.get(DEMO_ROOM_ID)) != null) await removeRoom(storage, DEMO_ROOM_ID);
  await storage.rooms.create({ id: DEMO_ROOM_ID, ...ROOM });
  await storage.consultationSessions.save(classroomObservation(anchor, DEMO_ROOM_ID));
}

// ------------------------------------------------------------------ seeding and clearing

export async function seedDemoData(storage: Storage, { clear = false, freshSessionIds = false }: SeedOptions = {}): Promise<SeededIds> {
  if (clear) await clearDemoData(storage);
  narrativeCounter = 0;
  const anchor = new Date();
  const fresh = (fixed: string) => (freshSessionIds ? generateUUID() : fixed);

  const heroEscapeId = await writeEscapeCase(storage, { abc: [fresh(DEMO_ESCAPE_ABC_IDS[0]), fresh(DEMO_ESCAPE_ABC_IDS[1])] });
  const ids = { heroEscapeId } as SeededIds;
  for (const fixture of CASE_STUDENTS) ids[fixture.key] = await writeCaseStudent(storage, fixture);
  await writeTeacherLogs(storage, heroEscapeId, { finished: fresh(DEMO_TEACHER_LOG_IDS.finished), out: fresh(DEMO_TEACHER_LOG_IDS.out) });
  for (const plan of plans(anchor, ids)) await storage.plannedObservations.save(plan);
  await writeRoom(storage, anchor);
  return ids;
}

const ignoringFailure = async (work: () => Promise<unknown>) => {
  try {
    await work();
  } catch {
    // A student without interviews or a portrait is the usual case.
  }
};

export async function clearDemoData(storage: Storage): Promise<void> {
  for (const s of await storage.sessions.list({ includeArchived: true })) await storage.sessions.delete(String(s.id));
  for (const student of (await storage.students.list({ includeArchived: true })) ?? []) {
    const id = String(student.id);
    await storage.indirectAbc.deleteSessionsForStudent(id);
    await ignoringFailure(() => storage.interviews.deleteForStudent(id));
    await ignoringFailure(() => storage.portraits.delete(id));
    await storage.students.delete(id);
  }
  for (const group of (await storage.groups.list()) ?? []) await storage.groups.delete(String(group.id));
  for (const room of (await storage.rooms.list()) ?? []) await removeRoom(storage, String(room.id));
  for (const plan of (await storage.plannedObservations.listAll()) ?? []) await storage.plannedObservations.delete(String(plan.id));
}
