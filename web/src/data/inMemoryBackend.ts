// Stands in for the native side when the page runs in a plain browser: every
// record is one JSON text in local storage, "obs:" for the live database and
// "obs-demo:" for the demo one. It reproduces what the repositories and
// screens rely on (orderings, defaults, filters, cascades), not the native
// storage: there are no transactions and errors are plain errors.
import { byteOrder as bytes, canonicalJson, integerMemberRefusal, invalidArgs, invalidType, isInt64, readRecord } from './records/fields';
import { PLANNED_OBSERVATION_FIELDS, STUDENT_FIELDS } from './records/roster';

type Row = Record<string, unknown>;
type Args = Row;

const SCHEMA_VERSION = 29;
const CHECKOUT_STATUSES = ['checked-out', 'returned', 'revoked', 'lost'];

const now = () => new Date().toISOString();
const text = (value: unknown) => (value == null ? '' : String(value));
const utf8 = new TextEncoder();

/** UTF-8 byte order, a prefix first. */
function byteOrder(a: unknown, b: unknown): number {
  const x = utf8.encode(text(a));
  const y = utf8.encode(text(b));
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}
const foldAscii = (value: unknown) => text(value).replace(/[A-Z]/g, (c) => c.toLowerCase());
const by = (field: string, descending = false) => (a: Row, b: Row) => (descending ? -1 : 1) * byteOrder(a[field], b[field]);
const num = (value: unknown) => (typeof value === 'number' ? value : 0);

class Namespace {
  readonly prefix: string;
  constructor(isDemo: unknown) {
    this.prefix = isDemo ? 'obs-demo:' : 'obs:';
  }
  private key(family: string, id: unknown) {
    return `${this.prefix}${family}:${text(id)}`;
  }
  get(family: string, id: unknown): Row | null {
    return this.readKey(this.key(family, id)) as Row | null;
  }
  has(family: string, id: unknown): boolean {
    return localStorage.getItem(this.key(family, id)) !== null;
  }
  put(family: string, id: unknown, value: unknown): void {
    localStorage.setItem(this.key(family, id), JSON.stringify(value));
  }
  remove(family: string, id: unknown): void {
    localStorage.removeItem(this.key(family, id));
  }
  list(family: string): Row[] {
    return this.entries(`${family}:`).map(([, value]) => value as Row).filter((v) => v !== null);
  }
  /** Settings share the namespace with the records. */
  entries(prefix: string): [string, unknown][] {
    const out: [string, unknown][] = [];
    for (const key of this.keys(prefix)) {
      const raw = localStorage.getItem(key);
      if (raw === null || raw === '') continue;
      out.push([key.slice(this.prefix.length), JSON.parse(raw)]);
    }
    return out;
  }
  keys(prefix: string): string[] {
    const full = this.prefix + prefix;
    const out: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i);
      if (key !== null && key.startsWith(full)) out.push(key);
    }
    return out;
  }
  readKey(fullKey: string): unknown {
    const raw = localStorage.getItem(fullKey);
    return raw === null || raw === '' ? null : JSON.parse(raw);
  }
  setting(key: string): unknown {
    return this.readKey(this.prefix + key);
  }
  putSetting(key: string, value: unknown): void {
    localStorage.setItem(this.prefix + key, JSON.stringify(canonicalJson(value)));
  }
  removeSetting(key: string): void {
    localStorage.removeItem(this.prefix + key);
  }
}

function archiveFilter(rows: Row[], args: Args): Row[] {
  if (args.archivedOnly) return rows.filter((row) => text(row.archivedAt) !== '');
  if (args.includeArchived) return rows;
  return rows.filter((row) => row.archivedAt == null);
}

/** How an update command binds a member: the rules of the native update assembly. */
type Rule = 'text' | 'integer' | 'integerOrSkip' | 'scalarOrSkip' | 'json';

const columnText = (value: unknown) => JSON.stringify(canonicalJson(value));

/** What a JSON member column reads back as after it stored `value`. */
function jsonMember(value: unknown): unknown {
  if (value == null) return null;
  if (typeof value !== 'string') return canonicalJson(structuredClone(value));
  try {
    return canonicalJson(JSON.parse(value));
  } catch {
    // Text that is not JSON reads back as nothing, as on the native side.
    return null;
  }
}

/**
 * The assignments an update makes, visited in ascending key order; a value an
 * integer member cannot hold refuses the whole update before anything changes.
 */
function collectUpdates(updates: unknown, keys: [key: string, target: string, rule: Rule][]): [string, unknown][] {
  if (typeof updates !== 'object' || updates === null || Array.isArray(updates)) throw new Error('updates must be a JSON object');
  const out: [string, unknown][] = [];
  for (const key of Object.keys(updates).sort(bytes)) {
    const value = (updates as Row)[key];
    if (value === undefined) continue;
    for (const [name, target, rule] of keys) {
      if (name !== key) continue;
      if (value === null) out.push([target, null]);
      else if (rule === 'integer') {
        if (!isInt64(value)) throw new Error(integerMemberRefusal(key, value));
        out.push([target, value]);
      } else if (rule === 'integerOrSkip') {
        // A sort position that is no whole number is passed over; text is refused.
        if (typeof value === 'string') throw new Error(integerMemberRefusal(key, value));
        if (isInt64(value)) out.push([target, value]);
      } else if (rule === 'json') out.push([target, jsonMember(value)]);
      else if (typeof value === 'string') out.push([target, value]);
      else if (isInt64(value)) out.push([target, String(value)]);
      else if (rule === 'text') out.push([target, columnText(value)]);
    }
  }
  return out;
}

const textKeys = (...names: string[]) => names.map((name): [string, string, Rule] => [name, name, 'text']);

/** Refuses an integer argument that is not a whole number, as the command layer does. */
function integerArgument(command: string, args: Args, key: string): number | null {
  const value = args[key];
  if (value == null) return null;
  if (!isInt64(value)) throw new Error(invalidArgs(key, command, invalidType(value, 'i64')));
  return value;
}

const nullable = (value: unknown) => (value === undefined ? null : value);

function studentSessions(ns: Namespace, studentId: unknown): Row[] {
  return ns.list('sessions').filter((s) => s.studentId === studentId);
}

/** Refuses a second record under an id, as the table's primary key does. */
function unique(ns: Namespace, family: string, id: unknown, column: string): void {
  if (ns.has(family, id)) throw new Error(`UNIQUE constraint failed: ${column}`);
}

/** Refuses a record of a student the namespace does not hold, as the foreign key does. */
function ownedByStudent(ns: Namespace, studentId: unknown): void {
  if (!ns.has('students', studentId)) throw new Error('FOREIGN KEY constraint failed');
}

/**
 * Saves a definition or tag set in its student's list. An id already in use
 * keeps its record and takes the new student: the record moves over.
 */
function saveOwned(ns: Namespace, family: string, args: Args, record: Row): void {
  ownedByStudent(ns, args.studentId);
  for (const list of ns.list(family) as unknown as Row[][]) {
    const owner = list.find((item) => item.id === args.id);
    if (owner && owner.studentId !== args.studentId) {
      ns.put(family, owner.studentId, list.filter((item) => item.id !== args.id));
    }
  }
  const list = ((ns.get(family, args.studentId) ?? []) as unknown as Row[]).filter((item) => item.id !== args.id);
  list.push(record);
  ns.put(family, args.studentId, list);
}

const handlers: Record<string, (ns: Namespace, args: Args) => unknown> = {
  // Sessions
  create_session(ns, { isDemo: _isDemo, ...session }) {
    if (ns.has('sessions', session.id)) throw new Error('UNIQUE constraint failed: sessions.id');
    ns.put('sessions', session.id, session);
    return session.id;
  },
  get_session: (ns, args) => ns.get('sessions', args.id),
  import_session(ns, args) {
    const session = args.session as Row;
    ns.put('sessions', session.id, session);
    return null;
  },
  list_sessions: (ns, args) => archiveFilter(ns.list('sessions'), args).sort(by('date', true)),
  list_student_session_summaries(ns) {
    type Summary = { studentId: unknown; count: number; lastDate: unknown; lastMethod: unknown; lastSessionId: unknown; lastCreatedAt: unknown; methods: unknown[] };
    const summaries = new Map<string, Summary>();
    const newestFirst = (a: Row, b: Row) => -byteOrder(a.date, b.date) || -byteOrder(a.createdAt, b.createdAt) || -byteOrder(a.id, b.id);
    for (const session of archiveFilter(ns.list('sessions'), {}).sort(newestFirst)) {
      const id = text(session.studentId);
      const summary = summaries.get(id);
      if (!summary) {
        summaries.set(id, {
          studentId: session.studentId, count: 1, lastDate: session.date, lastMethod: session.method,
          lastSessionId: session.id, lastCreatedAt: session.createdAt, methods: [session.method],
        });
        continue;
      }
      summary.count += 1;
      if (!summary.methods.includes(session.method)) summary.methods.push(session.method);
    }
    return [...summaries.values()]
      .map((summary) => ({ ...summary, methods: summary.methods.sort(byteOrder) }))
      .sort((a, b) => byteOrder(a.studentId, b.studentId));
  },
  list_sessions_for_student(ns, args) {
    const rows = text(args.studentId) ? studentSessions(ns, args.studentId) : ns.list('sessions');
    return archiveFilter(rows, args).sort(by('date', true));
  },
  update_session(ns, args) {
    const stored = ns.get('sessions', args.id);
    if (stored) ns.put('sessions', args.id, { ...stored, ...(args.updates as Row) });
    return null;
  },
  update_session_phases(ns, args) {
    const context = text(args.context).trim().toLowerCase();
    for (const session of studentSessions(ns, args.studentId)) {
      const day = text(session.date).slice(0, 10);
      if (day < text(args.startDate)) continue;
      if (text(args.endDate) && day > text(args.endDate)) continue;
      const own = text(session.context).trim().toLowerCase();
      if (context && own && own !== context) continue;
      const phase = text(session.phase).trim();
      if (phase === '' || (text(args.oldPhase) !== '' && session.phase === args.oldPhase)) {
        ns.put('sessions', session.id, { ...session, phase: args.newPhase });
      }
    }
    return null;
  },
  archive_session(ns, args) {
    const stored = ns.get('sessions', args.id);
    if (stored) ns.put('sessions', args.id, { ...stored, archivedAt: now() });
    return null;
  },
  unarchive_session(ns, args) {
    const stored = ns.get('sessions', args.id);
    if (stored) ns.put('sessions', args.id, { ...stored, archivedAt: null });
    return null;
  },
  delete_session(ns, args) {
    ns.remove('sessions', args.id);
    return null;
  },

  // Students and interventions
  create_student(ns, a) {
    const groupOrder = integerArgument('create_student', a, 'groupOrder');
    unique(ns, 'students', a.id, 'students.id');
    if (a.groupId != null && !ns.has('groups', a.groupId)) throw new Error('FOREIGN KEY constraint failed');
    const time = now();
    const student: Row = { id: a.id };
    for (const field of ['name', 'school', 'teacher', 'grade', 'notes', 'pronouns', 'groupId']) student[field] = nullable(a[field]);
    ns.put('students', a.id, {
      ...student,
      groupOrder,
      createdAt: time,
      updatedAt: time,
      archivedAt: null,
      fbaWriteUp: null,
      compareWriteUp: null,
    });
    return null;
  },
  import_student(ns, args) {
    const read = readRecord(STUDENT_FIELDS, 'Student', args.student);
    if (!read.ok) throw new Error(invalidArgs('student', 'import_student', read.reason));
    const student = read.record;
    if (student.groupId != null && !ns.has('groups', student.groupId)) throw new Error('FOREIGN KEY constraint failed');
    ns.put('students', student.id, student);
    for (const session of studentSessions(ns, student.id)) ns.put('sessions', session.id, { ...session, studentName: student.name });
    return null;
  },
  get_student(ns, args) {
    const student = ns.get('students', args.id);
    if (!student) return null;
    const interventions = ns.list('interventions').filter((i) => i.studentId === args.id).sort(by('startDate'));
    return { ...student, interventions };
  },
  list_students: (ns, args) =>
    archiveFilter(ns.list('students'), args).sort((a, b) => byteOrder(foldAscii(a.name), foldAscii(b.name))),
  update_student(ns, args) {
    const assignments = collectUpdates(args.updates, [
      ...textKeys('name', 'school', 'teacher', 'grade', 'notes', 'pronouns', 'groupId', 'archivedAt'),
      ['groupOrder', 'groupOrder', 'integer'],
      ['fbaWriteUp', 'fbaWriteUp', 'json'],
      ['compareWriteUp', 'compareWriteUp', 'json'],
    ]);
    if (assignments.length === 0) throw new Error('update_student: no recognized fields in updates');
    const student = ns.get('students', args.id);
    if (!student) return null;
    for (const [key, value] of assignments) student[key] = value;
    student.updatedAt = now();
    ns.put('students', args.id, student);
    const name = (args.updates as Row).name;
    if (typeof name === 'string') {
      for (const session of studentSessions(ns, args.id)) ns.put('sessions', session.id, { ...session, studentName: name });
    }
    return null;
  },
  archive_student(ns, args) {
    const student = ns.get('students', args.id);
    const time = text(student?.archivedAt) || now();
    if (student) ns.put('students', args.id, { ...student, archivedAt: time });
    for (const session of studentSessions(ns, args.id)) {
      if (session.archivedAt == null) ns.put('sessions', session.id, { ...session, archivedAt: time });
    }
    return null;
  },
  unarchive_student(ns, args) {
    const student = ns.get('students', args.id);
    const time = student?.archivedAt ?? null;
    if (student) ns.put('students', args.id, { ...student, archivedAt: null });
    if (time == null) return null;
    for (const session of studentSessions(ns, args.id)) {
      if (session.archivedAt === time) ns.put('sessions', session.id, { ...session, archivedAt: null });
    }
    return null;
  },
  create_intervention(ns, a) {
    unique(ns, 'interventions', a.id, 'interventions.id');
    ownedByStudent(ns, a.studentId);
    const time = now();
    ns.put('interventions', a.id, {
      id: a.id,
      studentId: a.studentId,
      phase: nullable(a.phase),
      startDate: nullable(a.startDate),
      endDate: nullable(a.endDate),
      notes: nullable(a.notes),
      context: nullable(a.context),
      createdAt: time,
      updatedAt: time,
    });
    return null;
  },
  update_intervention(ns, args) {
    const assignments = collectUpdates(args.updates, textKeys('phase', 'startDate', 'endDate', 'notes', 'context'));
    const stored = ns.get('interventions', args.id);
    if (!stored || assignments.length === 0) return null;
    for (const [key, value] of assignments) stored[key] = value;
    ns.put('interventions', args.id, { ...stored, updatedAt: now() });
    return null;
  },
  delete_intervention(ns, args) {
    ns.remove('interventions', args.id);
    return null;
  },
  delete_student: deleteStudent,

  // Groups and rooms
  create_group(ns, a) {
    const given = integerArgument('create_group', a, 'order');
    unique(ns, 'groups', a.id, 'groups.id');
    const orders = ns.list('groups').map((g) => g.order).filter((o): o is number => typeof o === 'number');
    const order = given ?? (orders.length ? Math.max(...orders) + 1 : 0);
    const time = now();
    ns.put('groups', a.id, { id: a.id, name: a.name, order, createdAt: time, updatedAt: time });
    return null;
  },
  get_group: (ns, args) => ns.get('groups', args.id),
  list_groups: (ns) => ns.list('groups').sort((a, b) => num(a.order) - num(b.order)),
  update_group(ns, args) {
    const assignments = collectUpdates(args.updates, [
      ['name', 'name', 'scalarOrSkip'],
      ['order', 'order', 'integerOrSkip'],
      ['sortOrder', 'order', 'integerOrSkip'],
      ['sort_order', 'order', 'integerOrSkip'],
    ]);
    const group = ns.get('groups', args.id);
    if (!group || assignments.length === 0) return null;
    if (assignments.some(([key, value]) => key === 'name' && value === null)) throw new Error('NOT NULL constraint failed: groups.name');
    for (const [key, value] of assignments) group[key] = value;
    ns.put('groups', args.id, { ...group, updatedAt: now() });
    return null;
  },
  delete_group(ns, args) {
    ns.remove('groups', args.id);
    for (const student of ns.list('students')) {
      if (student.groupId === args.id) ns.put('students', student.id, { ...student, groupId: null });
    }
    return null;
  },
  create_room(ns, args) {
    const data = args.data;
    if (typeof data !== 'object' || data === null || Array.isArray(data)) throw new Error('data must be a JSON object');
    unique(ns, 'rooms', args.id, 'rooms.id');
    const time = now();
    const room = canonicalJson({ ...(data as Row), id: args.id, createdAt: time, updatedAt: time });
    ns.put('rooms', args.id, room);
    return room;
  },
  get_room: (ns, args) => ns.get('rooms', args.id),
  list_rooms: (ns) => ns.list('rooms').sort(by('updatedAt', true)),
  update_room(ns, args) {
    const updates = args.updates;
    if (typeof updates !== 'object' || updates === null || Array.isArray(updates)) throw new Error('updates must be a JSON object');
    const room = ns.get('rooms', args.id);
    if (!room) return null;
    // A room's identity and birth time are its own, never the caller's.
    const { id: _id, createdAt: _createdAt, ...changes } = updates as Row;
    ns.put('rooms', args.id, canonicalJson({ ...room, ...changes, id: args.id, updatedAt: now() }));
    return null;
  },
  delete_room(ns, args) {
    ns.remove('rooms', args.id);
    return null;
  },

  // Portraits, figures and student data
  get_portrait: (ns, args) => ns.get('portrait', args.studentId),
  save_portrait(ns, args) {
    if (!ns.has('students', args.studentId)) throw new Error('FOREIGN KEY constraint failed');
    ns.put('portrait', args.studentId, canonicalJson(args.content));
    return null;
  },
  delete_portrait(ns, args) {
    ns.remove('portrait', args.studentId);
    return null;
  },
  get_figure: (ns, args) => ns.get('figures', args.id),
  save_figure(ns, args) {
    const figure = args.figure as Row;
    const isObject = typeof figure === 'object' && figure !== null && !Array.isArray(figure);
    for (const member of ['id', 'filingStudentId']) {
      const value = isObject ? figure[member] : undefined;
      if (typeof value !== 'string' || value === '') throw new Error(`figure.${member} must be a non-empty string`);
    }
    const participants = figure.participantStudentIds;
    if (!Array.isArray(participants)) throw new Error('figure.participantStudentIds must be an array');
    if (participants.some((p) => typeof p !== 'string' || p === '')) {
      throw new Error('figure.participantStudentIds must contain only non-empty strings');
    }
    ns.put('figures', figure.id, canonicalJson(figure));
    return null;
  },
  delete_figure(ns, args) {
    ns.remove('figures', args.id);
    return null;
  },
  list_figures_by_case_file: (ns, args) => ns.list('figures').filter((f) => f.filingStudentId === args.studentId).sort(by('id')),
  list_figures_by_participant: (ns, args) =>
    ns
      .list('figures')
      .filter((f) => Array.isArray(f.participantStudentIds) && f.participantStudentIds.includes(args.studentId))
      .sort(by('id')),
  get_student_definitions(ns, args) {
    const list = (ns.get('student-definitions', args.studentId) ?? []) as unknown as Row[];
    return args.scope == null ? list : list.filter((item) => item.scope === args.scope);
  },
  set_student_definition(ns, a) {
    saveOwned(ns, 'student-definitions', a, { id: a.id, studentId: a.studentId, scope: a.scope, content: canonicalJson(a.content ?? null) });
    return null;
  },
  get_student_abc_tags: (ns, args) => ns.get('student-abc-tags', args.studentId) ?? [],
  set_student_abc_tags(ns, a) {
    saveOwned(ns, 'student-abc-tags', a, { id: a.id, studentId: a.studentId, content: canonicalJson(a.content ?? null) });
    return null;
  },
  get_student_fba_claims: (ns, args) => (ns.get('student-fba-claims', args.studentId)?.fbaClaims as Row) ?? {},
  set_student_fba_claim(ns, args) {
    const claims = { ...((ns.get('student-fba-claims', args.studentId)?.fbaClaims as Row) ?? {}) };
    const behavior = text(args.behaviorName);
    if (args.chosenFunction == null) delete claims[behavior];
    else claims[behavior] = args.chosenFunction;
    ns.put('student-fba-claims', args.studentId, { studentId: args.studentId, fbaClaims: claims });
    return null;
  },

  // Planned observations
  create_planned_observation(ns, a) {
    const targetMinutes = integerArgument('create_planned_observation', a, 'targetMinutes');
    const sortOrder = integerArgument('create_planned_observation', a, 'sortOrder');
    unique(ns, 'planned-observations', a.id, 'planned_observations.id');
    ownedByStudent(ns, a.studentId);
    const orders = ns
      .list('planned-observations')
      .filter((p) => p.studentId === a.studentId)
      .map((p) => p.sortOrder)
      .filter((o): o is number => typeof o === 'number');
    const time = now();
    const plan: Row = {};
    for (const field of PLANNED_OBSERVATION_FIELDS) plan[field.key] = nullable(a[field.key]);
    Object.assign(plan, {
      targetMinutes,
      sortOrder: sortOrder ?? (orders.length ? Math.max(...orders) + 1 : 0),
      status: 'planned',
      completedSessionId: null,
      createdAt: time,
      updatedAt: time,
    });
    ns.put('planned-observations', a.id, plan);
    return null;
  },
  import_planned_observation(ns, args) {
    const read = readRecord(PLANNED_OBSERVATION_FIELDS, 'PlannedObservation', args.observation);
    if (!read.ok) throw new Error(invalidArgs('observation', 'import_planned_observation', read.reason));
    ownedByStudent(ns, read.record.studentId);
    ns.put('planned-observations', read.record.id, read.record);
    return null;
  },
  list_planned_observations_for_student: (ns, args) =>
    ns
      .list('planned-observations')
      .filter((p) => p.studentId === args.studentId)
      .sort((a, b) => num(a.sortOrder) - num(b.sortOrder) || byteOrder(a.createdAt, b.createdAt)),
  list_planned_observations_all: (ns) =>
    ns
      .list('planned-observations')
      .filter((p) => p.status !== 'completed')
      .sort(
        (a, b) => byteOrder(a.studentName, b.studentName) || num(a.sortOrder) - num(b.sortOrder) || byteOrder(a.createdAt, b.createdAt),
      ),
  update_planned_observation(ns, args) {
    const assignments = collectUpdates(args.updates, [
      ...textKeys('activity', 'calendarEventId', 'completedSessionId', 'daysOfWeek', 'deadlineDate', 'method', 'rationale'),
      ...textKeys('scheduledDate', 'status', 'timeEnd', 'timeOfDay'),
      ['sortOrder', 'sortOrder', 'integer'],
      ['targetMinutes', 'targetMinutes', 'integer'],
    ]);
    const plan = ns.get('planned-observations', args.id);
    if (!plan || assignments.length === 0) return null;
    for (const [key, value] of assignments) plan[key] = value;
    ns.put('planned-observations', args.id, { ...plan, updatedAt: now() });
    return null;
  },
  delete_planned_observation(ns, args) {
    ns.remove('planned-observations', args.id);
    return null;
  },

  // Checked-out observations
  create_checked_out_observation(ns, a) {
    unique(ns, 'checked-out-observations', a.token, 'checked_out_observations.token');
    ownedByStudent(ns, a.studentId);
    const time = now();
    ns.put('checked-out-observations', a.token, {
      token: a.token,
      studentId: a.studentId,
      label: a.label,
      manifest: canonicalJson(a.manifest ?? null),
      checkedOutAt: time,
      status: 'checked-out',
      statusChangedAt: time,
      returnedManifestSha: null,
      reviewedAt: null,
      returnedSessionId: null,
      issuedPacketSha: nullable(a.issuedPacketSha),
    });
    return null;
  },
  list_checked_out_for_student: (ns, args) =>
    ns.list('checked-out-observations').filter((r) => r.studentId === args.studentId).sort(by('checkedOutAt', true)),
  list_all_checked_out_observations: (ns) => ns.list('checked-out-observations').sort(by('statusChangedAt', true)),
  get_checked_out_observation: (ns, args) => ns.get('checked-out-observations', args.token),
  update_checked_out_status(ns, args) {
    const status = text(args.status);
    if (!CHECKOUT_STATUSES.includes(status)) throw new Error(`invalid checkout status: ${status}`);
    const record = ns.get('checked-out-observations', args.token);
    if (!record) {
      if (status === 'returned' && args.returnedSessionId != null) {
        throw new Error(`checked-out observation not found: ${text(args.token)}`);
      }
      return null;
    }
    Object.assign(record, { status, statusChangedAt: now() });
    if (args.returnedManifestSha != null) record.returnedManifestSha = args.returnedManifestSha;
    if (args.returnedSessionId != null) Object.assign(record, { returnedSessionId: args.returnedSessionId, reviewedAt: null });
    ns.put('checked-out-observations', args.token, record);
    return null;
  },
  mark_checkout_reviewed_by_session(ns, args) {
    for (const record of ns.list('checked-out-observations')) {
      if (record.returnedSessionId === args.sessionId) ns.put('checked-out-observations', record.token, { ...record, reviewedAt: now() });
    }
    return null;
  },

  // Indirect ABC
  create_indirect_abc_session(ns, args) {
    const session = args.session as Row;
    if (!ns.has('indirectAbcSessions', session.id)) ns.put('indirectAbcSessions', session.id, session);
    return null;
  },
  update_indirect_abc_session(ns, args) {
    const session = args.session as Row;
    if (ns.has('indirectAbcSessions', session.id)) ns.put('indirectAbcSessions', session.id, session);
    return null;
  },
  get_indirect_abc_session: (ns, args) => ns.get('indirectAbcSessions', args.id),
  list_indirect_abc_sessions_for_student: (ns, args) =>
    ns.list('indirectAbcSessions').filter((s) => s.studentId === args.studentId).sort(by('enteredAt', true)),
  list_indirect_abc_session_counts(ns, args) {
    const entries = ns.list('indirectAbcEntries');
    return ns
      .list('indirectAbcSessions')
      .filter((s) => s.studentId === args.studentId)
      .map((session) => {
        const own = entries.filter((e) => e.sessionId === session.id);
        const dates = own.map((e) => text(e.incidentDate)).filter(Boolean).sort(byteOrder);
        const settings = new Map<string, number>();
        for (const e of own) if (text(e.setting)) settings.set(text(e.setting), (settings.get(text(e.setting)) ?? 0) + 1);
        const top = [...settings].sort((a, b) => b[1] - a[1] || byteOrder(a[0], b[0]))[0];
        return {
          sessionId: session.id,
          count: own.length,
          dateMin: dates[0] ?? null,
          dateMax: dates.at(-1) ?? null,
          topSettingKey: top?.[0] ?? null,
        };
      });
  },
  delete_indirect_abc_session(ns, args) {
    removeIndirectSession(ns, args.id);
    return null;
  },
  delete_indirect_abc_sessions_for_student(ns, args) {
    for (const session of ns.list('indirectAbcSessions')) if (session.studentId === args.studentId) removeIndirectSession(ns, session.id);
    return null;
  },
  create_indirect_abc_entry(ns, args) {
    const entry = args.entry as Row;
    ns.put('indirectAbcEntries', entry.id, entry);
    return null;
  },
  update_indirect_abc_entry(ns, args) {
    const entry = args.entry as Row;
    if (ns.has('indirectAbcEntries', entry.id)) ns.put('indirectAbcEntries', entry.id, entry);
    return null;
  },
  get_indirect_abc_entry: (ns, args) => ns.get('indirectAbcEntries', args.id),
  delete_indirect_abc_entry(ns, args) {
    ns.remove('indirectAbcEntries', args.id);
    return null;
  },
  list_indirect_abc_entries_for_session: (ns, args) =>
    ns
      .list('indirectAbcEntries')
      .filter((e) => e.sessionId === args.sessionId)
      .sort((a, b) => byteOrder(a.incidentDate, b.incidentDate) || byteOrder(a.createdAt, b.createdAt)),
  list_indirect_abc_entries_for_student: (ns, args) =>
    ns
      .list('indirectAbcEntries')
      .filter((e) => e.studentId === args.studentId)
      .sort((a, b) => byteOrder(b.incidentDate, a.incidentDate) || byteOrder(b.createdAt, a.createdAt)),

  // Interviews
  create_interview(ns, args) {
    const interview = args.interview as Row;
    ns.put('interviews', interview.id, interview);
    return null;
  },
  update_interview(ns, args) {
    const interview = args.interview as Row;
    if (ns.has('interviews', interview.id)) ns.put('interviews', interview.id, interview);
    return null;
  },
  get_interview: (ns, args) => ns.get('interviews', args.id),
  delete_interview(ns, args) {
    ns.remove('interviews', args.id);
    return null;
  },
  delete_interviews_for_student(ns, args) {
    for (const i of ns.list('interviews')) if (i.studentId === args.studentId) ns.remove('interviews', i.id);
    return null;
  },
  list_interviews_for_student: (ns, args) =>
    ns
      .list('interviews')
      .filter((i) => i.studentId === args.studentId)
      .sort((a, b) => byteOrder(b.createdAt, a.createdAt) || byteOrder(a.id, b.id)),

  // Settings and version
  get_setting: (ns, args) => ns.setting(text(args.key)),
  set_setting(ns, args) {
    ns.putSetting(text(args.key), args.value);
    return null;
  },
  delete_setting(ns, args) {
    ns.removeSetting(text(args.key));
    return null;
  },
  list_settings: (ns, args) => ns.entries(text(args.prefix)).map(([key, value]) => ({ key, value })),
  get_db_schema_version: () => SCHEMA_VERSION,
};

function removeIndirectSession(ns: Namespace, id: unknown): void {
  for (const entry of ns.list('indirectAbcEntries')) if (entry.sessionId === id) ns.remove('indirectAbcEntries', entry.id);
  ns.remove('indirectAbcSessions', id);
}

function deleteStudent(ns: Namespace, args: Args) {
  const id = args.id;
  const sessions = studentSessions(ns, id);
  const sessionIds = new Set(sessions.map((s) => s.id));
  const ofStudent = (family: string) => ns.list(family).filter((r) => r.studentId === id);
  const indirectSessions = ofStudent('indirectAbcSessions');
  const counts = {
    sessions: sessions.length,
    interventions: ofStudent('interventions').length,
    portraits: ns.get('portrait', id) === null ? 0 : 1,
    plannedObservations: ofStudent('planned-observations').length,
    interviews: ofStudent('interviews').length,
    studentDefinitions: ((ns.get('student-definitions', id) ?? []) as unknown as Row[]).length,
    studentAbcTags: ((ns.get('student-abc-tags', id) ?? []) as unknown as Row[]).length,
    indirectAbcSessions: indirectSessions.length,
    indirectAbcEntries: ofStudent('indirectAbcEntries').length,
  };

  for (const [key, entry] of ns.entries('refine-audit-log:')) {
    const row = entry as Row;
    if (row.studentId === id || (row.studentId == null && sessionIds.has(row.sessionId))) ns.removeSetting(key);
  }
  ns.removeSetting(`retagLog:student:${text(id)}`);
  for (const s of sessions) ns.remove('sessions', s.id);
  ns.remove('portrait', id);
  for (const i of ofStudent('interventions')) ns.remove('interventions', i.id);
  for (const p of ofStudent('planned-observations')) ns.remove('planned-observations', p.id);
  for (const c of ofStudent('checked-out-observations')) ns.remove('checked-out-observations', c.token);
  for (const family of ['student-definitions', 'student-abc-tags', 'student-fba-claims']) ns.remove(family, id);
  for (const s of indirectSessions) removeIndirectSession(ns, s.id);
  for (const i of ofStudent('interviews')) ns.remove('interviews', i.id);
  for (const prefix of ['library:overrides:', 'library:custom:', 'library:quickPhrases:', 'abcTagSets:student:', 'abcTagSets:selected:', 'activitySets:student:', 'activitySets:selected:', 'indirectAbc:formTemplate:']) {
    ns.removeSetting(prefix + text(id));
  }
  for (const key of ns.keys(`fba:snapshot:fba-${text(id)}-`)) localStorage.removeItem(key);
  ns.remove('students', id);
  return counts;
}

export async function handleInMemoryCommand(command: string, args: Args = {}): Promise<unknown> {
  const handler = Object.hasOwn(handlers, command) ? handlers[command] : undefined;
  if (!handler) throw new Error(`inMemoryBackend: unhandled command "${command}" (Phase 0 spike covers sessions only)`);
  return handler(new Namespace(args.isDemo), args);
}
