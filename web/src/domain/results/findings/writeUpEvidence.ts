// What the write-up editor draws from a session's data: the ready-made
// observation introduction, the one-sentence observation line that opens the
// summary card, and the evidence paragraphs handed to continue-writing. All of
// it is fixed wording over the recorded values, so the same session always
// reads the same way.
import { activityDisplay, OTHER_ID } from '../../abc/activitySets';
import { clockDisplay, parseSessionDate } from '../resultsRecord';
import { behaviorName, observerPausedSeconds, type Stat } from '../statistics';
import { findMethod, type MethodId } from '../../../data/records/methods';
import { abcNarrative, type AbcStatsInput } from './abcFindings';
import { type BreakdownDisplayRows, type NarrativeContext, sessionNarrative } from './sessionNarrative';
import { durationWords, formatMeasure, joinAnd, joinBehaviorList, pauseClause, peerCadenceSentence, renderBehaviorForList } from './wording';

type StatList = readonly (Stat | null | undefined)[] | null | undefined;

/** A point in time as the context carries it: a Date, or a text Date can read. */
export type Moment = Date | string | number | null | undefined;

/** The session as the write-up aids read it; built by the write-up screen from the results record. */
export interface WriteUpContext {
  studentName?: string | null;
  method?: string | null;
  intervalSec?: number | null;
  intervalSecSource?: string | null;
  totalIntervals?: number | null;
  behaviors?: unknown;
  peerEnabled?: boolean | null;
  peerEveryN?: number | null;
  peerComparisonStatus?: 'disabled' | 'sampled' | 'simultaneous' | null;
  /** Observed seconds. */
  duration?: number | null;
  /** Observed seconds as stored with the session. */
  observedDurationSec?: number | null;
  pauses?: unknown;
  /** The setting. */
  context?: string | null;
  phase?: string | null;
  sessionDate?: string | null;
  date?: string | null;
  dateOnly?: boolean | null;
  sessionStartTime?: Moment;
  /** The natural or trimmed end. */
  sessionEndTime?: Moment;
  allStats?: StatList;
  targetStats?: StatList;
  peerStats?: StatList;
  abcStats?: AbcStatsInput | null;
  abcEntries?: unknown;
  narrativeEntries?: unknown;
  /** The session's note entries. */
  currentNotes?: unknown;
  sessionNotes?: string | null;
  activityLog?: unknown;
  activitySet?: NarrativeContext['activitySet'];
  activityBreakdownByBehavior?: BreakdownDisplayRows | null;
}

type Paragraph = (context: WriteUpContext) => string | null;

export interface WriteUpMethodDescriptor {
  methodDescription?: string;
  /** Used when exactly one behaviour is listed. */
  methodDescriptionOne?: string;
  resolveText?: (context: WriteUpContext) => { methodDescription: string };
  buildSummaryParagraph: Paragraph;
  buildPatternParagraph: Paragraph;
  buildChartParagraph: Paragraph;
}

export interface WriteUpEvidence {
  contextParagraph: string;
  behaviorSummaryParagraph: string | null;
  abcPatternParagraph: string | null;
  noteParagraph: string | null;
  chartParagraph: string | null;
}

// Small readers

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const positive = (v: unknown): v is number => finite(v) && v > 0;
const listOf = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isObject) : []);
const nothing: Paragraph = () => null;
const collapse = (text: string) => text.trim().replace(/\s+/g, ' ');
const TRAILING_MARKS = /[.,;:]+$/;

const methodId = (method: unknown): MethodId | null => findMethod(method)?.id ?? null;
const INTERVAL_METHODS: ReadonlySet<MethodId> = new Set(['PARTIAL_INTERVAL', 'WHOLE_INTERVAL', 'MOMENTARY_TIME']);
const isIntervalMethod = (id: MethodId | null) => id !== null && INTERVAL_METHODS.has(id);

/** The stored interval length, when it was recorded rather than estimated. */
const storedInterval = (context: WriteUpContext): number | null =>
  context.intervalSecSource !== 'estimated' && positive(context.intervalSec) ? context.intervalSec : null;

const isPrimary = (entry: Record<string, unknown>) => entry.role === undefined || entry.role === null || entry.role === 'primary';
const primaryEntries = (context: WriteUpContext) => listOf(context.narrativeEntries).filter(isPrimary);
const hasTime = (entry: Record<string, unknown>) => finite(entry.elapsed) || (isText(entry.timestamp) && entry.timestamp.trim() !== '');
const entryText = (entry: Record<string, unknown>) => (isText(entry.text) ? entry.text.trim() : '');
const elapsedOf = (entry: Record<string, unknown>) => (finite(entry.elapsed) ? entry.elapsed : 0);

function toDate(moment: Moment): Date | null {
  if (moment === null || moment === undefined || moment === '') return null;
  const date = moment instanceof Date ? moment : new Date(moment);
  return Number.isNaN(date.getTime()) ? null : date;
}

const sessionDateOf = (context: WriteUpContext) => parseSessionDate((isText(context.sessionDate) && context.sessionDate.trim()) || context.date);
const longDate = (date: Date) => date.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });
const pad2 = (n: number) => String(n).padStart(2, '0');
const slashDate = (date: Date) => `${pad2(date.getMonth() + 1)}/${pad2(date.getDate())}/${date.getFullYear()}`;

/** "The student" for an empty or placeholder name, else the first word of the name. */
function introStudent(name: unknown): string {
  const trimmed = isText(name) ? collapse(name) : '';
  if (trimmed === '' || /^(the )?student$/i.test(trimmed)) return 'The student';
  return trimmed.split(' ')[0];
}

// Setting clause

const LEADING_PREPOSITIONS = new Set(['in', 'at', 'during', 'while', 'within', 'across', 'on', 'outside', 'inside', 'near']);
const PLACE_WORDS = /(?:^|[^\p{L}\p{N}])(?:classroom|cafeteria|playground|gym|gymnasium|library|hallway|office|clinic|room)(?=$|[^\p{L}\p{N}])/iu;
const DETERMINERS = new Set(['the', 'a', 'an', 'this', 'that', 'these', 'those', 'his', 'her', 'their', 'our', 'my', 'your', 'its']);
const TITLES = new Set(['mr', 'mrs', 'ms', 'miss', 'mx', 'dr', 'coach', 'nurse', 'principal']);
const ORDINAL = /^\d+(?:st|nd|rd|th)$/i;

/** Whether a place name reads on its own ("in Room 12", "in Ms. Diaz's classroom") rather than with "the". */
function placeTakesNoArticle(words: readonly string[]): boolean {
  const first = words[0];
  const lower = first.toLowerCase();
  if (DETERMINERS.has(lower)) return true;
  if (/(?:'s|\u2019s|s')$/i.test(first)) return true;
  if (TITLES.has(lower.replace(/\.$/, ''))) return true;
  if (lower === 'room' && words.length > 1 && /\d/.test(words[1])) return true;
  return /\d/.test(first) && !ORDINAL.test(first);
}

/** The setting as a phrase that can follow "was observed"; null when there is no setting. */
export function settingClause(setting: unknown): { clause: string; fact: string } | null {
  const fact = isText(setting) ? collapse(setting).replace(TRAILING_MARKS, '') : '';
  if (fact === '') return null;
  const words = fact.split(' ');
  const first = words[0].toLowerCase();
  if (LEADING_PREPOSITIONS.has(first)) return { clause: fact, fact };
  if (fact.toLowerCase() === 'home') return { clause: 'at home', fact };
  if (PLACE_WORDS.test(fact)) return { clause: placeTakesNoArticle(words) ? `in ${fact}` : `in the ${fact}`, fact };
  return { clause: `during ${fact}`, fact };
}

// Method descriptors

const narrativeContextOf = (context: WriteUpContext): NarrativeContext => ({
  studentName: context.studentName ?? '',
  method: String(context.method ?? ''),
  observedSec: context.duration ?? null,
  intervalSec: context.intervalSec ?? null,
  intervalSecSource: context.intervalSecSource ?? null,
  behaviors: context.behaviors,
  peerEnabled: context.peerEnabled ?? null,
  peerEveryN: context.peerEveryN ?? null,
  activitySet: context.activitySet ?? null,
});

const sessionSummary: Paragraph = (context) =>
  sessionNarrative(
    narrativeContextOf(context),
    context.allStats ?? null,
    context.targetStats ?? null,
    context.peerStats ?? null,
    context.activityBreakdownByBehavior ?? null,
  ) || null;

const abcPattern: Paragraph = (context) => {
  if (!isObject(context.abcStats)) return null;
  return abcNarrative(narrativeContextOf(context), context.abcStats, { abcEntries: context.abcEntries }) || null;
};

const chartReview: Paragraph = (context) => {
  const stats = context.peerEnabled === true && Array.isArray(context.targetStats) ? context.targetStats : context.allStats;
  if (!Array.isArray(stats)) return null;
  const names = Array.isArray(context.behaviors) ? context.behaviors.map(behaviorName) : [];
  let best: { name: string; pct: number; occurred: number; scored: number } | null = null;
  for (let index = 0; index < stats.length; index++) {
    const stat = stats[index];
    if (!stat || !('scored' in stat) || !positive(stat.scored) || !finite(stat.occurred)) continue;
    const pct = (stat.occurred / stat.scored) * 100;
    const name = names[index] ?? '';
    if (name !== '' && (best === null || pct > best.pct)) best = { name, pct, occurred: stat.occurred, scored: stat.scored };
  }
  if (best === null) return null;
  return `Chart review showed ${best.name} as the most frequently observed target, occurring in ${formatMeasure('percent', best.pct)}% of scored intervals (${best.occurred} of ${best.scored}).`;
};

const described = (methodDescription: string, extra: Partial<WriteUpMethodDescriptor> = {}): WriteUpMethodDescriptor => ({
  methodDescription,
  buildSummaryParagraph: nothing,
  buildPatternParagraph: nothing,
  buildChartParagraph: nothing,
  ...extra,
});

function anecdotalDescription(context: WriteUpContext): { methodDescription: string } {
  const primary = primaryEntries(context);
  if (primary.some(hasTime)) return { methodDescription: 'Time-stamped anecdotal notes were recorded throughout the observation.' };
  if (primary.length > 0) return { methodDescription: 'General notes about student behavior across the session were recorded.' };
  return { methodDescription: '' };
}

const DESCRIPTORS: Readonly<Partial<Record<MethodId, WriteUpMethodDescriptor>>> = {
  PARTIAL_INTERVAL: described('Each interval was scored separately for each behavior that occurred at any point during it.', {
    methodDescriptionOne: 'Each interval was scored for whether the behavior occurred at any point during it.',
    buildSummaryParagraph: sessionSummary,
  }),
  WHOLE_INTERVAL: described('Each interval was scored separately for each behavior that continued throughout the interval.', {
    methodDescriptionOne: 'Each interval was scored for whether the behavior continued throughout the interval.',
    buildSummaryParagraph: sessionSummary,
  }),
  MOMENTARY_TIME: described('At the end of each interval, each behavior was recorded if it was occurring.', {
    methodDescriptionOne: 'At the end of each interval, the behavior was recorded if it was occurring.',
    buildSummaryParagraph: sessionSummary,
  }),
  FREQUENCY: described('Each occurrence was counted as it happened.', { buildSummaryParagraph: sessionSummary }),
  ABC: described('For each event, the antecedent, behavior, and consequence were documented.', { buildPatternParagraph: abcPattern }),
  ANECDOTAL: { resolveText: anecdotalDescription, buildSummaryParagraph: nothing, buildPatternParagraph: nothing, buildChartParagraph: nothing },
  DURATION: described('Each occurrence was timed from onset to offset.'),
  LATENCY: described('Latency was measured from the prompt to the beginning of the target behavior.'),
};

/** A classroom observation or a method the registry does not know. */
const OTHER_DESCRIPTOR: WriteUpMethodDescriptor = {
  buildSummaryParagraph: sessionSummary,
  buildPatternParagraph: nothing,
  buildChartParagraph: chartReview,
};

export function writeUpMethodDescriptor(method: unknown): WriteUpMethodDescriptor {
  const id = methodId(method);
  return (id && DESCRIPTORS[id]) || OTHER_DESCRIPTOR;
}

export function methodDescriptionFor(descriptor: WriteUpMethodDescriptor, context: WriteUpContext, oneBehavior: boolean): string {
  if (descriptor.resolveText) return descriptor.resolveText(context).methodDescription;
  if (oneBehavior && descriptor.methodDescriptionOne) return descriptor.methodDescriptionOne;
  return descriptor.methodDescription ?? '';
}

// Method words

export const INTRO_WORDING: Readonly<Partial<Record<MethodId, string>>> = {
  PARTIAL_INTERVAL: 'partial interval recording',
  WHOLE_INTERVAL: 'whole interval recording',
  MOMENTARY_TIME: 'momentary time sampling',
  FREQUENCY: 'frequency recording',
  DURATION: 'duration recording',
  LATENCY: 'latency recording',
  ABC: 'ABC recording',
  ANECDOTAL: 'anecdotal recording',
};

/** How the introduction and the observation line name the procedure; empty for a classroom or unknown method. */
function introMethodWords(context: WriteUpContext): string {
  const id = methodId(context.method);
  const wording = id ? INTRO_WORDING[id] : undefined;
  if (!wording) return '';
  const length = isIntervalMethod(id) ? storedInterval(context) : null;
  return length === null ? wording : `${length}-second ${wording}`;
}

/** How the context paragraph names the procedure. */
function evidenceMethodWords(method: unknown): string {
  const found = findMethod(method);
  if (!found) return isText(method) && method.trim() !== '' ? method.trim().toLowerCase() : 'the recorded method';
  if (found.id === 'ABC') return 'ABC recording';
  const name = found.name.toLowerCase();
  return found.id === 'PARTIAL_INTERVAL' || found.id === 'WHOLE_INTERVAL' ? `${name} recording` : name;
}

// Evidence paragraphs

function contextParagraph(context: WriteUpContext): string {
  const day = sessionDateOf(context);
  const setting = isText(context.context) ? collapse(context.context) : '';
  const sentences = [
    `${(isText(context.studentName) ? collapse(context.studentName) : '').split(' ')[0] || 'The student'} was observed${day ? ` on ${longDate(day)}` : ''}${
      setting ? ` during ${setting}` : ''
    } using ${evidenceMethodWords(context.method)}.`,
  ];
  if (positive(context.duration)) {
    const pause = pauseClause(observerPausedSeconds(context.pauses));
    const id = methodId(context.method);
    const length = storedInterval(context);
    const count = context.totalIntervals;
    const intervals =
      (isIntervalMethod(id) || id === null) && length !== null && positive(count)
        ? `, comprising ${count} ${count === 1 ? 'interval' : 'intervals'} scored in ${length}-second increments.`
        : '.';
    sentences.push(`The observation lasted ${durationWords(context.duration)}${pause ? ` (${pause})` : ''}${intervals}`);
  }
  const phase = isText(context.phase) ? context.phase.trim() : '';
  if (phase !== '' && phase !== 'Unassigned') sentences.push(`This session was conducted during the ${phase} phase.`);
  return sentences.join(' ');
}

const ENDING_MARK = /[.!?;:]$/;

/** Items with "; " between them (a blank after one that already ends in a mark), ending in "." unless the last has a mark. */
function listSentence(lead: string, items: readonly string[]): string {
  const body = items.map((item, i) => (i === items.length - 1 ? item : `${item}${ENDING_MARK.test(item) ? ' ' : '; '}`)).join('');
  return `${lead}${body}${ENDING_MARK.test(items[items.length - 1]) ? '' : '.'}`;
}

const byElapsed = (entries: Record<string, unknown>[]) =>
  entries.map((entry, i) => ({ entry, i })).sort((a, b) => elapsedOf(a.entry) - elapsedOf(b.entry) || a.i - b.i).map((x) => x.entry);

function noteItem(entry: Record<string, unknown>): string {
  const text = entryText(entry);
  if (!finite(entry.elapsed)) return text;
  const whole = Math.max(0, Math.floor(entry.elapsed));
  return `${Math.floor(whole / 60)}:${pad2(whole % 60)} \u2014 ${text}`;
}

function noteParagraph(context: WriteUpContext): string | null {
  const notes = listOf(context.currentNotes).filter((e) => entryText(e) !== '');
  if (notes.length > 0) return listSentence('Notable observation notes included: ', byElapsed(notes).slice(0, 3).map(noteItem));
  const primary = primaryEntries(context).filter((e) => entryText(e) !== '');
  if (primary.length > 0) {
    const timed = byElapsed(primary.filter(hasTime)).slice(0, 3).map(entryText);
    const untimed = primary.filter((e) => !hasTime(e)).slice(0, 3).map(entryText);
    return [
      timed.length > 0 ? listSentence('Anecdotal observation entries highlighted the following moments: ', timed) : '',
      untimed.length > 0 ? listSentence('General notes included: ', untimed) : '',
    ]
      .filter((s) => s !== '')
      .join(' ');
  }
  const notesText = isText(context.sessionNotes) ? context.sessionNotes.trim() : '';
  return notesText === '' ? null : `Session notes: ${notesText}`;
}

export function writeUpEvidence(context: WriteUpContext): WriteUpEvidence {
  const descriptor = writeUpMethodDescriptor(context.method);
  return {
    contextParagraph: contextParagraph(context),
    behaviorSummaryParagraph: descriptor.buildSummaryParagraph(context),
    abcPatternParagraph: descriptor.buildPatternParagraph(context),
    noteParagraph: noteParagraph(context),
    chartParagraph: descriptor.buildChartParagraph(context),
  };
}

/** The evidence continue-writing is given: the distinct non-empty paragraphs, blank lines between them. */
export function continueWritingEvidence(context: WriteUpContext): string {
  const e = writeUpEvidence(context);
  const paragraphs: string[] = [];
  for (const p of [e.contextParagraph, e.behaviorSummaryParagraph, e.abcPatternParagraph, e.noteParagraph]) {
    const text = p?.trim() ?? '';
    if (text !== '' && !paragraphs.includes(text)) paragraphs.push(text);
  }
  return paragraphs.join('\n\n');
}

// Observation introduction

const settingKey = (text: string) => text.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, ' ').trim();

/** How one logged activity reads in "Activities included …". */
function activityWording(entry: Record<string, unknown>, context: WriteUpContext): string {
  const set = isObject(context.activitySet) && Array.isArray(context.activitySet.activities) ? (context.activitySet as never) : null;
  const raw = activityDisplay(set, String(entry.activity), 'full', isText(entry.text) ? entry.text : null);
  const wording = raw.trim().replace(TRAILING_MARKS, '').trim();
  if (wording === 'Transition') return 'a transition';
  if (wording === 'Meal or snack') return 'a meal or snack';
  return /^\p{Lu}\p{Ll}/u.test(wording) ? wording.charAt(0).toLowerCase() + wording.slice(1) : wording;
}

function activitiesSentence(context: WriteUpContext): string {
  const setting = isText(context.context) ? settingKey(context.context) : '';
  const seen = new Set<string>();
  const wordings: string[] = [];
  for (const entry of listOf(context.activityLog)) {
    if (!isText(entry.activity) || entry.activity === '') continue;
    // "Other" says nothing about the activity unless the observer typed what it was.
    if (entry.activity === OTHER_ID && !(isText(entry.text) && entry.text.trim() !== '')) continue;
    const wording = activityWording(entry, context);
    if (wording === '' || (setting !== '' && settingKey(wording) === setting) || seen.has(wording.toLowerCase())) continue;
    seen.add(wording.toLowerCase());
    wordings.push(wording);
  }
  return wordings.length > 0 ? `Activities included ${joinAnd(wordings)}.` : '';
}

function whenAndWhere(context: WriteUpContext): string {
  const student = introStudent(context.studentName);
  const start = toDate(context.sessionStartTime);
  const end = toDate(context.sessionEndTime);
  const day = start ?? sessionDateOf(context);
  // Inside the sentence the unnamed student is "the student".
  let text = day ? `On ${slashDate(day)}, ${student === 'The student' ? 'the student' : student} was observed` : `${student} was observed`;
  // A session shorter than a minute starts and ends on the same clock minute.
  if (context.dateOnly !== true && start && end && clockDisplay(start) === clockDisplay(end)) text += ` at ${clockDisplay(start)}`;
  else if (context.dateOnly !== true && start && end) text += ` from ${clockDisplay(start)} to ${clockDisplay(end)}`;
  else if (context.dateOnly !== true && start) text += ` beginning at ${clockDisplay(start)}`;
  else if (positive(context.observedDurationSec)) {
    const minutes = Math.max(1, Math.round(context.observedDurationSec / 60));
    text += ` for approximately ${minutes} ${minutes === 1 ? 'minute' : 'minutes'}`;
  }
  const setting = settingClause(context.context);
  return `${text}${setting ? ` ${setting.clause}` : ''}.`;
}

function dataSentence(context: WriteUpContext): string {
  const student = introStudent(context.studentName);
  const first = student === 'The student' ? '' : student;
  const rendered = (Array.isArray(context.behaviors) ? context.behaviors : [])
    .map((b) => renderBehaviorForList(b, first))
    .filter((b): b is NonNullable<typeof b> => b !== null)
    .map((b) => b.rendered);
  const behaviors = joinBehaviorList(rendered);
  const words = introMethodWords(context);
  let sentence = '';
  if (behaviors && words) sentence = `Data were collected on ${behaviors} using ${words}.`;
  else if (behaviors) sentence = `Data were collected on ${behaviors}.`;
  else if (words) sentence = `Data were collected using ${words}.`;
  if (words) {
    const description = methodDescriptionFor(writeUpMethodDescriptor(context.method), context, rendered.length === 1);
    if (description) sentence += ` ${description}`;
  }
  return sentence;
}

function peerSentence(context: WriteUpContext): string {
  if (context.peerComparisonStatus === 'sampled') {
    const n = context.peerEveryN;
    return finite(n) && Number.isInteger(n) && n >= 1 ? peerCadenceSentence(n) : '';
  }
  if (context.peerComparisonStatus === 'simultaneous') {
    const student = introStudent(context.studentName);
    const possessive = student === 'The student' ? "the student's" : `${student}'s`;
    return `A comparison peer's behavior was recorded alongside ${possessive} for the whole observation.`;
  }
  return '';
}

export function observationIntroduction(context: WriteUpContext): string {
  return [whenAndWhere(context), activitiesSentence(context), dataSentence(context), peerSentence(context)].filter((s) => s !== '').join(' ');
}

// Observation line

export function summaryOpener(context: WriteUpContext): string {
  const setting = settingClause(context.context);
  const start = toDate(context.sessionStartTime);
  const end = toDate(context.sessionEndTime);
  const day = start ?? sessionDateOf(context);
  let text = `${introStudent(context.studentName)} was observed${setting ? ` ${setting.clause}` : ''}${day ? ` on ${longDate(day)}` : ''}`;
  if (context.dateOnly !== true && start && end) {
    const from = clockDisplay(start);
    const to = clockDisplay(end);
    if (from === to) text += `${day ? ',' : ''} at ${from}`;
    else text += `${day ? ',' : ''} from ${from.slice(-2) === to.slice(-2) ? from.slice(0, -3) : from} to ${to}`;
  } else if (context.dateOnly !== true && start) text += ` beginning at ${clockDisplay(start)}`;
  else if (positive(context.observedDurationSec)) text += ` for ${durationWords(context.observedDurationSec)}`;
  const words = introMethodWords(context);
  return `${text}${words ? ` using ${words}` : ''}.`;
}
