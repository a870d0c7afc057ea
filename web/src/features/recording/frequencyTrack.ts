// The marks track of the frequency screen: which stretch of time it shows,
// which marks it draws as one cluster, and the minutes its ruler labels.
// Positions are in pixels from the frame's left edge; the screen supplies
// the width it draws at.

/** A frame never shows more than five minutes, so marks stay far enough apart to tap. */
export const MAX_FRAME_SEC = 300;
/** Marks this close to the first mark of a run are drawn as one cluster. */
export const CLUSTER_PX = 10;

/** The length of one frame: the planned length of a short session, else five minutes. */
export function trackFrameSec(plannedSec: number | null | undefined): number {
  return typeof plannedSec === 'number' && plannedSec > 0 && plannedSec < MAX_FRAME_SEC ? plannedSec : MAX_FRAME_SEC;
}

/** The frame that holds a recording time; frame k covers [k × length, (k + 1) × length). */
export const frameOf = (elapsed: number, frameSec: number): number => Math.max(0, Math.floor(elapsed / frameSec));

export interface TrackMark {
  id: string;
  elapsed: number;
}

export interface MarkCluster<T extends TrackMark> {
  marks: T[];
  /** Pixels from the frame's left edge of the run's first mark. */
  x: number;
}

/**
 * The marks of one frame, in time order, grouped into runs: a mark within
 * 10 px of the first mark of the current run joins it, any other starts a
 * new run. A run of one is a single mark.
 */
export function clusterMarks<T extends TrackMark>(marks: readonly T[], frame: number, frameSec: number, widthPx: number): MarkCluster<T>[] {
  const start = frame * frameSec;
  const inFrame = marks
    .filter((mark) => Number.isFinite(mark.elapsed) && mark.elapsed >= start && mark.elapsed < start + frameSec)
    .sort((a, b) => a.elapsed - b.elapsed);
  const clusters: MarkCluster<T>[] = [];
  for (const mark of inFrame) {
    const x = ((mark.elapsed - start) / frameSec) * widthPx;
    const current = clusters[clusters.length - 1];
    if (current && x - current.x <= CLUSTER_PX) current.marks.push(mark);
    else clusters.push({ marks: [mark], x });
  }
  return clusters;
}

/** The whole minutes the ruler labels under a frame, never past the planned end. */
export function rulerMinutes(frame: number, frameSec: number, plannedSec?: number | null): number[] {
  const start = frame * frameSec;
  let end = start + frameSec;
  if (typeof plannedSec === 'number' && plannedSec > 0) end = Math.min(end, plannedSec);
  const minutes: number[] = [];
  for (let m = Math.ceil(start / 60); m * 60 <= end; m++) minutes.push(m);
  return minutes;
}

/** The least room one ruler label takes: "10:00" at the ruler's size, with space on both sides. */
export const RULER_LABEL_PX = 56;
const RULER_STEPS_MIN = [1, 2, 5, 10, 15, 30, 60];

/**
 * Every how many minutes the ruler writes the time at this width, so that no
 * two labels touch: a narrow track labels fewer minutes, and one too narrow
 * for two labels labels only the frame's first minute.
 */
export function rulerLabelStep(frameSec: number, widthPx: number): number {
  const perMinute = (60 / frameSec) * widthPx;
  return RULER_STEPS_MIN.find((step) => step * perMinute >= RULER_LABEL_PX) ?? Number.POSITIVE_INFINITY;
}

/** The ruler's minutes under a frame, each with whether its time is written. */
export function rulerTicks(frame: number, frameSec: number, widthPx: number, plannedSec?: number | null): { minute: number; labelled: boolean }[] {
  const minutes = rulerMinutes(frame, frameSec, plannedSec);
  const step = rulerLabelStep(frameSec, widthPx);
  return minutes.map((minute) => ({ minute, labelled: (minute - minutes[0]) % step === 0 }));
}

/** A recording time as the track writes it, m:ss. */
export function trackTime(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The label of a mark or cluster on the track. */
export function clusterLabel(cluster: MarkCluster<TrackMark>, behavior: string): string {
  const first = trackTime(cluster.marks[0].elapsed);
  return cluster.marks.length === 1 ? `${behavior} at ${first}` : `${cluster.marks.length} ${behavior} marks near ${first}`;
}

/** The title of the list a tapped cluster opens. */
export const clusterRemovalTitle = (behavior: string): string => `Which ${behavior} mark should be removed?`;
