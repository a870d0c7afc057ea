// The mark track of one behaviour on the frequency screen: a lane for the
// student (and one for the peer) showing the marks of one time frame, marks
// close together drawn as one cluster, and the ruler of whole minutes below.
import { memo, useEffect, useRef, useState, type RefObject } from 'react';
import type { EventSubject, FrequencyEvent } from '../../domain/recording/frequency';
import { clusterLabel, clusterMarks, rulerTicks, trackTime, type MarkCluster } from './frequencyTrack';

/**
 * The width the marks are drawn across, following the window; a fallback
 * before the first layout. The ruler is measured: it spans exactly the
 * lanes' drawing area, which is inset from the lane's edges so that a mark
 * at the very start or end of a frame stays whole.
 */
export function useTrackWidth(fallback = 600) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(fallback);
  useEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const measure = () => {
      const w = el.getBoundingClientRect().width;
      if (w > 0) setWidth(w);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

export interface TrackView {
  frame: number;
  frameSec: number;
  width: number;
  /** The time the track shows, when it lies in this frame; null when the view is on another frame. */
  nowSec: number | null;
  /** The frame moved forward since the last draw: slide the new one in. */
  slide: boolean;
}

const pct = (seconds: number, view: TrackView) => `${((seconds - view.frame * view.frameSec) / view.frameSec) * 100}%`;

export const MarkLane = memo(function MarkLane({ behavior, bIdx, subject, marks, view, label, onPick }: {
  behavior: string;
  bIdx: number;
  subject: EventSubject;
  marks: readonly FrequencyEvent[];
  view: TrackView;
  /** "Student" or "Peer" when the behaviour has two lanes. */
  label?: string;
  onPick: (pick: { bIdx: number; subject: EventSubject; marks: FrequencyEvent[] }) => void;
}) {
  const clusters: MarkCluster<FrequencyEvent>[] = clusterMarks(marks, view.frame, view.frameSec, view.width);
  const name = subject === 'peer' ? `${behavior} (peer)` : behavior;
  return (
    <div className="cv-rec-lane-track" data-subject={subject}>
      {label && <span className="cv-rec-lane-label">{label}</span>}
      <div
        key={view.frame}
        className="cv-rec-marks"
        role="group"
        aria-label={`${name} marks`}
        data-slide={view.slide || undefined}
      >
        <div className="cv-rec-marks-area">
        {/* The line of the current time goes under the marks, so it never hides a count. */}
        {view.nowSec !== null && <span className="cv-rec-now" style={{ left: pct(view.nowSec, view) }} aria-hidden="true" />}
        {clusters.map((cluster) => {
          const many = cluster.marks.length > 1;
          return (
            <button
              key={cluster.marks[0].id}
              type="button"
              className={many ? 'cv-rec-cluster' : 'cv-rec-mark'}
              style={{ left: `${cluster.x}px` }}
              aria-label={clusterLabel(cluster, name)}
              title={clusterLabel(cluster, name)}
              onClick={() => onPick({ bIdx, subject, marks: cluster.marks })}
            >
              {many ? cluster.marks.length : ''}
            </button>
          );
        })}
        </div>
      </div>
    </div>
  );
});

export function TimeRuler({ view, plannedSec, rulerRef, labelled }: {
  view: TrackView;
  plannedSec: number | null;
  rulerRef: RefObject<HTMLDivElement | null>;
  /** The lanes carry "Student" and "Peer" labels: the ruler keeps their column free. */
  labelled: boolean;
}) {
  const ticks = rulerTicks(view.frame, view.frameSec, view.width, plannedSec);
  return (
    <div className="cv-rec-lane-track cv-rec-ruler-row">
      {labelled && <span className="cv-rec-lane-label" aria-hidden="true" />}
      <div className="cv-rec-ruler" role="group" aria-label="Time ruler" ref={rulerRef}>
        {ticks.map(({ minute, labelled: written }) => (
          <span key={minute} className="cv-rec-ruler-tick" style={{ left: pct(minute * 60, view) }}>
            {written ? trackTime(minute * 60) : ''}
          </span>
        ))}
      </div>
    </div>
  );
}
