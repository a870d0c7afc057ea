// Corrections of a saved session's duration episodes and latency trials: the
// rules a new or edited one must meet, and what the stored record becomes.
import type { Row } from '../../data/runtime';
import { minutesSeconds, namedBehaviors } from './statistics';

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** m:ss (or plain seconds) typed into the session, in whole seconds; null when it does not read. */
export function parseMinutesSeconds(text: string): number | null {
  const t = text.trim();
  const m = /^(\d+):([0-5]\d)$/.exec(t);
  if (m) return Number(m[1]) * 60 + Number(m[2]);
  return /^\d+$/.test(t) ? Number(t) : null;
}

// Duration episodes

export const overlapMessage = (name: string, startSec: number) => `Overlaps the ${name} episode that starts ${minutesSeconds(startSec)}.`;
export const episodeBoundsMessage = (lengthSec: number) => `Enter a start and an end between 0:00 and ${minutesSeconds(lengthSec)}, the end not before the start.`;

/**
 * The position of the behaviour an episode belongs to. The statistics count an
 * episode under the behaviour its name names, so that name decides here too:
 * an episode from elsewhere may carry the name alone. An episode whose name
 * names no behaviour of the session keeps the position it carries, if any.
 */
export function episodeBehaviorIndex(episode: Row, behaviors: unknown): number | null {
  if (typeof episode.behaviorName === 'string') {
    const named = namedBehaviors(behaviors).find((b) => b.name === episode.behaviorName);
    if (named) return named.index;
  }
  return Number.isInteger(episode.behaviorIndex) ? (episode.behaviorIndex as number) : null;
}

/** The earliest other episode of the same behaviour that the span would overlap. */
export function overlappingEpisode(episodes: readonly Row[], behaviorIndex: number, start: number, end: number, except: number | null, behaviors?: unknown): Row | null {
  let found: Row | null = null;
  episodes.forEach((e, i) => {
    if (i === except || episodeBehaviorIndex(e, behaviors) !== behaviorIndex || !finite(e.startElapsed)) return;
    const s = e.startElapsed;
    const eEnd = finite(e.endElapsed) ? e.endElapsed : null;
    const overlaps =
      eEnd === null ? s < end : eEnd === s ? s > start && s < end : s < end && eEnd > start;
    if (overlaps && (!found || s < (found.startElapsed as number))) found = e;
  });
  return found;
}

/** Null when the span is a valid one for this episode; else what is wrong. */
export function episodeProblem(
  episodes: readonly Row[],
  behaviorIndex: number,
  start: number | null,
  end: number | null,
  lengthSec: number,
  except: number | null,
  behaviors?: unknown,
): string | null {
  if (start === null || end === null || start < 0 || end < start || end > lengthSec) return episodeBoundsMessage(lengthSec);
  const other = overlappingEpisode(episodes, behaviorIndex, start, end, except, behaviors);
  return other ? overlapMessage(String(other.behaviorName ?? ''), other.startElapsed as number) : null;
}

/** An episode given new times: changed sides lose what only held for the old ones. */
export function retimeEpisode(episode: Row, start: number, end: number): Row {
  const startChanged = start !== episode.startElapsed;
  const endChanged = end !== episode.endElapsed;
  const next: Row = { ...episode, startElapsed: start, endElapsed: end, duration: end - start };
  if (endChanged) delete next.endTimestamp;
  const clip = (episode.durationWindowClip ?? null) as Row | null;
  if (clip) {
    const kept = { start: !startChanged && clip.start === true, end: !endChanged && clip.end === true };
    if (kept.start || kept.end) next.durationWindowClip = kept;
    else delete next.durationWindowClip;
  }
  if (startChanged || episode.retimed === true) next.retimed = true;
  return next;
}

export function newEpisode(behaviorIndex: number, behaviorName: string, start: number, end: number, nowMs: number): Row {
  return { behaviorIndex, behaviorName, startElapsed: start, endElapsed: end, duration: end - start, timestamp: new Date(nowMs).toISOString(), _source: 'manual' };
}

/** A deleted entry put back before the first one that starts later. */
export function restoreInOrder(list: readonly Row[], entry: Row, key: 'startElapsed' | 'promptElapsed'): Row[] {
  const at = list.findIndex((e) => Number(e[key]) > Number(entry[key]));
  const next = list.slice();
  next.splice(at < 0 ? next.length : at, 0, entry);
  return next;
}

// Latency trials

export interface TrialEdit {
  noResponse: boolean;
  /** Seconds as typed. */
  latency: string;
  behaviorIndex: number;
  details: string;
}

/** The latency typed, to a tenth of a second; null when it is not a number above 0. */
export function parseLatency(text: string): number | null {
  const v = Number(text.trim());
  return text.trim() !== '' && Number.isFinite(v) && v > 0 ? Math.round(v * 10) / 10 : null;
}

const behaviorNameAt = (behaviors: readonly unknown[], index: number): string | null => {
  const b = behaviors[index];
  if (typeof b === 'string') return b;
  if (b && typeof b === 'object' && typeof (b as Row).name === 'string') return (b as Row).name as string;
  return null;
};

/**
 * A trial as edited, or null when the edit breaks the rules (a latency not above
 * 0, a behaviour the session does not have). An edit of the details alone
 * writes only them.
 */
export function editTrial(trial: Row, edit: TrialEdit, behaviors: readonly unknown[], shownLatency: string): Row | null {
  const details = edit.details.trim();
  const withDetails = (t: Row): Row => {
    const next = { ...t };
    if (details) next.promptDetail = details;
    else delete next.promptDetail;
    return next;
  };
  const onlyDetails = edit.noResponse === (trial.noResponse === true) && edit.behaviorIndex === trial.behaviorIndex && (edit.noResponse || edit.latency.trim() === shownLatency);
  if (onlyDetails) return withDetails(trial);
  if (edit.noResponse) return withDetails({ ...trial, noResponse: true, responseElapsed: null, latency: null });
  const latency = parseLatency(edit.latency);
  const name = behaviorNameAt(behaviors, edit.behaviorIndex);
  if (latency === null || name === null) return null;
  const prompt = finite(trial.promptElapsed) ? trial.promptElapsed : 0;
  return withDetails({ ...trial, behaviorIndex: edit.behaviorIndex, behaviorName: name, latency, responseElapsed: Math.round((prompt + latency) * 10) / 10, noResponse: false });
}

export function newTrial(trials: readonly Row[], edit: TrialEdit & { prompt: number }, behaviors: readonly unknown[], nowMs: number): Row | null {
  const name = behaviorNameAt(behaviors, edit.behaviorIndex);
  const latency = edit.noResponse ? null : parseLatency(edit.latency);
  if (name === null || (!edit.noResponse && latency === null) || edit.prompt < 0) return null;
  const highest = trials.reduce((a, t) => (finite(t.trialNumber) ? Math.max(a, t.trialNumber) : a), 0);
  const trial: Row = {
    behaviorIndex: edit.behaviorIndex,
    behaviorName: name,
    trialNumber: highest + 1,
    promptElapsed: edit.prompt,
    responseElapsed: latency === null ? null : Math.round((edit.prompt + latency) * 10) / 10,
    latency,
    noResponse: edit.noResponse,
    timestamp: new Date(nowMs).toISOString(),
    _source: 'manual',
  };
  if (edit.details.trim()) trial.promptDetail = edit.details.trim();
  return trial;
}

/** "2.5s": at most one decimal. */
export const latencyText = (latency: number) => `${Math.round(latency * 10) / 10}s`;
