// Typing a returned teacher form into its log, incident by incident: the
// options each list offers, how a refined catalogue tag stands in for the
// umbrella printed on the form, the incident record built from the form, the
// log built from its setup, and the writes (each incident on its own, the
// log stored with the first one, options added while typing, finishing).
// No screen code here.
import { CATEGORY_NAMES, catalogTag, catalogTagByLabel, REFINEMENT_QUESTIONS, type RefinementQuestion } from '../../domain/abc/catalogue';
import type { Row } from '../../data/runtime';
import { BEHAVIOR_FIELD, type FlaggedTerm } from '../../domain/interviews/interpretiveTerms';
import { addOptionWhileEntering, defaultFormTemplate, templateOptions, type IndirectAbcFormTemplate, type TemplateSection } from './formTemplate';
import { readTeacherFormSnapshot, snapshotEntryOptions, withAddedOption, type FormOptionKind, type SnapshotItem, type TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';
import { authorRoleWord, formatLogDateRange, isPrintedForm, OTHER_SOURCE_FORM } from '../../domain/interviews/teacherLogs';

export interface EntryOption {
  key: string;
  label: string;
}

export type ListKind = FormOptionKind;
const SECTION_OF: Record<ListKind, TemplateSection> = { activity: 'activity', antecedent: 'antecedent', consequence: 'consequence' };

/** The options one list offers: the snapshot's (printed, then added), else the student's template, else the defaults. */
export function entryOptions(kind: ListKind, snapshot: TeacherFormSnapshot | null, template: IndirectAbcFormTemplate | null, studentId = ''): EntryOption[] {
  if (snapshot) return snapshotEntryOptions(snapshot, kind);
  const source = template ?? defaultFormTemplate(studentId);
  return templateOptions(source, SECTION_OF[kind]).map((option) => ({ key: option.id, label: option.label }));
}

// Times

const LENIENT_TIME = /^\s*(\d{1,2})\s*:\s*(\d{2})\s*([ap])?\s*(?:m\.?)?\s*$/i;

/**
 * A stored time as the time field shows it: "H:MM" or "HH:MM" with an
 * optional a or p becomes 24-hour "HH:MM"; anything else is shown trimmed.
 */
export function readStoredTime(value: unknown): string {
  if (typeof value !== 'string') return '';
  const match = LENIENT_TIME.exec(value);
  if (!match) return value.trim();
  let hours = Number(match[1]);
  const half = match[3]?.toLowerCase();
  if (half === 'a' && hours === 12) hours = 0;
  else if (half === 'p' && hours < 12) hours += 12;
  return `${String(hours).padStart(2, '0')}:${match[2]}`;
}

const twelveHour = (time: string): string | null => {
  const match = /^(\d{2}):(\d{2})$/.exec(time);
  if (!match) return null;
  const hours = Number(match[1]);
  return `${hours % 12 === 0 ? 12 : hours % 12}:${match[2]} ${hours < 12 ? 'AM' : 'PM'}`;
};

const shortDay = (date: string): string | null => {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return null;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
};

// Behaviours and incidents

export interface LogBehavior {
  id: string;
  name: string;
  definition?: string;
}

export function logBehaviors(log: Row | null): LogBehavior[] {
  if (!log || !Array.isArray(log.behaviors)) return [];
  return (log.behaviors as Row[])
    .filter((b) => b && typeof b.id === 'string')
    .map((b) => ({ id: String(b.id), name: typeof b.name === 'string' ? b.name : '', ...(typeof b.definition === 'string' && b.definition ? { definition: b.definition } : {}) }));
}

const idsOf = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

/** Tagged with none of the log's behaviours. */
export function isUntagged(entry: Row, behaviors: readonly LogBehavior[]): boolean {
  const known = new Set(behaviors.map((b) => b.id));
  return !idsOf(entry.behaviorIds).some((id) => known.has(id));
}

/** The second line of an incident's tab. */
export function incidentTabDetail(entry: Row, behaviors: readonly LogBehavior[]): string {
  if (isUntagged(entry, behaviors)) return 'No behavior selected';
  const day = typeof entry.incidentDate === 'string' ? shortDay(entry.incidentDate) : null;
  const time = twelveHour(readStoredTime(entry.incidentTime));
  return [day, time].filter(Boolean).join(' · ');
}

export function untaggedBanner(n: number): string {
  return n === 1
    ? "1 incident in this session doesn't have a target behavior tag yet. Counts below may conflate behaviors until you tag them."
    : `${n} incidents in this session don't have a target behavior tag yet. Counts below may conflate behaviors until you tag them.`;
}

/** "Teacher form from Ms Ortiz, General Ed · Oct 7 to 10"; null until the log has an author. */
export function identityLine(log: Row | null): string | null {
  const author = typeof log?.authorName === 'string' ? log.authorName.trim() : '';
  if (!log || author === '') return null;
  const role = authorRoleWord(log.authorRole);
  const who = isPrintedForm(log) ? `Teacher form from ${author}${role ? `, ${role}` : ''}` : `Form filled out elsewhere, ${author}`;
  const dates = formatLogDateRange(log.dateRangeStart, log.dateRangeEnd);
  return dates ? `${who} · ${dates}` : who;
}

/** The behaviour's number on the form: its snapshot number, else its place in the log. */
export function behaviorNumber(behavior: LogBehavior, index: number, snapshot: TeacherFormSnapshot | null): number {
  return snapshot?.behaviors.find((b) => b.id === behavior.id)?.number ?? index + 1;
}

// Refined tags

/** The question whose umbrella this option is, when it applies: the umbrella is on the form and none of its options is. */
export function refinementQuestionFor(optionKey: string, kind: ListKind, formKeys: readonly string[]): RefinementQuestion | null {
  if (kind === 'activity') return null;
  const question = REFINEMENT_QUESTIONS.find((q) => q.column === kind && q.umbrellaTagId === optionKey);
  if (!question || !formKeys.includes(optionKey)) return null;
  const optionIds = questionOptionIds(question);
  return optionIds.some((id) => formKeys.includes(id)) ? null : question;
}

export function questionOptionIds(question: RefinementQuestion): string[] {
  return question.options.map((label) => catalogTagByLabel(label, question.column)?.tagId).filter((id): id is string => typeof id === 'string');
}

/** How one form option stands among the stored keys: ticked, and the refined tag standing in for it. */
export function optionState(option: EntryOption, kind: ListKind, stored: readonly string[], formKeys: readonly string[]): { ticked: boolean; refined: string | null } {
  if (stored.includes(option.key)) return { ticked: true, refined: null };
  const question = refinementQuestionFor(option.key, kind, formKeys);
  const refined = question ? (questionOptionIds(question).find((id) => stored.includes(id)) ?? null) : null;
  return { ticked: refined !== null, refined };
}

/** Ticking adds the option; unticking removes it and any refined tag standing in for it. */
export function toggleOption(stored: readonly string[], option: EntryOption, kind: ListKind, formKeys: readonly string[]): string[] {
  const { ticked, refined } = optionState(option, kind, stored, formKeys);
  if (!ticked) return [...stored, option.key];
  return stored.filter((key) => key !== option.key && key !== refined);
}

/** The refined tag (or the umbrella again, for "Keep …") stored in the umbrella's place. */
export function refineOption(stored: readonly string[], option: EntryOption, kind: ListKind, formKeys: readonly string[], chosen: string | null): string[] {
  const { refined } = optionState(option, kind, stored, formKeys);
  const current = refined ?? option.key;
  const next = chosen ?? option.key;
  const at = stored.indexOf(current);
  if (at < 0) return stored.includes(next) ? [...stored] : [...stored, next];
  const out = [...stored];
  out[at] = next;
  return out.filter((key, i) => out.indexOf(key) === i);
}

/** "Tag: Task ended or reduced · Escape" under a ticked catalogue tag; null for other options. */
export function tagLine(tagId: string): string | null {
  const tag = catalogTag(tagId);
  if (!tag) return null;
  return tag.category ? `Tag: ${tag.label} · ${CATEGORY_NAMES[tag.category]}` : `Tag: ${tag.label}`;
}

export const refineIntro = (printedLabel: string) => `Selected: "${printedLabel}". Choose one option only if it describes the whole incident.`;

// The incident form

export interface IncidentForm {
  incidentDate: string;
  incidentTime: string;
  setting: string;
  settingNote: string;
  severity: string | null;
  antecedentCategories: string[];
  antecedentNote: string;
  behaviorIds: string[];
  behavior: string;
  consequenceCategories: string[];
  consequenceNote: string;
  /** The dismissed flag keys of the behaviour text. */
  dismissed: string[];
  flaggedTerms: FlaggedTerm[];
}

export const emptyIncident = (date = ''): IncidentForm => ({
  incidentDate: date,
  incidentTime: '',
  setting: '',
  settingNote: '',
  severity: null,
  antecedentCategories: [],
  antecedentNote: '',
  behaviorIds: [],
  behavior: '',
  consequenceCategories: [],
  consequenceNote: '',
  dismissed: [],
  flaggedTerms: [],
});

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function incidentFromEntry(entry: Row, dismissed: string[]): IncidentForm {
  return {
    incidentDate: text(entry.incidentDate),
    incidentTime: readStoredTime(entry.incidentTime),
    setting: text(entry.setting),
    settingNote: text(entry.settingNote),
    severity: typeof entry.severity === 'string' && entry.severity ? entry.severity : null,
    antecedentCategories: idsOf(entry.antecedentCategories),
    antecedentNote: text(entry.antecedentNote),
    behaviorIds: idsOf(entry.behaviorIds),
    behavior: text(entry.behavior),
    consequenceCategories: idsOf(entry.consequenceCategories),
    consequenceNote: text(entry.consequenceNote),
    dismissed,
    flaggedTerms: [],
  };
}

/** Whether two forms hold the same incident (flag lists follow from the text and dismissals). */
export function sameIncident(a: IncidentForm, b: IncidentForm): boolean {
  const strip = ({ flaggedTerms: _f, ...rest }: IncidentForm) => JSON.stringify(rest);
  return strip(a) === strip(b);
}

/** The incident as stored; a printed form keeps its subject and never a severity. */
export function entryOfIncident(form: IncidentForm, log: Row, studentId: string): Row {
  const printed = isPrintedForm(log);
  const entry: Row = {
    studentId,
    caseId: null,
    sessionId: log.id,
    incidentDate: form.incidentDate,
    incidentTime: form.incidentTime.trim(),
    setting: form.setting,
    severity: printed ? null : form.severity,
    antecedentCategories: form.antecedentCategories,
    antecedentNote: form.antecedentNote,
    behaviorIds: form.behaviorIds,
    behavior: form.behavior,
    consequenceCategories: form.consequenceCategories,
    consequenceNote: form.consequenceNote,
    flaggedTerms: form.behavior.trim() === '' ? [] : form.flaggedTerms.filter((flag) => flag.field === BEHAVIOR_FIELD),
  };
  if (printed) entry.settingNote = form.settingNote.trim() === '' ? null : form.settingNote.trim();
  return entry;
}

/** Incidents oldest first: by date, then by when they were made. */
export function incidentOrder(entries: readonly Row[]): Row[] {
  const key = (value: unknown) => (typeof value === 'string' ? value : '');
  return [...entries].sort((a, b) => key(a.incidentDate).localeCompare(key(b.incidentDate)) || key(a.createdAt).localeCompare(key(b.createdAt)));
}

/** The date a new incident starts with: that of the most recently made incident. */
export function latestIncidentDate(entries: readonly Row[]): string {
  let latest: Row | null = null;
  for (const entry of entries) if (!latest || text(entry.createdAt) > text(latest.createdAt)) latest = entry;
  return latest ? text(latest.incidentDate) : '';
}

// Setup

export interface SetupBehavior {
  id: string;
  name: string;
  definition: string;
}

export interface LogSetup {
  authorName: string;
  authorRole: string;
  sourceForm: string;
  dateRangeStart: string;
  dateRangeEnd: string;
  behaviors: SetupBehavior[];
  sourceDocument: string;
}

export function setupOfLog(log: Row): LogSetup {
  return {
    authorName: text(log.authorName),
    authorRole: text(log.authorRole),
    sourceForm: text(log.sourceForm) || OTHER_SOURCE_FORM,
    dateRangeStart: text(log.dateRangeStart),
    dateRangeEnd: text(log.dateRangeEnd),
    behaviors: logBehaviors(log).map((b) => ({ id: b.id, name: b.name, definition: b.definition ?? '' })),
    sourceDocument: text(log.sourceDocument),
  };
}

export type SetupErrors = Partial<Record<'authorName' | 'authorRole' | 'sourceForm' | 'behaviors', string>> & { behaviorNames?: Record<string, string> };

export const SETUP_REQUIRES_ROLE = 'Select a role';
export function validateSetup(setup: LogSetup, roles: readonly string[], sources: readonly string[]): SetupErrors {
  const errors: SetupErrors = {};
  if (setup.authorName.trim() === '') errors.authorName = 'Teacher name is required';
  if (!roles.includes(setup.authorRole)) errors.authorRole = SETUP_REQUIRES_ROLE;
  if (!sources.includes(setup.sourceForm)) errors.sourceForm = 'Select a source form';
  if (setup.behaviors.length === 0) errors.behaviors = 'Add at least one target behavior name.';
  const names: Record<string, string> = {};
  for (const b of setup.behaviors) if (b.name.trim() === '') names[b.id] = 'Behavior name is required';
  if (Object.keys(names).length > 0) errors.behaviorNames = names;
  return errors;
}

export const hasSetupErrors = (errors: SetupErrors) => Object.keys(errors).length > 0;

/** The log's members from a saved setup, over the log before it (if any). */
export function logFromSetup(previous: Row | null, setup: LogSetup, studentId: string, now: () => string): Row {
  const source = setup.sourceDocument.trim();
  return {
    ...(previous ?? {}),
    studentId,
    caseId: null,
    authorName: setup.authorName.trim(),
    authorRole: setup.authorRole,
    sourceForm: setup.sourceForm,
    sourceDocument: source === '' ? null : source,
    dateRangeStart: setup.dateRangeStart || null,
    dateRangeEnd: setup.dateRangeEnd || null,
    enteredBy: 'self',
    enteredAt: typeof previous?.enteredAt === 'string' && previous.enteredAt ? previous.enteredAt : now(),
    behaviors: setup.behaviors.map((b) => {
      const definition = b.definition.trim();
      return { id: b.id, name: b.name.trim(), ...(definition ? { definition } : {}) };
    }),
  };
}

/**
 * "Copy from prior session": the behaviours incidents use, then those of the
 * most recently entered other log with behaviours whose names are new, each
 * with a new id. Null when there is no such log.
 */
export function copyPriorBehaviors(logs: readonly Row[], currentId: string | null, current: readonly SetupBehavior[], usedIds: ReadonlySet<string>, newId: () => string): SetupBehavior[] | null {
  const prior = [...logs]
    .filter((log) => log.id !== currentId && logBehaviors(log).length > 0)
    .sort((a, b) => text(b.enteredAt).localeCompare(text(a.enteredAt)))[0];
  if (!prior) return null;
  const kept = current.filter((b) => usedIds.has(b.id));
  const names = new Set(kept.map((b) => b.name.trim().toLowerCase()));
  const copied = logBehaviors(prior)
    .filter((b) => !names.has(b.name.trim().toLowerCase()))
    .map((b) => ({ id: newId(), name: b.name, definition: b.definition ?? '' }));
  return [...kept, ...copied];
}

// Writes

/** The part of the `indirectAbc` repository the entry screen uses. */
export interface EntryRepository {
  getSession: (id: string) => Promise<Row | null>;
  createSession: (session: Row, options?: { isDemo?: boolean }) => Promise<string>;
  updateSession: (id: string, changes: Row) => Promise<void>;
  changeSession: (id: string, edit: (stored: Row) => Row | null) => Promise<Row | null>;
  setRoundStatus: (id: string, status: string) => Promise<void>;
  deleteSession: (id: string, options?: { isDemo?: boolean }) => Promise<void>;
  createEntry: (entry: Row, options?: { isDemo?: boolean }) => Promise<string>;
  updateEntry: (id: string, changes: Row) => Promise<void>;
  deleteEntry: (id: string) => Promise<void>;
  listEntriesForSession: (sessionId: string) => Promise<Row[]>;
  listSessionsForStudent: (studentId: string) => Promise<Row[]>;
}

export const TAG_AT_LEAST_ONE = 'Tag at least one target behavior.';

export class IncidentNeedsBehaviorError extends Error {
  constructor() {
    super(TAG_AT_LEAST_ONE);
  }
}

/**
 * Saves one incident: a log not stored yet is stored first (with no status),
 * then the incident is updated or made. When anything fails after the log
 * was stored here, the log is deleted again so no empty log is left behind.
 * Answers the incident's id.
 */
export async function saveIncident(
  repository: EntryRepository,
  { log, logStored, form, entryId, studentId, demo }: { log: Row; logStored: boolean; form: IncidentForm; entryId: string | null; studentId: string; demo: boolean },
): Promise<string> {
  if (logBehaviors(log).length > 0 && form.behaviorIds.length === 0) throw new IncidentNeedsBehaviorError();
  let createdHere = false;
  try {
    if (!logStored) {
      await repository.createSession({ ...log, roundStatus: null }, { isDemo: demo });
      createdHere = true;
    }
    const entry = entryOfIncident(form, log, studentId);
    if (entryId) {
      await repository.updateEntry(entryId, entry);
      return entryId;
    }
    return await repository.createEntry(entry, { isDemo: demo });
  } catch (error) {
    if (createdHere) await repository.deleteSession(String(log.id), { isDemo: demo }).catch(() => {});
    throw error;
  }
}

/** "Finish form": the log is marked finished. */
export function finishForm(repository: Pick<EntryRepository, 'setRoundStatus'>, logId: string): Promise<void> {
  return repository.setRoundStatus(logId, 'finished');
}

let addedCount = 0;
/** The id of an option added while typing a form that has a snapshot. */
export function addedOptionId(now: () => number = Date.now): string {
  addedCount += 1;
  return `custom-${now()}-${addedCount}`;
}

/**
 * An option added while typing a log with a snapshot: it joins the snapshot's
 * additions; a stored log is changed from what is stored, so a status change
 * or another addition made at the same time is kept. Answers the snapshot.
 */
export async function addSnapshotOption(
  repository: Pick<EntryRepository, 'changeSession'>,
  log: Row,
  logStored: boolean,
  kind: ListKind,
  label: string,
  newId: () => string = addedOptionId,
): Promise<TeacherFormSnapshot> {
  const item: SnapshotItem = { id: newId(), label, ...(kind === 'consequence' ? { category: null } : {}) };
  const own = readTeacherFormSnapshot(log.formSnapshot);
  if (!own) throw new Error('The form has no option lists.');
  if (!logStored) return withAddedOption(own, kind, item);
  let written: TeacherFormSnapshot | null = null;
  await repository.changeSession(String(log.id), (stored) => {
    const snapshot = readTeacherFormSnapshot(stored.formSnapshot) ?? own;
    written = withAddedOption(snapshot, kind, item);
    return { ...stored, formSnapshot: written };
  });
  // In demo mode nothing is stored; the option still shows on screen.
  return written ?? withAddedOption(own, kind, item);
}

/** An option added while typing a log without a snapshot goes to the student's template. */
export function addTemplateOptionWhileEntering(studentId: string, kind: ListKind, label: string) {
  return addOptionWhileEntering(studentId, SECTION_OF[kind], label);
}

// Texts

export const ENTRY_TEXTS = {
  eachSaves: 'Each incident saves as you go',
  demoNote: "Demo: incidents won't be saved",
  finishLater: 'Finish later',
  finishForm: 'Finish form',
  saving: 'Saving…',
  finishTip: 'Enter at least one incident to finish. If the teacher reported none, use "No incidents reported" in the form\'s menu on the FBA Workspace.',
  needsSetup: 'Teacher Log requires session setup to begin.',
  startSession: 'Start session',
  selectStudent: 'Select a student to begin.',
  noBehaviors: 'Add at least one target behavior before saving or back-tagging incidents.',
  editBehaviors: 'Edit session behaviors',
  demoSaved: 'Demo mode: nothing was saved',
  demoDeleted: 'Demo mode: nothing was deleted',
  incidentSaved: 'Incident saved',
  incidentUpdated: 'Incident updated',
  incidentDeleted: 'Incident deleted',
  couldntDelete: "Couldn't delete",
  couldntFinish: "Couldn't finish the form. Try again.",
  discardIncidentTitle: 'Discard changes to this incident?',
  discardIncidentMessage: "The changes you made to this incident haven't been saved.",
  discardEntryTitle: 'Discard entry?',
  discardEntryMessage: 'You have unsaved data. Are you sure you want to discard?',
  deleteTitle: 'Delete this incident?',
  deleteMessage: 'Its antecedent, behavior, and consequence notes are removed from the log.',
  noPrior: 'No prior sessions found.',
} as const;

export const saveFailedText = (message: string) => `Failed to save incident: ${message}`;
export const priorFailedText = (message: string) => `Could not load prior behaviors: ${message}`;
export const tagSaveFailedText = (message: string) => `Failed to save tag: ${message}. Try again.`;
export const tagToastText = (message: string) => `Failed to tag incident: ${message}`;
export const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));
