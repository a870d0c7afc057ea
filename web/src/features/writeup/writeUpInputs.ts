// What the model is told about one ABC entry (an event write-up) or about a
// whole observation session (a session write-up), derived from the session
// record. Entry times are read on the session's wall clock (`wallSec`,
// `startWallSec`, `endWallSec`) where the record carries them, else on its
// recording clock. Pure functions of the record.
import {
  behaviorCase,
  clockWindow,
  dateText,
  durationText,
  hashSessionInput,
  hedgedClockAnchor,
  isNumber,
  sessionStartMs,
  settingCase,
  trimmed,
  wholeSeconds,
  wordList,
} from '../../domain/writeup/writeUpWording';

type Row = Record<string, unknown>;

export interface SideText {
  text: string;
}

export interface SessionFrame {
  duration: string;
  setting: string;
  date: string;
  time: string;
  activity?: string;
}

export interface BehaviorCount {
  behavior: string;
  count: number;
}

export interface ActivityTimelineEntry {
  activity: string;
  clockWindow: string;
  startElapsedSec?: number;
  isTransitionCategory: boolean;
  isConditionShaped: boolean;
}

export interface SessionEvent {
  elapsedSec: number;
  clockAnchor: string;
  behaviorEvent: string;
  antecedent?: SideText;
  consequence?: SideText;
}

export interface SessionLog {
  elapsedSec: number;
  text: string;
  clockAnchor: string;
}

export interface SessionWriteUpInput {
  studentFirstName: string;
  studentPronouns?: string;
  frame: SessionFrame;
  sessionNotes: string[];
  counts: BehaviorCount[];
  activityTimeline: ActivityTimelineEntry[];
  events: SessionEvent[];
  logs: SessionLog[];
}

export interface EventAtomInput {
  studentFirstName: string;
  studentPronouns?: string;
  behavior: string;
  behaviorEvent: string;
  antecedent?: SideText;
  activity?: string;
  consequence?: SideText;
  clockAnchor?: string;
  anchorSuppressed?: true;
}

export interface EventAtom {
  input: EventAtomInput;
  digest: string;
}

const isRow = (v: unknown): v is Row => typeof v === 'object' && v !== null && !Array.isArray(v);
const rows = (v: unknown): Row[] => (Array.isArray(v) ? v.filter(isRow) : []);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const firstNumber = (...values: unknown[]): number | undefined => values.find(isNumber);

const TRANSITION_ACTIVITY = 'transition';
const CONDITION_ACTIVITY = 'unstructured';
const OTHER_ACTIVITY = 'other';

/** What the input builders need of a session, read once. */
interface SessionFacts {
  seed: string;
  startMs: number;
  durationSec: number;
  firstName: string;
  activities: Row[];
}

function sessionFacts(session: Row, seedKey?: string): SessionFacts {
  const firstName = trimmed(session.studentName).split(/\s+/)[0] ?? '';
  if (firstName === '') throw new Error('fbaWriteUpV7Inputs: session has no student name');
  const config = isRow(session.config) ? session.config : {};
  const activitySet = [session.activitySet, config.activitySet].find(isRow);
  return {
    seed: seedKey ?? (typeof session.id === 'string' ? session.id : ''),
    startMs: sessionStartMs(session.date),
    durationSec: wholeSeconds(firstNumber(session.duration, session.observationDuration)),
    firstName,
    activities: rows(activitySet?.activities),
  };
}

const pronounsOf = (pronouns: unknown): { studentPronouns?: string } =>
  typeof pronouns === 'string' && pronouns.trim() !== '' ? { studentPronouns: pronouns } : {};

/** An activity period's name: the observer's words for "other", else the set's full name, short name or id. */
function activityLabel(entry: Row, activities: readonly Row[]): string {
  const text = trimmed(entry.text);
  const id = typeof entry.activity === 'string' ? entry.activity : '';
  if (id === OTHER_ACTIVITY && text !== '') return text;
  const known = activities.find((activity) => activity.id === id);
  if (known) return trimmed(known.full) || trimmed(known.label) || id;
  return text || id || 'activity';
}

const sideOf = (side: unknown): SideText | undefined => {
  const text = isRow(side) ? trimmed(side.text) : '';
  return text === '' ? undefined : { text };
};

const entryBehaviors = (entry: Row) => texts(entry.behaviors).map((b) => b.trim()).filter((b) => b !== '');

/** The event as recorded: its description, else its behaviours; several behaviours lead a description. */
function behaviorEventOf(entry: Row): string {
  const behaviors = entryBehaviors(entry);
  const description = trimmed(entry.behaviorDescription);
  if (behaviors.length <= 1) return description || wordList(behaviors);
  return description === '' ? wordList(behaviors) : `${wordList(behaviors)}: ${description}`;
}

const withSides = (entry: Row) => {
  const antecedent = sideOf(entry.antecedent);
  const consequence = sideOf(entry.consequence);
  return { ...(antecedent ? { antecedent } : {}), ...(consequence ? { consequence } : {}) };
};

/** Sentences of the session notes; abbreviations and initials do not end one. */
export function splitSessionNotes(notes: unknown): string[] {
  const PROTECTED = '\u0000';
  const protect = (match: string) => match.replaceAll('.', PROTECTED);
  const text = trimmed(notes)
    .replace(/(?<![\p{L}\p{N}])(?:e\.g\.|i\.e\.|etc\.|vs\.|approx\.)/giu, protect)
    .replace(/\b(?:Mrs|Mr|Ms|Dr|Mx)\./g, protect)
    .replace(/\b[A-Z]\./g, protect);
  return text
    .split(/(?<=[.!?])\s+(?=["'\u201c\u2018\p{Lu}\p{N}])/u)
    .flatMap((sentence) => sentence.trim().split(';'))
    .map((part) => part.replaceAll(PROTECTED, '.').trim())
    .filter((part) => part !== '');
}

function countsOf(entries: readonly Row[]): BehaviorCount[] {
  const tally = new Map<string, number>();
  const add = (behavior: string) => tally.set(behavior, (tally.get(behavior) ?? 0) + 1);
  if (entries.some((entry) => entryBehaviors(entry).length >= 2)) {
    const withBehavior = entries.filter((entry) => entryBehaviors(entry).length > 0);
    for (const entry of withBehavior) for (const behavior of new Set(entryBehaviors(entry).map(behaviorCase))) add(behavior);
    return [
      { behavior: 'total incidents', count: withBehavior.length },
      ...[...tally].map(([behavior, count]) => ({ behavior: `incidents including ${behavior}`, count })),
    ];
  }
  for (const entry of entries) {
    const behavior = wordList(entryBehaviors(entry).map(behaviorCase));
    if (behavior !== '') add(behavior);
  }
  return [...tally].map(([behavior, count]) => ({ behavior, count }));
}

function timelineOf(log: readonly Row[], facts: SessionFacts): ActivityTimelineEntry[] {
  return log.map((entry) => {
    const start = firstNumber(entry.startWallSec, entry.startElapsed);
    const end = firstNumber(entry.endWallSec, entry.endElapsed) ?? facts.durationSec;
    return {
      activity: activityLabel(entry, facts.activities),
      clockWindow: clockWindow(facts.startMs + wholeSeconds(start) * 1000, facts.startMs + wholeSeconds(end) * 1000),
      ...(start === undefined ? {} : { startElapsedSec: Math.trunc(start) }),
      isTransitionCategory: entry.activity === TRANSITION_ACTIVITY,
      isConditionShaped: entry.activity === CONDITION_ACTIVITY,
    };
  });
}

export function buildSessionWriteUpInput({ session, student, seedKey }: { session: Row; student?: Row | null; seedKey?: string }): SessionWriteUpInput {
  const facts = sessionFacts(session, seedKey);
  const anchor = (offset: number) => hedgedClockAnchor(facts.startMs, facts.seed, offset);
  const context = typeof session.context === 'string' ? session.context : '';
  const abcEntries = rows(session.abcEntries);
  return {
    studentFirstName: facts.firstName,
    ...pronounsOf(student?.pronouns),
    frame: {
      duration: durationText(facts.durationSec),
      setting: /[\p{L}\p{N}]/u.test(context) ? settingCase(context.trim()) : 'in the classroom',
      date: dateText(facts.startMs),
      time: clockWindow(facts.startMs, facts.startMs + facts.durationSec * 1000),
    },
    sessionNotes: splitSessionNotes(session.sessionNotes),
    counts: countsOf(abcEntries),
    activityTimeline: timelineOf(rows(session.activityLog), facts),
    events: abcEntries.map((entry) => {
      const elapsedSec = wholeSeconds(firstNumber(entry.wallSec, entry.elapsed));
      return { elapsedSec, clockAnchor: anchor(elapsedSec), behaviorEvent: behaviorEventOf(entry), ...withSides(entry) };
    }),
    logs: rows(session.logEntries)
      .filter((entry) => trimmed(entry.text) !== '')
      .map((entry) => {
        const elapsedSec = wholeSeconds(firstNumber(entry.wallSec, entry.elapsed));
        return { elapsedSec, text: trimmed(entry.text), clockAnchor: anchor(elapsedSec) };
      }),
  };
}

const NUMBER_WORD = String.raw`(?:a|an|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|\d+|several|few|couple)`;
const TIME_MENTION = new RegExp(
  String.raw`\b\d{1,2}:\d{2}\b|\b(?:about|roughly|around|for|after|within|nearly|almost|over)\s+(?:a couple of |a few |an |a )?(?:${NUMBER_WORD}\s*)?(?:minute|hour)s?\b`,
  'i',
);

/** Whether a text already says when, or for how long, so the event should not be given a clock too. */
export const mentionsTime = (text: string) => TIME_MENTION.test(text);

/** The activity whose period holds a moment of recording time. */
function activityAt(moment: number, log: readonly Row[], facts: SessionFacts): string | undefined {
  const period = log.find((entry) => {
    const start = isNumber(entry.startElapsed) ? entry.startElapsed : 0;
    const end = isNumber(entry.endElapsed) ? entry.endElapsed : facts.durationSec;
    return moment >= start && moment < end;
  });
  return period ? activityLabel(period, facts.activities) : undefined;
}

/** The digest of an event leaves out how its clock is worded, which alone never outdates a write-up. */
export function eventAtomDigest(input: EventAtomInput): string {
  const { clockAnchor: _clock, anchorSuppressed: _suppressed, ...facts } = input;
  return hashSessionInput(facts);
}

export function buildEventAtomInputs(session: Row, pronouns?: string | null): Map<string, EventAtom> {
  const facts = sessionFacts(session);
  const log = rows(session.activityLog);
  const atoms = new Map<string, EventAtom>();
  for (const entry of rows(session.abcEntries)) {
    if (typeof entry.id !== 'string' || entry.id === '') continue;
    const moment = wholeSeconds(entry.elapsed);
    const sides = withSides(entry);
    const activity = sides.antecedent ? undefined : activityAt(moment, log, facts);
    const input: EventAtomInput = {
      studentFirstName: facts.firstName,
      ...pronounsOf(pronouns),
      behavior: wordList(entryBehaviors(entry).map(behaviorCase)),
      behaviorEvent: behaviorEventOf(entry),
      ...(sides.antecedent ? { antecedent: sides.antecedent } : {}),
      ...(activity === undefined ? {} : { activity }),
      ...(sides.consequence ? { consequence: sides.consequence } : {}),
    };
    if (mentionsTime(sides.antecedent?.text ?? activity ?? '')) input.anchorSuppressed = true;
    else input.clockAnchor = hedgedClockAnchor(facts.startMs, facts.seed, moment);
    atoms.set(entry.id, { input, digest: eventAtomDigest(input) });
  }
  return atoms;
}
