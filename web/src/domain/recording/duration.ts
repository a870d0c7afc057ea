// Duration recording: episodes of behaviours timed with start/stop toggles.
// Several behaviours may run at once; one behaviour has at most one running
// episode. Times are whole seconds of recording time from the clock.

export interface DurationEpisode {
  behaviorIndex: number;
  behaviorName: string;
  startElapsed: number;
  /** Null while the episode runs. */
  endElapsed: number | null;
  duration: number | null;
  /** Wall-clock start, ISO 8601. */
  timestamp: string;
  /** Wall-clock stop, set only when it stopped while the clock ran. */
  endTimestamp?: string;
}

export type EpisodeStep = { kind: 'start'; behaviorIndex: number } | { kind: 'stop'; behaviorIndex: number; endElapsed: number };

export const isRunning = (episode: DurationEpisode) => episode.endElapsed == null;

function lastIndexOf<T>(list: readonly T[], test: (item: T) => boolean): number {
  for (let i = list.length - 1; i >= 0; i--) if (test(list[i])) return i;
  return -1;
}

function stopped(episode: DurationEpisode, elapsed: number, endTimestamp?: string): DurationEpisode {
  // A stop is never placed before its start, so no episode has a negative length.
  const end = Math.max(elapsed, episode.startElapsed);
  const result: DurationEpisode = { ...episode, endElapsed: end, duration: end - episode.startElapsed };
  if (endTimestamp !== undefined) result.endTimestamp = endTimestamp;
  else delete result.endTimestamp;
  return result;
}

/** Starts the behaviour's episode, or stops it when it runs. */
export function toggleEpisode(
  entries: readonly DurationEpisode[],
  toggle: { bIdx: number; behaviorName: string; elapsed: number; isoTimestamp: string },
): { entries: DurationEpisode[]; step: EpisodeStep } {
  const at = lastIndexOf(entries, (episode) => episode.behaviorIndex === toggle.bIdx && isRunning(episode));
  if (at >= 0) {
    const episode = stopped(entries[at], toggle.elapsed, toggle.isoTimestamp);
    const next = [...entries];
    next[at] = episode;
    return { entries: next, step: { kind: 'stop', behaviorIndex: toggle.bIdx, endElapsed: episode.endElapsed as number } };
  }
  const episode: DurationEpisode = {
    behaviorIndex: toggle.bIdx,
    behaviorName: toggle.behaviorName,
    startElapsed: toggle.elapsed,
    endElapsed: null,
    duration: null,
    timestamp: toggle.isoTimestamp,
  };
  return { entries: [...entries, episode], step: { kind: 'start', behaviorIndex: toggle.bIdx } };
}

/**
 * Takes back the last toggle. An undone start removes that episode; an undone
 * stop lets the episode run again with its start moved later by the time since
 * the stop, so the seconds between the stop and the undo are not counted.
 */
export function undoEpisodeStep(entries: readonly DurationEpisode[], step: EpisodeStep, elapsed: number): DurationEpisode[] {
  if (step.kind === 'start') {
    const at = lastIndexOf(entries, (episode) => episode.behaviorIndex === step.behaviorIndex);
    return at < 0 ? [...entries] : [...entries.slice(0, at), ...entries.slice(at + 1)];
  }
  const at = lastIndexOf(entries, (episode) => episode.behaviorIndex === step.behaviorIndex && episode.endElapsed === step.endElapsed);
  if (at < 0 || entries.some((episode) => episode.behaviorIndex === step.behaviorIndex && isRunning(episode))) return [...entries];
  const { endTimestamp: _gone, ...episode } = entries[at];
  const next = [...entries];
  next[at] = { ...episode, startElapsed: episode.startElapsed + Math.max(0, elapsed - step.endElapsed), endElapsed: null, duration: null };
  return next;
}

/**
 * Stops every running episode at `elapsed` (at the finish, or at the time a
 * crash slot was saved). The wall-clock stop is known only when the clock ran.
 */
export function closeOpenEpisodes(
  entries: readonly DurationEpisode[],
  elapsed: number,
  running: boolean,
  isoTimestamp: string,
): { entries: DurationEpisode[]; closed: number } {
  let closed = 0;
  const next = entries.map((episode) => {
    if (!isRunning(episode)) return episode;
    closed++;
    return stopped(episode, elapsed, running ? isoTimestamp : undefined);
  });
  return { entries: next, closed };
}

/** What the screen says after closing the episodes a crash left running. */
export function recoveredEpisodesNotice(closed: number): string {
  return `Recovered session. Closed ${closed} interrupted ${closed === 1 ? 'episode' : 'episodes'}.`;
}

/** One behaviour's episodes and seconds so far; a running episode counts up to now. */
export function episodeTotals(entries: readonly DurationEpisode[], bIdx: number, elapsed: number): { episodes: number; totalSec: number; running: boolean } {
  let episodes = 0;
  let totalSec = 0;
  let running = false;
  for (const episode of entries) {
    if (episode.behaviorIndex !== bIdx) continue;
    episodes++;
    if (isRunning(episode)) {
      running = true;
      totalSec += Math.max(0, elapsed - episode.startElapsed);
    } else {
      totalSec += episode.duration ?? 0;
    }
  }
  return { episodes, totalSec, running };
}

/** The duration members of the phone's timed state. */
export function durationPhoneFields(entries: readonly DurationEpisode[]): {
  active_behaviors: number[];
  duration_entries: { behavior_id: number; start_elapsed_s: number; end_elapsed_s?: number }[];
} {
  // The phone reads whole, non-negative seconds.
  const whole = (seconds: number) => Math.max(0, Math.floor(seconds));
  const active = new Set<number>();
  const list = entries.map((episode) => {
    const item: { behavior_id: number; start_elapsed_s: number; end_elapsed_s?: number } = {
      behavior_id: episode.behaviorIndex + 1,
      start_elapsed_s: whole(episode.startElapsed),
    };
    if (isRunning(episode)) active.add(episode.behaviorIndex + 1);
    else item.end_elapsed_s = whole(episode.endElapsed as number);
    return item;
  });
  return { active_behaviors: [...active].sort((a, b) => a - b), duration_entries: list };
}
