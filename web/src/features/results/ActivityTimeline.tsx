// The session's activity band on the results screen, and its editor: the log
// as a timeline with one lane per activity, boundaries moved by dragging or
// with the arrow keys, segments cut, added and given another activity.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { activityDisplay, GENERAL_SET, OTHER_ID, type ActivitySet } from '../../domain/abc/activitySets';
import { loadActivityHistory, rememberActivityText, saveActivityHistory, sessionActivitySet } from '../../domain/recording/activityLog';
import { useConfirm } from '../../shared/ui/ui';
import type { ResultsEdits } from '../../domain/results/resultsEdits';
import {
  addActivityAtMiddle,
  assignActivity,
  boundaryStep,
  customNameChoices,
  customNameFor,
  cutSegment,
  lanesOf,
  laneKey,
  moveBoundary,
  recordedEventTimes,
  snapDragTime,
  toActivityLog,
  toSegments,
  type Segment,
} from './activityTimeline';
import { minutesSeconds } from '../../domain/results/statistics';

const LANE_COLORS = ['#2f6db5', '#c2570c', '#2e8540', '#8a3ab9', '#b8326a', '#0f7c8c', '#8c6d1f'];
export const EDIT_TIMELINE_TITLE = 'Edit activity timeline';
const HINT = 'Drag bars to rows, handles for time · Cut or Alt to cut';
export const CHANGE_LANE = 'Change activity';
export const CHOOSE_TITLE = 'Choose activity for this stretch';
const CUT_HINT = 'Click a bar or press Enter to cut · Drag to move';

export function ActivityTimeline({ session, lengthSec, intervalSec, edits }: { session: SessionRecord; lengthSec: number; intervalSec: number | null; edits?: ResultsEdits }) {
  const { ask, dialog } = useConfirm();
  const set: ActivitySet = sessionActivitySet(session.activitySet) ?? GENERAL_SET;
  const log = Array.isArray(session.activityLog) ? (session.activityLog as Row[]) : [];
  const firstOption = set.activities.find((a) => a.id !== OTHER_ID)?.id ?? OTHER_ID;
  const original = () => toSegments(log, lengthSec, firstOption);
  const [segments, setSegments] = useState<Segment[] | null>(null);
  const [selected, setSelected] = useState(0);
  const [cutMode, setCutMode] = useState(false);
  const [choosing, setChoosing] = useState<number | null>(null);
  const [custom, setCustom] = useState('');
  const [otherOpen, setOtherOpen] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const track = useRef<HTMLDivElement>(null);
  const drag = useRef<number | null>(null);
  // A bar pressed and released over another lane takes that lane's activity.
  const barDrag = useRef<{ index: number; moved: boolean; dropped?: boolean } | null>(null);
  const studentId = typeof session.studentId === 'string' ? session.studentId : null;
  const span = Math.max(1, lengthSec);
  const label = (s: Pick<Segment, 'activity' | 'text'>) => activityDisplay(set, s.activity, 'label', s.text);

  // Stretches changed and not yet saved are written when the screen is left meanwhile (Back, Escape, paging, quitting).
  const holdDraft = edits?.draft;
  useEffect(() => {
    if (!holdDraft) return;
    const changed = segments !== null ? toActivityLog(segments) : null;
    holdDraft('activity', changed && JSON.stringify(changed) !== JSON.stringify(toActivityLog(original())) ? { activityLog: changed } : null);
  }, [segments, holdDraft]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!segments) {
    const shown = log.length > 0 ? original() : [];
    if (shown.length === 0 && !edits) return null;
    const lanes = lanesOf(shown);
    return (
      <section className="cv-results-region" aria-label="Activity">
        <div className="cv-results-region-head">
          <h2>Activity</h2>
          {edits && (
            <button type="button" className="cv-button" title={shown.length ? EDIT_TIMELINE_TITLE : undefined} onClick={() => (setSegments(original()), setSelected(0))}>
              {shown.length ? 'Edit' : 'Add activity log'}
            </button>
          )}
        </div>
        {shown.length > 0 && (
          <div className="cv-results-activity-band" role="list" aria-label="Activity timeline">
            {shown.map((s, i) => (
              <span
                key={i}
                role="listitem"
                className="cv-results-activity-bar"
                style={{ left: `${(s.start / span) * 100}%`, width: `${((s.end - s.start) / span) * 100}%`, background: LANE_COLORS[lanes.findIndex((l) => laneKey(l) === laneKey(s)) % LANE_COLORS.length] }}
                title={`${label(s)} ${minutesSeconds(s.start)}–${minutesSeconds(s.end)}`}
              >
                {label(s)}
              </span>
            ))}
          </div>
        )}
      </section>
    );
  }

  const lanes = lanesOf(segments);
  const laneOf = (s: Segment) => lanes.findIndex((l) => laneKey(l) === laneKey(s));
  const current = segments[Math.min(selected, segments.length - 1)];
  const say = (text: string) => {
    setNotice(text);
    setTimeout(() => setNotice(null), 2500);
  };
  const secondsAt = (clientX: number) => {
    const r = track.current?.getBoundingClientRect();
    if (!r || r.width === 0) return 0;
    return Math.min(lengthSec, Math.max(0, ((clientX - r.left) / r.width) * lengthSec));
  };
  const cut = (i: number, at: number) => {
    const next = cutSegment(segments, i, at);
    if (!next) return say('Cut more than 10 seconds inside the stretch.');
    setSegments(next);
    setSelected(i + 1);
  };
  const onBar = (i: number, clientX: number | null, alt: boolean) => {
    setSelected(i);
    const s = segments[i];
    if (cutMode || alt) cut(i, clientX === null ? (s.start + s.end) / 2 : secondsAt(clientX));
    else openChoice(i);
  };
  const step = (shift: boolean) => boundaryStep(intervalSec, shift);
  const onHandleKey = (i: number, e: KeyboardEvent) => {
    const delta = e.key === 'ArrowRight' ? step(e.shiftKey) : e.key === 'ArrowLeft' ? -step(e.shiftKey) : 0;
    if (!delta) return;
    e.preventDefault();
    setSegments(moveBoundary(segments, i, segments[i].end + delta));
  };
  const onHandleMove = (e: PointerEvent) => {
    if (drag.current === null) return;
    // Dragged times land on a recorded event within reach, else on the step (5 seconds, or the interval length).
    const width = track.current?.getBoundingClientRect().width ?? 0;
    const at = snapDragTime(secondsAt(e.clientX), { lengthSec, pxPerSec: lengthSec > 0 ? width / lengthSec : 0, eventTimes: recordedEventTimes(session), intervalSec });
    setSegments((all) => (all ? moveBoundary(all, drag.current!, at) : all));
  };
  const openChoice = (i: number) => {
    setChoosing(i);
    setOtherOpen(false);
    setCustom('');
  };
  /** A bar dropped on the extra lane: a timeline of one stretch is first split at the middle, as Add activity does. */
  const changeActivity = (i: number) => {
    if (segments.length === 1) {
      const added = addActivityAtMiddle(segments, lengthSec);
      if (!added) return say('There is no room for another activity in the middle of the session.');
      setSegments(added.segments);
      setSelected(added.index);
      return openChoice(added.index);
    }
    setSelected(i);
    openChoice(i);
  };
  const choose = (choice: { activity: string } | { custom: string }) => {
    if (choosing === null) return;
    if ('custom' in choice) {
      const chosen = customNameFor(segments, choosing, choice.custom);
      if (!chosen) return;
      // Remembered as it is stored, so the student's list keeps the session's spelling.
      saveActivityHistory(studentId, rememberActivityText(loadActivityHistory(studentId), chosen.name));
    }
    setSegments(assignActivity(segments, choosing, choice));
    setChoosing(null);
    setCustom('');
  };
  const customNames = customNameChoices(loadActivityHistory(studentId), segments);
  const close = () => {
    setSegments(null);
    setCutMode(false);
    setChoosing(null);
  };

  return (
    <section className="cv-results-region" aria-label="Activity">
      <div className="cv-results-region-head">
        <h2>Activity</h2>
        <span className="cv-results-editing-mark">Editing</span>
        {current && (
          <span className="cv-results-header-note">
            {label(current)} · {minutesSeconds(current.start)}–{minutesSeconds(current.end)}
          </span>
        )}
      </div>
      <div className="cv-results-activity-tools">
        <button type="button" className="cv-button" aria-pressed={cutMode} onClick={() => setCutMode((c) => !c)}>
          Cut
        </button>
        <button
          type="button"
          className="cv-button"
          onClick={() => {
            const added = addActivityAtMiddle(segments, lengthSec);
            if (!added) return say('There is no room for another activity in the middle of the session.');
            setSegments(added.segments);
            setSelected(added.index);
            openChoice(added.index);
          }}
        >
          Add activity
        </button>
        <button type="button" className="cv-button" onClick={() => (setSegments(original()), setSelected(0))}>
          Reset to original
        </button>
        <button
          type="button"
          className="cv-button"
          onClick={() =>
            void ask({ title: 'Clear all activity data?', message: 'The entire activity log for this session will be removed. Observation data is kept.', confirm: 'Clear all', cancel: 'Cancel', danger: true }).then((ok) => {
              if (!ok) return;
              void edits?.apply({ activityLog: [] });
              close();
            })
          }
        >
          Clear all activity…
        </button>
        <span className="cv-results-activity-spacer" />
        <button type="button" className="cv-button" onClick={close}>
          Cancel
        </button>
        <button
          type="button"
          className="cv-button cv-primary"
          onClick={() => {
            void edits?.apply({ activityLog: toActivityLog(segments) });
            close();
          }}
        >
          Save
        </button>
      </div>
      <p className="cv-results-note">{cutMode ? CUT_HINT : HINT}</p>
      {notice && (
        <p role="alert" className="cv-results-time-notice">
          {notice}
        </p>
      )}
      <div
        className="cv-results-activity-editor"
        onPointerMove={(e) => {
          onHandleMove(e);
          if (barDrag.current) barDrag.current.moved = true;
        }}
        onPointerUp={(e) => {
          drag.current = null;
          const held = barDrag.current;
          if (!held?.moved) return;
          const lane = document.elementFromPoint(e.clientX, e.clientY)?.closest<HTMLElement>('[data-lane]')?.dataset.lane;
          if (lane === 'change') {
            held.dropped = true;
            return changeActivity(held.index);
          }
          const target = lane === undefined ? undefined : lanes[Number(lane)];
          if (!target || laneKey(target) === laneKey(segments[held.index])) return;
          held.dropped = true;
          setSegments(assignActivity(segments, held.index, target.activity === OTHER_ID && target.text ? { custom: target.text } : { activity: target.activity }));
        }}
      >
        <div className="cv-results-activity-lane">
          <span className="cv-results-lane-name">Times</span>
          <div className="cv-results-activity-track" ref={track}>
            {segments.slice(0, -1).map((s, i) => (
              <button
                key={i}
                type="button"
                className="cv-results-activity-handle"
                style={{ left: `${(s.end / span) * 100}%` }}
                aria-label={`Boundary between ${label(s)} and ${label(segments[i + 1])} at ${minutesSeconds(s.end)}`}
                onKeyDown={(e) => onHandleKey(i, e)}
                onPointerDown={(e) => {
                  drag.current = i;
                  e.currentTarget.setPointerCapture?.(e.pointerId);
                }}
              >
                {minutesSeconds(s.end)}
              </button>
            ))}
          </div>
        </div>
        {lanes.map((lane, l) => (
          <div key={laneKey(lane)} className="cv-results-activity-lane">
            <span className="cv-results-lane-name cv-wrap">{label(lane)}</span>
            <div className="cv-results-activity-track" data-lane={l}>
              {segments.map((s, i) =>
                laneOf(s) !== l ? null : (
                  <button
                    key={i}
                    type="button"
                    className="cv-results-activity-bar"
                    aria-pressed={i === selected}
                    style={{ left: `${(s.start / span) * 100}%`, width: `${((s.end - s.start) / span) * 100}%`, background: LANE_COLORS[l % LANE_COLORS.length] }}
                    aria-label={`${label(s)} ${minutesSeconds(s.start)}–${minutesSeconds(s.end)}`}
                    onFocus={() => setSelected(i)}
                    onPointerDown={(e) => {
                      barDrag.current = { index: i, moved: false };
                      e.currentTarget.releasePointerCapture?.(e.pointerId);
                    }}
                    onClick={(e) => {
                      const held = barDrag.current;
                      barDrag.current = null;
                      // A drag onto another lane is not also a click on the bar.
                      if (held?.dropped && e.detail !== 0) return;
                      onBar(i, e.detail === 0 ? null : e.clientX, e.altKey);
                    }}
                  />
                ),
              )}
            </div>
          </div>
        ))}
        <div className="cv-results-activity-lane cv-results-activity-change">
          <span className="cv-results-lane-name">{CHANGE_LANE}</span>
          <div className="cv-results-activity-track" data-lane="change" aria-label={`${CHANGE_LANE}: drop a bar here to choose its activity`} />
        </div>
      </div>
      {choosing !== null && (
        <div className="cv-results-entry-editor cv-results-activity-choice" role="group" aria-label={CHOOSE_TITLE} onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), setChoosing(null))}>
          <h3>{CHOOSE_TITLE}</h3>
          <div className="cv-results-activity-options">
            {set.activities
              .filter((a) => a.id !== OTHER_ID)
              .map((a, k) => (
                <button key={a.id} type="button" className="cv-button" autoFocus={k === 0} onClick={() => choose({ activity: a.id })}>
                  {a.label}
                </button>
              ))}
            <button type="button" className="cv-button" aria-expanded={otherOpen} onClick={() => setOtherOpen((o) => !o)}>
              Other…
            </button>
          </div>
          {otherOpen && (
            <div className="cv-results-activity-other">
              {customNames.length > 0 && (
                <ul className="cv-results-activity-names" aria-label="Custom activities">
                  {customNames.map((n) => (
                    <li key={n}>
                      <button type="button" className="cv-button" onClick={() => choose({ custom: n })}>
                        {n}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
              <label>
                New activity{' '}
                <input autoFocus placeholder="Type an activity" value={custom} onChange={(e) => setCustom(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && choose({ custom })} />
              </label>
              <button type="button" className="cv-button" disabled={!custom.trim()} onClick={() => choose({ custom })}>
                Use
              </button>
            </div>
          )}
        </div>
      )}
      {dialog}
    </section>
  );
}
