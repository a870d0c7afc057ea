// The event record of a frequency session: the running count of each lane
// over the session, or the gaps between occurrences, and the editor of the marks.
import { useEffect, useMemo, useRef, useState } from 'react';
import { isObject } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { cumulativeCounts } from '../../data/records/frequencyCounting';
import { minutesSeconds } from '../../domain/results/statistics';
import { CENSORED_MARK, distributionInfo, frequencyGaps, gapText } from '../../domain/results/summaries';
import { eventMarks, latestEventTime, type EditLane, type EventListChange } from '../../domain/results/frequencyEdits';
import { EventControls, EventEditLayer, OccurrenceButtons, useEventEditor, type EventGeometry } from './EventRecordEditor';
import { cut, PALETTE, PEER_FILL, ViewSwitch } from './ResultsFigureParts';

/** Steps of the time axis, in seconds: whole minutes once the session is long enough. */
const TIME_STEPS = [5, 10, 15, 30, 60, 120, 300, 600, 900, 1800];

// An hour of marks puts hundreds of occurrences on every pixel column of a
// lane; drawn at half-pixel steps, what falls on one column is drawn once.
const snap = (v: number) => Math.round(v * 2) / 2;

/** The short upright mark of every occurrence of a lane, as one path with one mark per column. */
function occurrenceTicks(steps: readonly { t: number }[], windowSec: number, x: (t: number) => number, y1: number, y2: number): string {
  const marks: string[] = [];
  let last = Number.NaN;
  for (let k = 1; k < steps.length; k++) {
    if (!(steps[k].t < windowSec || steps.length === 2)) continue;
    const at = snap(x(steps[k].t));
    if (at !== last) marks.push(`M${at} ${y1}V${y2}`);
    last = at;
  }
  return marks.join('');
}

/** The running count of a lane as one stepped line; steps on one column rise together. */
function runningCountPath(steps: readonly { t: number; n: number }[], x: (t: number) => number, yOf: (n: number) => number): string {
  let path = `M${snap(x(0))} ${snap(yOf(0))}`;
  let column = snap(x(0));
  let pending: number | null = null;
  for (let k = 1; k < steps.length; k++) {
    const at = snap(x(steps[k].t));
    if (at !== column) {
      if (pending !== null) path += `V${pending}`;
      path += `H${at}`;
      column = at;
    }
    pending = snap(yOf(steps[k].n));
  }
  if (pending !== null) path += `V${pending}`;
  return path;
}

export function EventRecord({
  events,
  windowSec,
  infos,
  peer,
  edit,
  stored,
  behaviors,
  gapScope,
}: {
  events: unknown[];
  windowSec: number;
  infos: { name: string; index: number; color: string }[];
  peer: boolean;
  edit?: (operation: (events: unknown) => EventListChange) => void;
  stored: unknown[];
  behaviors: unknown;
  /** The activity the gaps are measured within; none for the whole window. */
  gapScope: { activity: string | null; activityLog: unknown };
}) {
  const [chosenView, setView] = useState<'timeline' | 'gaps'>('timeline');
  // Gaps need at least two occurrences of the shown behaviours.
  const targetCount = events.filter((e) => isObject(e) && e.subject !== 'peer' && infos.some((b) => b.index === e.behaviorIndex)).length;
  const gapsOffered = targetCount >= 2;
  const view = gapsOffered ? chosenView : 'timeline';
  // A long session has thousands of occurrences; their list is built only when asked for.
  const [listOpen, setListOpen] = useState(false);
  const lanes = infos.flatMap((b) => [{ b, subject: 'target' as const }, ...(peer ? [{ b, subject: 'peer' as const }] : [])]);
  const occurrences = events
    .filter((e): e is Row => isObject(e) && typeof e.elapsed === 'number' && Number.isFinite(e.elapsed) && e.elapsed >= 0 && e.elapsed < windowSec)
    .sort((a, b) => Number(a.elapsed) - Number(b.elapsed));
  const width = 720;
  const left = 150;
  const plotW = width - left - 16;
  const laneH = 44;
  const span = windowSec > 0 ? windowSec : 1;
  const x = (t: number) => left + (t / span) * plotW;
  const tickStep = TIME_STEPS.find((step) => span / step <= 6) ?? Math.ceil(span / 6 / 600) * 600;
  const ticks: number[] = [];
  for (let t = 0; t <= span + 1e-9; t += tickStep) ticks.push(t);
  const h = lanes.length * laneH + 28;

  // The marks as the editor hit-tests and moves them.
  const svg = useRef<SVGSVGElement>(null);
  const laneKeys = lanes.map(({ b, subject }) => `${b.index}:${subject}:${b.name}`).join('|');
  // Worked out once per list, not on every pointer move over the record.
  const geometry: EventGeometry = useMemo(() => {
    const editLanes: EditLane[] = lanes.map(({ b, subject }, i) => ({ behaviorIndex: b.index, behaviorName: b.name, subject, y: i * laneH + 4, height: laneH - 4 }));
    return { width, plotLeft: left, plotWidth: plotW, totalSec: span, lanes: editLanes, marks: eventMarks(events, editLanes, x, windowSec), latest: latestEventTime(windowSec), x };
  }, [events, windowSec, laneKeys]); // eslint-disable-line react-hooks/exhaustive-deps
  const editor = useEventEditor({ geometry, stored, behaviors, edit, active: view === 'timeline', svg });
  const laneLabel = (lane: EditLane) => (lane.subject === 'peer' ? `${lane.behaviorName} · Peer` : lane.behaviorName);
  const laneColor = (lane: EditLane) => (lane.subject === 'peer' ? PEER_FILL : (infos.find((b) => b.index === lane.behaviorIndex)?.color ?? PALETTE[0]));
  const region = useRef<HTMLElement>(null);
  const { select } = editor;
  // Escape with the focus in the record or on nothing, or a press outside it, ends the selection.
  useEffect(() => {
    if (!editor.selectedId) return;
    const inside = (node: EventTarget | null) => node instanceof Node && !!region.current?.contains(node);
    const onDown = (e: globalThis.PointerEvent) => !inside(e.target) && select(null);
    const onKey = (e: globalThis.KeyboardEvent) => {
      const focus = document.activeElement;
      if (e.key !== 'Escape' || !(!focus || focus === document.body || inside(focus))) return;
      // Taken here: the Escape that ends a selection does not also close the results.
      e.preventDefault();
      select(null);
    };
    document.addEventListener('pointerdown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [editor.selectedId, select]);

  return (
    <section className="cv-results-region" aria-label="Event Record" ref={region}>
      <div className="cv-results-region-head">
        <h2>Event Record</h2>
        <ViewSwitch
          label="Event record view"
          options={[
            ['timeline', 'Timeline'],
            ...(gapsOffered ? [['gaps', 'Gaps'] as ['gaps', string]] : []),
          ]}
          value={view}
          onChange={setView}
        />
      </div>
      {occurrences.length === 0 ? (
        <p className="cv-results-note">No occurrences recorded. The rate for this session is 0 per minute.</p>
      ) : (
        <>
          <div className="cv-results-event-figure">
          <svg
            ref={svg}
            viewBox={`0 0 ${width} ${h}`}
            className="cv-results-svg"
            role={editor.editable ? 'group' : 'img'}
            aria-label={view === 'timeline' ? 'Running count of each behavior over the session' : 'Gaps between occurrences of each behavior'}
          >
            {ticks.map((t) => (
              <g key={t}>
                <line x1={x(t)} x2={x(t)} y1={0} y2={h - 22} className="cv-results-grid" />
                <text x={x(t)} y={h - 6} textAnchor="middle" className="cv-results-tick">
                  {minutesSeconds(t)}
                </text>
              </g>
            ))}
            {lanes.map(({ b, subject }, laneIndex) => {
              const top = laneIndex * laneH + 4;
              const label = subject === 'peer' ? `${b.name} · Peer` : b.name;
              const fill = subject === 'peer' ? PEER_FILL : b.color;
              if (view === 'gaps') {
                const gaps = frequencyGaps(events, b.index, windowSec, { ...gapScope, subject });
                return (
                  <g key={`${b.index}-${subject}`}>
                    <text x={left - 8} y={top + laneH / 2} textAnchor="end" className="cv-results-axis-label">
                      {cut(label, 20)}
                    </text>
                    {gaps.stretches.map((g, k) => (
                      <g key={k}>
                        <rect x={x(g.startSec) + 1} y={top + 10} width={Math.max(1, x(g.startSec + g.durationSec) - x(g.startSec) - 2)} height={laneH - 22} fill={fill} opacity={g.censored ? 0.35 : 0.8} rx={2} />
                        {x(g.startSec + g.durationSec) - x(g.startSec) > 44 && (
                          <text x={(x(g.startSec) + x(g.startSec + g.durationSec)) / 2} y={top + laneH / 2 + 4} textAnchor="middle" className="cv-results-gap-label">
                            {g.censored ? `${CENSORED_MARK} ` : ''}
                            {gapText(g.durationSec)}
                          </text>
                        )}
                      </g>
                    ))}
                  </g>
                );
              }
              const steps = cumulativeCounts(events, b.index, subject, windowSec);
              const most = Math.max(1, steps[steps.length - 1]?.n ?? 0);
              const yOf = (n: number) => top + laneH - 8 - (n / most) * (laneH - 14);
              const path = runningCountPath(steps, x, yOf);
              return (
                <g key={`${b.index}-${subject}`}>
                  <text x={left - 8} y={top + laneH / 2} textAnchor="end" className="cv-results-axis-label">
                    {cut(label, 20)}
                  </text>
                  <line x1={left} x2={left + plotW} y1={top + laneH - 8} y2={top + laneH - 8} className="cv-results-lane" />
                  <path d={path} fill="none" stroke={fill} strokeWidth={2} />
                  {/* One mark per occurrence, drawn as one path: an hour of marks stays one element, not thousands. */}
                  <path d={occurrenceTicks(steps, windowSec, x, top + laneH - 14, top + laneH - 2)} fill="none" stroke={fill} strokeWidth={2} />
                </g>
              );
            })}
            {view === 'timeline' && <EventEditLayer editor={editor} geometry={geometry} laneLabel={laneLabel} />}
          </svg>
          {view === 'timeline' && <EventControls editor={editor} geometry={geometry} laneLabel={laneLabel} laneColor={laneColor} />}
          </div>
          <p className="cv-sr-only" aria-live="assertive" aria-atomic="true" data-event-announcement="">
            {editor.announcement}
          </p>
          {view === 'timeline' ? (
            <p className="cv-muted">Running count · Flat steps show gaps between occurrences</p>
          ) : (
            <ul className="cv-results-gap-summary">
              {lanes.map(({ b, subject }) => {
                const gaps = frequencyGaps(events, b.index, windowSec, { ...gapScope, subject });
                return (
                  <li key={`${b.index}-${subject}`}>
                    <strong className="cv-wrap">{subject === 'peer' ? `${b.name} · Peer` : b.name}</strong>: Avg gap {gaps.averageCompletedSec === null ? '—' : gapText(gaps.averageCompletedSec)} · Longest{' '}
                    {gaps.longest ? `${gaps.longest.censored ? `${CENSORED_MARK} ` : ''}${gapText(gaps.longest.durationSec)}` : '—'}
                  </li>
                );
              })}
            </ul>
          )}
          {view === 'gaps' && (
            <details className="cv-results-about">
              <summary>What these measurements mean</summary>
              {distributionInfo('FREQUENCY').map((line) => (
                <p key={line}>{line}</p>
              ))}
            </details>
          )}
          <details className="cv-results-occurrences" onToggle={(e) => setListOpen(e.currentTarget.open)}>
            <summary>Individual occurrences ({occurrences.length})</summary>
            {listOpen && <OccurrenceButtons editor={editor} geometry={geometry} />}
          </details>
        </>
      )}
    </section>
  );
}
