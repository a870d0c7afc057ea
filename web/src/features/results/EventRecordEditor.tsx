// Correcting a frequency session's record on its timeline: an occurrence is
// selected by pointer, by keyboard or from the list of occurrences, dragged to
// another time or lane, nudged with the arrow keys (a held key is written
// once it is let go), stepped through when marks crowd together, deleted and
// brought back with Undo. The drawing of the record stays with the results
// view; this file adds the marks' handles, the controls and the list.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode, type RefObject } from 'react';
import type { Row } from '../../data/runtime';
import {
  clusterAround,
  deleteEvent,
  draftLane,
  draftTime,
  moveEvent,
  nearestLane,
  nearestMark,
  restoreEvent,
  retimeEvent,
  SELECT_RADIUS_PX,
  validEvents,
  type EditLane,
  type EditMark,
  type EventListChange,
} from '../../domain/results/frequencyEdits';
import { minutesSeconds } from '../../domain/results/statistics';

/** How long a deleted occurrence can be brought back. */
export const UNDO_MS = 5000;
const HANDLE_MIN_WIDTH = 14;
/** The hover label goes above its lane when this much room remains there. */
const LABEL_ROOM = 8;

export interface EventGeometry {
  /** Width of the drawing in its own units. */
  width: number;
  plotLeft: number;
  plotWidth: number;
  totalSec: number;
  lanes: EditLane[];
  marks: EditMark[];
  latest: number;
  x: (t: number) => number;
}

export const deletedAnnouncement = (k: number, n: number, time: string) => `Event ${k} of ${n} at ${time} deleted. Undo available for 5 seconds.`;
export const restoredAnnouncement = (time: string) => `Event at ${time} restored.`;

interface Drag {
  mark: EditMark;
  startX: number;
  time: number;
  lane: number;
  pointerId: number;
}

interface Offer {
  event: Row;
  /** Where the deleted mark was, in drawing units, so that the notice stays there. */
  x: number;
  laneIndex: number;
  list: unknown[];
}

/**
 * The editing state of one event record. `edit` applies a list operation
 * (shown at once, written at once or after a held key's pause); `stored` is
 * the session's event list as the screen holds it.
 */
export function useEventEditor({
  geometry,
  stored,
  behaviors,
  edit,
  active,
  svg,
}: {
  geometry: EventGeometry;
  stored: unknown;
  behaviors: unknown;
  edit?: (operation: (events: unknown) => EventListChange) => void;
  /** The Timeline is shown and the record may be corrected. */
  active: boolean;
  svg: RefObject<SVGSVGElement | null>;
}) {
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [hover, setHover] = useState<EditMark | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [offer, setOffer] = useState<Offer | null>(null);
  const [announcement, setAnnouncement] = useState('');
  const slider = useRef<SVGRectElement | null>(null);
  const wantFocus = useRef(false);
  const { marks, lanes } = geometry;
  const selected = marks.find((m) => m.id === selectedId) ?? null;

  const apply = useCallback(
    (operation: (events: unknown) => EventListChange): unknown[] | null => {
      if (!edit) return null;
      let after: unknown[] | null = null;
      edit((events) => {
        const change = operation(events);
        after = change.events;
        return change;
      });
      return after;
    },
    [edit],
  );

  // The undo offer ends after its time, on any other change of the list, when the Timeline is left,
  // and for a peer occurrence when peer counting is turned off (its lane is gone).
  useEffect(() => {
    if (!offer) return;
    const timer = setTimeout(() => setOffer(null), UNDO_MS);
    return () => clearTimeout(timer);
  }, [offer]);
  useEffect(() => {
    if (!offer) return;
    const peerGone = offer.event.subject === 'peer' && !lanes.some((l) => l.subject === 'peer');
    if (stored !== offer.list || !active || peerGone) setOffer(null);
  }, [stored, active, lanes, offer]);
  // A selection of an occurrence that is gone (or of a record no longer editable) ends.
  useEffect(() => {
    if (selectedId !== null && (!active || !selected)) setSelectedId(null);
  }, [active, selected, selectedId]);
  useEffect(() => {
    if (wantFocus.current && selected) {
      wantFocus.current = false;
      slider.current?.focus();
    }
  });

  const select = useCallback((id: string | null, focus = false) => {
    setSelectedId(id);
    setOffer(null);
    wantFocus.current = focus && id !== null;
  }, []);

  /** Drawing units at a client position. */
  const toUnits = (clientX: number, clientY: number) => {
    const r = svg.current?.getBoundingClientRect();
    const box = svg.current?.viewBox?.baseVal;
    if (!r || !r.width || !box || !box.width) return { x: clientX, y: clientY, scale: 1 };
    const scale = r.width / box.width;
    return { x: (clientX - r.left) / scale, y: (clientY - r.top) / scale, scale };
  };
  const secondsPerUnit = geometry.totalSec / Math.max(1, geometry.plotWidth);

  const candidate = (x: number, y: number) => {
    const lane = nearestLane(lanes, y);
    return lane < 0 ? null : nearestMark(marks, lane, x);
  };

  const onPointerMove = (e: PointerEvent<SVGElement>) => {
    const at = toUnits(e.clientX, e.clientY);
    if (drag && e.pointerId === drag.pointerId) {
      const under = nearestLane(lanes, at.y);
      setDrag({ ...drag, time: draftTime(drag.mark.elapsed, (at.x - drag.startX) * secondsPerUnit, geometry.latest), lane: draftLane(lanes, drag.mark.laneIndex, under) });
      return;
    }
    // Re-drawn only when the hovered mark changes, not on every pointer move.
    const next = candidate(at.x, at.y);
    setHover((h) => (h?.id === next?.id && h?.x === next?.x ? h : next));
  };
  const onPointerDown = (e: PointerEvent<SVGElement>) => {
    if (e.button !== 0 || !edit) return;
    const at = toUnits(e.clientX, e.clientY);
    const mark = candidate(at.x, at.y);
    const lane = mark ? lanes[mark.laneIndex] : null;
    const distancePx = mark && lane ? Math.hypot(mark.x - at.x, lane.y + lane.height / 2 - at.y) * at.scale : Infinity;
    if (!mark || distancePx > SELECT_RADIUS_PX) {
      select(null);
      return;
    }
    e.preventDefault();
    select(mark.id, true);
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    setDrag({ mark, startX: at.x, time: mark.elapsed, lane: mark.laneIndex, pointerId: e.pointerId });
  };
  const finishDrag = (e: PointerEvent<SVGElement>) => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    setDrag(null);
    const { mark, time, lane } = drag;
    if (time !== mark.elapsed) apply((events) => retimeEvent(events, mark.id, time, 'immediate'));
    if (lane !== mark.laneIndex) {
      const from = lanes[mark.laneIndex];
      const to = lanes[lane];
      apply((events) =>
        moveEvent(events, mark.id, to.behaviorIndex !== from.behaviorIndex ? { kind: 'behavior', behaviorIndex: to.behaviorIndex } : { kind: 'subject', subject: to.subject }, behaviors),
      );
    }
  };
  const cancelDrag = () => setDrag(null);

  const onSliderKey = (e: KeyboardEvent) => {
    if (!selected) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (drag) return cancelDrag();
      return select(null);
    }
    const step = e.shiftKey ? 10 : 1;
    const to =
      e.key === 'ArrowLeft' || e.key === 'ArrowDown'
        ? selected.elapsed - step
        : e.key === 'ArrowRight' || e.key === 'ArrowUp'
          ? selected.elapsed + step
          : e.key === 'Home'
            ? 0
            : e.key === 'End'
              ? geometry.latest
              : null;
    if (to === null) return;
    e.preventDefault();
    const time = Math.min(geometry.latest, Math.max(0, to));
    if (time === selected.elapsed) return;
    // A key held down is written once it is let go; a single press at once.
    apply((events) => retimeEvent(events, selected.id, time, e.repeat ? 'debounced' : 'immediate'));
    wantFocus.current = true;
  };

  const remove = () => {
    if (!selected) return;
    const event = validEvents(stored).find((ev) => ev.id === selected.id);
    if (!event) return;
    const laneMarks = marks.filter((m) => m.laneIndex === selected.laneIndex);
    const k = laneMarks.findIndex((m) => m.id === selected.id) + 1;
    const time = minutesSeconds(selected.elapsed);
    const after = apply((events) => deleteEvent(events, selected.id));
    if (!after) return;
    setOffer({ event, x: selected.x, laneIndex: selected.laneIndex, list: after });
    setAnnouncement(deletedAnnouncement(k, laneMarks.length, time));
  };
  const undo = () => {
    if (!offer) return;
    const { event } = offer;
    setOffer(null);
    apply((events) => restoreEvent(events, event));
    setAnnouncement(restoredAnnouncement(minutesSeconds(Number(event.elapsed))));
    setSelectedId(String(event.id));
    wantFocus.current = true;
  };

  return { selected, selectedId, hover, setHover, drag, offer, announcement, slider, select, remove, undo, onPointerMove, onPointerDown, finishDrag, cancelDrag, onSliderKey, editable: !!edit && active };
}

export type EventEditor = ReturnType<typeof useEventEditor>;

/** The parts drawn inside the record's SVG: the pointer's surface, the hover label, the selected mark and the drag handle. */
export function EventEditLayer({ editor, geometry, laneLabel }: { editor: EventEditor; geometry: EventGeometry; laneLabel: (lane: EditLane) => string }) {
  const { lanes } = geometry;
  if (!editor.editable || lanes.length === 0) return null;
  const top = lanes[0].y;
  const bottom = lanes[lanes.length - 1].y + lanes[lanes.length - 1].height;
  const { hover, selected, drag } = editor;
  const hoverLane = hover ? lanes[hover.laneIndex] : null;
  const labelAbove = hoverLane ? hoverLane.y - LABEL_ROOM >= 0 : true;
  const shownLane = drag ? lanes[drag.lane] : selected ? lanes[selected.laneIndex] : null;
  const shownX = drag ? geometry.x(drag.time) : selected?.x;
  const handleW = HANDLE_MIN_WIDTH;
  const readout = drag ? minutesSeconds(drag.time) : '';
  // The readout sits right of the handle, or left of it when it would pass the plot's edge.
  const readoutRight = shownX !== undefined && shownX + handleW / 2 + 6 + readout.length * 7 <= geometry.plotLeft + geometry.plotWidth;
  return (
    <g className="cv-results-event-edit">
      <rect
        className="cv-results-event-surface"
        data-event-surface=""
        x={geometry.plotLeft - 12}
        y={top}
        width={geometry.plotWidth + 24}
        height={bottom - top}
        fill="transparent"
        onPointerMove={editor.onPointerMove}
        onPointerDown={editor.onPointerDown}
        onPointerUp={editor.finishDrag}
        onPointerCancel={editor.cancelDrag}
        onPointerLeave={() => !drag && editor.setHover(null)}
      />
      {hover && hoverLane && !drag && (
        <text x={hover.x} y={labelAbove ? hoverLane.y - 2 : hoverLane.y + hoverLane.height + 12} textAnchor="middle" className="cv-results-event-hover" pointerEvents="none">
          {minutesSeconds(hover.elapsed)}
        </text>
      )}
      {selected && shownLane && shownX !== undefined && (
        <>
          <rect
            ref={editor.slider}
            tabIndex={0}
            role="slider"
            aria-label={`${shownLane.subject === 'peer' ? 'Peer' : laneLabel(shownLane)} event`}
            aria-valuemin={0}
            aria-valuemax={geometry.latest}
            aria-valuenow={drag ? drag.time : selected.elapsed}
            aria-valuetext={minutesSeconds(drag ? drag.time : selected.elapsed)}
            className="cv-results-event-handle"
            x={shownX - handleW / 2}
            y={shownLane.y - 2}
            width={handleW}
            height={shownLane.height + 4}
            rx={3}
            onKeyDown={editor.onSliderKey}
            onPointerDown={editor.onPointerDown}
            onPointerMove={editor.onPointerMove}
            onPointerUp={editor.finishDrag}
            onPointerCancel={editor.cancelDrag}
          />
          {drag && (
            <text x={readoutRight ? shownX + handleW / 2 + 6 : shownX - handleW / 2 - 6} y={shownLane.y + shownLane.height / 2 + 4} textAnchor={readoutRight ? 'start' : 'end'} className="cv-results-event-readout" pointerEvents="none">
              {readout}
            </text>
          )}
        </>
      )}
    </g>
  );
}

/** The controls of the selected occurrence, at its mark: colour, name or cluster steps, time, delete; after a delete, Undo. */
export function EventControls({
  editor,
  geometry,
  laneLabel,
  laneColor,
}: {
  editor: EventEditor;
  geometry: EventGeometry;
  laneLabel: (lane: EditLane) => string;
  laneColor: (lane: EditLane) => string;
}) {
  const { selected, offer } = editor;
  if (!editor.editable || (!selected && !offer)) return null;
  const x = offer ? offer.x : selected!.x;
  const laneIndex = offer ? offer.laneIndex : selected!.laneIndex;
  const lane = geometry.lanes[laneIndex];
  if (!lane) return null;
  // Kept clear of the record's edges, so that the controls never leave the screen.
  const style = { left: `${Math.min(85, Math.max(15, (x / geometry.width) * 100))}%`, top: `calc(${((lane.y + lane.height) / geometryHeight(geometry)) * 100}% + 6px)` };
  const close = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    editor.slider.current?.focus();
  };
  let body: ReactNode;
  if (offer) {
    body = (
      <>
        <span>Occurrence deleted</span>
        {/* The deleted mark's handle is gone; the focus goes where the keyboard can take the deletion back. */}
        <button type="button" className="cv-link" autoFocus onClick={editor.undo}>
          Undo
        </button>
      </>
    );
  } else {
    const cluster = clusterAround(geometry.marks, selected!);
    const position = cluster.findIndex((m) => m.id === selected!.id);
    body = (
      <>
        <span className="cv-results-swatch" style={{ background: laneColor(lane) }} aria-hidden="true" />
        {cluster.length > 1 ? (
          <span className="cv-results-cluster">
            <button type="button" className="cv-link" disabled={position <= 0} onClick={() => editor.select(cluster[position - 1].id, true)}>
              Previous in cluster
            </button>
            <span>
              {position + 1} of {cluster.length}
            </span>
            <button type="button" className="cv-link" disabled={position >= cluster.length - 1} onClick={() => editor.select(cluster[position + 1].id, true)}>
              Next in cluster
            </button>
          </span>
        ) : (
          <span className="cv-wrap">{laneLabel(lane)}</span>
        )}
        <span>{minutesSeconds(selected!.elapsed)}</span>
        <button type="button" className="cv-button cv-danger" onClick={editor.remove}>
          Delete occurrence
        </button>
      </>
    );
  }
  return (
    <div className="cv-results-event-controls" role="group" aria-label="Occurrence controls" style={style} onKeyDown={close} data-event-controls="">
      {body}
    </div>
  );
}

const geometryHeight = (g: EventGeometry) => {
  const last = g.lanes[g.lanes.length - 1];
  return Math.max(1, (last ? last.y + last.height : 0) + 28);
};

/** The list of occurrences: one button per mark, in mark order; pressing one selects its mark. */
export function OccurrenceButtons({ editor, geometry }: { editor: EventEditor; geometry: EventGeometry }) {
  const { marks, lanes } = geometry;
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const tabbable = Math.max(0, marks.findIndex((m) => m.id === editor.selectedId));
  const text = (m: EditMark) => {
    const lane = lanes[m.laneIndex];
    return `${minutesSeconds(m.elapsed)}, ${lane.behaviorName}${lane.subject === 'peer' ? ', Peer' : ''}`;
  };
  const onKey = (k: number, e: KeyboardEvent) => {
    const to = e.key === 'ArrowDown' || e.key === 'ArrowRight' ? k + 1 : e.key === 'ArrowUp' || e.key === 'ArrowLeft' ? k - 1 : e.key === 'Home' ? 0 : e.key === 'End' ? marks.length - 1 : null;
    if (to === null || to < 0 || to >= marks.length) return;
    e.preventDefault();
    refs.current[to]?.focus();
  };
  return (
    <ol className="cv-results-occurrence-list">
      {marks.map((m, k) => (
        <li key={m.id}>
          <button
            ref={(el) => {
              refs.current[k] = el;
            }}
            type="button"
            className="cv-link"
            tabIndex={k === tabbable ? 0 : -1}
            aria-pressed={editor.editable ? m.id === editor.selectedId : undefined}
            onKeyDown={(e) => onKey(k, e)}
            onClick={() => editor.editable && editor.select(m.id, true)}
          >
            {text(m)}
          </button>
        </li>
      ))}
    </ol>
  );
}
