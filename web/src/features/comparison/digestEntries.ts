// What the cross-session pipeline sends the digest prompt builder for each
// session: the common header every digest entry carries, and the members each
// recording unit adds (the interval grid or frequency events, the duration and
// latency episodes, the ABC entries). The native reader skips members it does
// not know, so an entry is sent whole.
import { isObject, isText } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { wallClockSpan } from '../../domain/recording/sessionRecord';
import { resolveMethodAlias } from '../../data/records/methods';

export interface DigestBehaviorRate {
  name: string;
  pct?: number;
  count?: number;
}

export interface DigestNote {
  text: string;
  elapsed?: number;
  wallSec?: number;
  tags?: string[];
}

export interface DigestEntry {
  id: string | null;
  sessionDigest: string | null;
  sessionDigestKey: string | null;
  studentName: string;
  studentPronouns: string | null;
  date: string;
  method: string;
  context: string;
  sessionNotes: string;
  duration: number;
  wallMinutes: number | null;
  intervalCount: number;
  behaviorRates: DigestBehaviorRate[];
  notes: DigestNote[];
  abcEntries: Row[];
  activityLog: Row[] | null;
  intervalSec?: number | null;
  intervalSecSource?: string | null;
  data?: unknown[] | null;
  frequencyEvents?: Row[] | null;
  derivedWindowSec?: number | null;
  behaviors?: string[];
  durationEntries?: Row[];
  latencyEntries?: Row[];
  activitySet?: Row[] | null;
}

/** A row of the cross-session trend chart: the session's value per behaviour name. */
export type TrendRow = Record<string, unknown> & { sessionId?: unknown };

export interface DigestBuildInput {
  sessions: readonly Row[];
  studentName: string;
  runPronouns: string | null;
  intervalTrendData: readonly TrendRow[];
  allBehaviorNames: readonly string[];
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const textOr = (v: unknown, fallback: string) => (isText(v) ? v : fallback);
const spellingKey = (name: string) => name.toLowerCase().replace(/\s+/g, ' ').trim();

/** The session's target behaviours, each once, under the student's spelling where it has one. */
export function targetBehaviors(session: Row, allBehaviorNames: readonly string[]): string[] {
  const known = new Map(allBehaviorNames.map((name) => [spellingKey(name), name.trim()]));
  const out: string[] = [];
  const seen = new Set<string>();
  for (const raw of list(session.behaviors)) {
    const name = isText(raw) ? raw : isObject(raw) && isText(raw.name) ? raw.name : null;
    if (name === null || name.trim() === '') continue;
    const key = spellingKey(name);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(known.get(key) ?? name.trim());
  }
  return out;
}

function noteEntries(session: Row): DigestNote[] {
  const observed = list(session.observationEntries).filter((e) => isObject(e) && e.role === 'note');
  const source = observed.length > 0 ? observed : [session.logEntries, session.notes, session.currentNotes].find(Array.isArray) ?? [];
  const out: DigestNote[] = [];
  for (const raw of source) {
    if (!isObject(raw) || !isText(raw.text) || raw.text.trim() === '') continue;
    const note: DigestNote = { text: raw.text };
    if (isNum(raw.elapsed)) note.elapsed = raw.elapsed;
    if (isNum(raw.wallSec)) note.wallSec = raw.wallSec;
    const tags = list(raw.tags).filter(isText);
    if (tags.length > 0) note.tags = tags;
    out.push(note);
  }
  return out;
}

function wallMinutesOf(session: Row): number | null {
  const start = isText(session.startTime) ? Date.parse(session.startTime) : session.startTime;
  const end = isText(session.endTime) ? Date.parse(session.endTime) : session.endTime;
  const seconds = wallClockSpan({ startTime: start as number, endTime: end as number });
  return seconds === null ? null : Math.round(seconds / 60);
}

function sessionNotesOf(session: Row): string {
  if (isText(session.sessionNotes)) return session.sessionNotes;
  return isText(session.notes) ? session.notes : '';
}

function commonEntry(session: Row, input: DigestBuildInput): DigestEntry {
  const duration = isNum(session.duration) ? session.duration : isNum(session.observationDuration) ? session.observationDuration : 0;
  return {
    id: isText(session.id) ? session.id : null,
    sessionDigest: isText(session.sessionDigest) ? session.sessionDigest : null,
    sessionDigestKey: isText(session.sessionDigestKey) ? session.sessionDigestKey : null,
    studentName: input.studentName,
    studentPronouns: input.runPronouns,
    date: textOr(session.date, ''),
    method: String(resolveMethodAlias(session.method)),
    context: textOr(session.context, ''),
    sessionNotes: sessionNotesOf(session),
    duration,
    wallMinutes: wallMinutesOf(session),
    intervalCount: 0,
    behaviorRates: [],
    notes: noteEntries(session),
    abcEntries: [],
    activityLog: Array.isArray(session.activityLog) ? session.activityLog.filter(isObject) : null,
  };
}

const chartRowOf = (session: Row, rows: readonly TrendRow[]) => rows.find((row) => row.sessionId === session.id);

/** The observation window of a frequency session in seconds. */
function frequencyWindow(session: Row): number {
  if (isNum(session.observationDuration) && session.observationDuration > 0) return session.observationDuration;
  return isNum(session.duration) ? session.duration : 0;
}

/** Interval and frequency sessions. */
export function buildIntervalDigestEntries(input: DigestBuildInput): DigestEntry[] {
  return input.sessions.map((session) => {
    const entry = commonEntry(session, input);
    const behaviors = targetBehaviors(session, input.allBehaviorNames);
    const row = chartRowOf(session, input.intervalTrendData);
    if (entry.method === 'FREQUENCY') {
      const window = frequencyWindow(session);
      const rawNames = list(session.behaviors).map((b) => (isText(b) ? b : isObject(b) && isText(b.name) ? b.name : ''));
      const events = Array.isArray(session.frequencyEvents) ? session.frequencyEvents.filter(isObject) : null;
      const counts = new Map<string, number>();
      for (const event of events ?? []) {
        if (event.subject !== 'target' || !isNum(event.elapsed) || event.elapsed < 0 || event.elapsed > window) continue;
        const name = isNum(event.behaviorIndex) ? rawNames[event.behaviorIndex] : undefined;
        if (name === undefined) continue;
        const key = spellingKey(name);
        counts.set(key, (counts.get(key) ?? 0) + 1);
      }
      const behaviorRates = behaviors.map((name) => {
        const rate = row?.[name];
        return { name, ...(isNum(rate) ? { pct: rate } : {}), count: counts.get(spellingKey(name)) ?? 0 };
      });
      return {
        ...entry,
        intervalSec: null,
        intervalSecSource: null,
        intervalCount: 0,
        behaviorRates,
        data: null,
        frequencyEvents: events,
        derivedWindowSec: window,
        behaviors,
      };
    }
    const data = list(session.data);
    const behaviorRates: DigestBehaviorRate[] = [];
    for (const name of behaviors) {
      const value = row === undefined ? 0 : row[name];
      if (isNum(value)) behaviorRates.push({ name, pct: value });
    }
    return {
      ...entry,
      intervalSec: isNum(session.intervalSec) ? session.intervalSec : null,
      intervalSecSource: isText(session.intervalSecSource) ? session.intervalSecSource : isObject(session.config) && isText(session.config.intervalSecSource) ? session.config.intervalSecSource : null,
      intervalCount: data.length,
      behaviorRates,
      data,
      frequencyEvents: null,
      derivedWindowSec: null,
      behaviors,
    };
  });
}

/** Duration and latency sessions, in date order. */
export function buildDurationDigestEntries(input: DigestBuildInput): DigestEntry[] {
  const sorted = [...input.sessions].sort((a, b) => textOr(a.date, '').localeCompare(textOr(b.date, '')));
  return sorted.map((session) => {
    const entry = commonEntry(session, input);
    return {
      ...entry,
      durationEntries: entry.method === 'DURATION' ? list(session.durationEntries).filter(isObject) : [],
      latencyEntries: entry.method === 'LATENCY' ? list(session.latencyEntries).filter(isObject) : [],
      behaviors: targetBehaviors(session, input.allBehaviorNames),
    };
  });
}

function activitySetOf(session: Row): Row[] | null {
  const set = session.activitySet;
  if (Array.isArray(set)) return set.filter(isObject);
  if (isObject(set) && Array.isArray(set.activities)) return set.activities.filter(isObject);
  return null;
}

/** ABC sessions. */
export function buildAbcDigestEntries(input: DigestBuildInput): DigestEntry[] {
  return input.sessions.map((session) => ({
    ...commonEntry(session, input),
    abcEntries: list(session.abcEntries).filter(isObject),
    activitySet: activitySetOf(session),
  }));
}
