// The results of a finished classroom observation: header with the editable
// setting and times, counts and rates, engagement and rates by class format,
// notes, and the CSV export.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ConfirmDialog } from '../../shared/ui/ConfirmDialog';
import { useToast } from '../../shared/toasts';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { saveExport } from '../../shared/exportSaving';
import { durationMinutes, shortDate } from '../../domain/rooms/roomLogic';
import { clockText, KIND_SLOT, readCounters, readFormatSet } from './classroomModel';
import {
  classroomCsv,
  clockOf,
  counterTiles,
  csvFileName,
  durationOf,
  engagement,
  engagementByActivity,
  eventRateByActivity,
  formatSpans,
  praiseRatio,
  readEvents,
  readSweeps,
  retime,
} from './classroomResults';
import '../settings/settings.css';
import './classroom.css';

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

export interface ClassroomResultsProps {
  record: Row;
  roomLabel: string;
  roomTeacher: string;
  onBack: () => void;
  /** The room hub asks this before it leaves the results: pending corrections are written first. */
  registerCloseGuard?: (guard: (() => Promise<boolean>) | null) => void;
}

const TIME_EDIT_DELAY_MS = 400;

export function ClassroomResults({ record: given, roomLabel, roomTeacher, onBack, registerCloseGuard }: ClassroomResultsProps) {
  const toast = useToast();
  const [record, setRecord] = useState<Row>(given);
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const write = useCallback(
    (changes: Row) => {
      setRecord((r) => ({ ...r, ...changes }));
      const next = chain.current.catch(() => undefined).then(() => storage.consultationSessions.update(text(given.id), changes));
      chain.current = next;
      next.catch((error: unknown) => {
        console.error('[ClassroomResults] update failed:', error);
        toast('Couldn’t save the change. Try again.', 2500);
      });
      return next;
    },
    [given.id, toast],
  );

  // Tap corrections: deleted taps stay listed (to restore) until the screen closes.
  const [taps, setTaps] = useState<EditableTap[]>(() => readEvents(given).sort((a, b) => a.t - b.t).map((e, i) => ({ ...e, id: `tap-${i}`, deleted: false })));
  const pendingTimer = useRef<number | null>(null);
  const pendingTaps = useRef<EditableTap[] | null>(null);
  const [askLeave, setAskLeave] = useState<((leave: boolean) => void) | null>(null);
  const writeTaps = useCallback((list: EditableTap[]) => write({ events: storedTaps(list) }), [write]);
  const changeTaps = (list: EditableTap[], delayed = false) => {
    setTaps(list);
    setRecord((r) => ({ ...r, events: storedTaps(list) }));
    if (pendingTimer.current !== null) window.clearTimeout(pendingTimer.current);
    pendingTimer.current = null;
    pendingTaps.current = list;
    if (!delayed) {
      pendingTaps.current = null;
      void writeTaps(list).catch(() => undefined);
      return;
    }
    pendingTimer.current = window.setTimeout(() => {
      pendingTimer.current = null;
      const latest = pendingTaps.current;
      pendingTaps.current = null;
      if (latest) void writeTaps(latest).catch(() => undefined);
    }, TIME_EDIT_DELAY_MS);
  };
  const guard = useCallback(async (): Promise<boolean> => {
    if (pendingTimer.current !== null) window.clearTimeout(pendingTimer.current);
    pendingTimer.current = null;
    const latest = pendingTaps.current;
    pendingTaps.current = null;
    for (;;) {
      try {
        if (latest) await writeTaps(latest);
        else await chain.current;
        return true;
      } catch {
        const retry = await new Promise<boolean>((resolve) => setAskLeave(() => resolve));
        setAskLeave(null);
        if (!retry) return true;
      }
    }
  }, [writeTaps]);
  useEffect(() => {
    registerCloseGuard?.(guard);
    return () => registerCloseGuard?.(null);
  }, [guard, registerCloseGuard]);
  const back = async () => {
    if (await guard()) onBack();
  };

  const counters = readCounters(record.counters);
  const events = readEvents(record);
  const sweeps = readSweeps(record);
  const roster = num(record.rosterCount) ?? 0;
  const duration = durationOf(record);
  const spans = formatSpans(readFormatSet(record.formatSet), Array.isArray(record.formatLog) ? (record.formatLog as Row[]).map((f) => ({ t: num(f?.t) ?? 0, formatId: text(f?.formatId) })) : [], duration);
  const ratio = praiseRatio(counters, events);
  const engaged = engagement(sweeps, roster);
  const tiles = counterTiles(counters, events, duration);
  const byActivity = engagementByActivity(spans, sweeps, roster);
  const rates = eventRateByActivity(spans, counters, events);
  const minutes = durationMinutes(record);
  const sweepMin = Math.round((num(record.sweepIntervalSeconds) ?? 0) / 60);
  const notes = Array.isArray(record.notes) ? (record.notes as Row[]) : [];
  const teacher = text(record.teacher) || roomTeacher;

  const exportCsv = async () => {
    const outcome = await saveExport({ blob: new Blob([classroomCsv(record)], { type: 'text/csv' }), format: 'csv', filename: csvFileName(record) });
    if (outcome.cancelled) return;
    if (outcome.error) toast(outcome.error, 4000);
    else toast('CSV exported', 2000);
  };

  return (
    <article className="cv-cls-results" aria-label={`Classroom observation ${shortDate(record.date)}`}>
      <header className="cv-cls-results-head">
        <button type="button" className="cv-button" onClick={() => void back()}>
          Back to observations
        </button>
        <div>
          <h2>
            Classroom · {roomLabel} · {shortDate(record.date)}
          </h2>
          <p className="cv-muted">
            {[minutes === null ? null : `${minutes} min`, sweepMin ? `${sweepMin}-min sweeps` : null, `${roster} students`, teacher || null].filter(Boolean).join(' · ')}
          </p>
          <SettingEditor value={text(record.setting)} onSave={(setting) => void write({ setting })} />
          <TimesEditor record={record} onSave={(times) => void write(times)} />
        </div>
        <button type="button" className="cv-button cv-button-primary" onClick={() => void exportCsv()}>
          Export
        </button>
      </header>

      <section aria-labelledby="cv-cls-counts">
        <h3 id="cv-cls-counts">Counts and Rates</h3>
        <div className="cv-cls-tiles">
          <div className="cv-cls-tile" aria-label="P:R">
            <span className="cv-cls-tile-label">P:R</span>
            <strong>{ratio.value}</strong>
            <span className="cv-muted">{ratio.detail}</span>
          </div>
          <div className="cv-cls-tile" aria-label="Engaged">
            <span className="cv-cls-tile-label">Engaged</span>
            <strong>{engaged.value}</strong>
            <span className="cv-muted">{engaged.detail}</span>
          </div>
          {tiles.map((tile) => (
            <div key={tile.counter.key} className={`cv-cls-tile cv-cls-slot-${KIND_SLOT[tile.counter.kind]}`} aria-label={tile.counter.name}>
              <span className="cv-cls-tile-label">{tile.counter.name}</span>
              <strong>{tile.rateText}</strong>
              <span className="cv-muted">
                {tile.eventsText}
                {tile.gapSeconds !== null && ` · every ${clockText(Math.round(tile.gapSeconds))} on average`}
              </span>
            </div>
          ))}
        </div>
      </section>

      {spans.length > 0 && (
        <>
          <section aria-labelledby="cv-cls-rate-activity">
            <h3 id="cv-cls-rate-activity">Event Rate by Activity</h3>
            <table className="cv-cls-table">
              <thead>
                <tr>
                  <th scope="col">Activity</th>
                  {counters.map((c) => (
                    <th key={c.key} scope="col">
                      {c.name}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {rates.map((row) => (
                  <tr key={row.label}>
                    <th scope="row">
                      {row.label} <span className="cv-muted">({Math.round(row.minutes * 10) / 10} min)</span>
                    </th>
                    {row.rates.map((r) => (
                      <td key={r.name}>
                        {r.rate.toFixed(1)}/min <span className="cv-muted">({r.count})</span>
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
          <section aria-labelledby="cv-cls-eng-activity">
            <h3 id="cv-cls-eng-activity">Engagement by Activity</h3>
            <ul className="cv-cls-bars">
              {byActivity.map((row) => (
                <li key={row.label}>
                  <span>{row.label}</span>
                  <span className="cv-cls-meter" aria-hidden="true">
                    <span style={{ width: `${row.percent ?? 0}%` }} />
                  </span>
                  <span>{row.text}</span>
                </li>
              ))}
            </ul>
          </section>
        </>
      )}

      <TapList taps={taps} counters={counters} onChange={changeTaps} />

      <section aria-labelledby="cv-cls-notes-head">
        <h3 id="cv-cls-notes-head">Notes</h3>
        {notes.length === 0 ? (
          <p className="cv-muted">No notes recorded during this observation</p>
        ) : (
          <ul className="cv-cls-note-list">
            {notes.map((n, i) => (
              <li key={i}>
                <span className="cv-muted">{clockText(num(n.t) ?? 0)}</span> <span className="cv-wrap">{text(n.text)}</span>
                {Array.isArray(n.tags) && n.tags.length > 0 && <span className="cv-muted"> · {(n.tags as unknown[]).map(text).join(', ')}</span>}
              </li>
            ))}
          </ul>
        )}
        {text(record.contextNotes) && <p className="cv-wrap">{text(record.contextNotes)}</p>}
      </section>
      <ConfirmDialog
        open={askLeave !== null}
        title="Couldn’t save your latest edit"
        message="Try again, or leave without the latest edit."
        confirmLabel="Retry"
        cancelLabel="Leave without it"
        onConfirm={() => askLeave?.(true)}
        onCancel={() => askLeave?.(false)}
      />
    </article>
  );
}

interface EditableTap {
  id: string;
  t: number;
  counterKey: string;
  deleted: boolean;
}

const storedTaps = (list: readonly EditableTap[]) =>
  list
    .filter((tap) => !tap.deleted)
    .map(({ t, counterKey }) => ({ t, counterKey }))
    .sort((a, b) => a.t - b.t);

/** The taps, to correct like frequency events: delete, restore, move to another counter, change the time. */
function TapList({ taps, counters, onChange }: { taps: EditableTap[]; counters: ReturnType<typeof readCounters>; onChange: (list: EditableTap[], delayed?: boolean) => void }) {
  const [open, setOpen] = useState(false);
  const edit = (id: string, changes: Partial<EditableTap>, delayed = false) => onChange(taps.map((tap) => (tap.id === id ? { ...tap, ...changes } : tap)), delayed);
  // Rows keep their place while a time is typed; the stored list is sorted by time.
  const shown = taps;
  return (
    <section aria-labelledby="cv-cls-taps-head">
      <div className="cv-cls-row">
        <h3 id="cv-cls-taps-head">Events</h3>
        <button type="button" className="cv-button" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
          {open ? 'Hide events' : `Correct events (${taps.filter((t) => !t.deleted).length})`}
        </button>
      </div>
      {open && (
        <table className="cv-cls-table">
          <thead>
            <tr>
              <th scope="col">Elapsed (s)</th>
              <th scope="col">Counter</th>
              <th scope="col">
                <span className="cv-sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {shown.map((tap) => (
              <tr key={tap.id} className={tap.deleted ? 'cv-cls-deleted' : undefined}>
                <td>
                  <input
                    className="cv-input cv-cls-seconds"
                    type="number"
                    min={0}
                    aria-label={`Time of ${counters.find((c) => c.key === tap.counterKey)?.name ?? tap.counterKey} tap, seconds`}
                    disabled={tap.deleted}
                    value={tap.t}
                    onChange={(e) => {
                      const seconds = Math.floor(Number(e.target.value));
                      if (e.target.value !== '' && Number.isFinite(seconds) && seconds >= 0) edit(tap.id, { t: seconds }, true);
                    }}
                  />
                </td>
                <td>
                  <select className="cv-input" aria-label={`Counter of the tap at ${tap.t} s`} disabled={tap.deleted} value={tap.counterKey} onChange={(e) => edit(tap.id, { counterKey: e.target.value })}>
                    {counters.map((c) => (
                      <option key={c.key} value={c.key}>
                        {c.name}
                      </option>
                    ))}
                  </select>
                </td>
                <td>
                  <button type="button" className="cv-button" onClick={() => edit(tap.id, { deleted: !tap.deleted })}>
                    {tap.deleted ? 'Restore' : 'Delete'}
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

function SettingEditor({ value, onSave }: { value: string; onSave: (value: string) => void }) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(value);
  if (!editing)
    return (
      <button type="button" className="cv-link" title="Click to edit setting" onClick={() => (setDraft(value), setEditing(true))}>
        {value || 'Add setting…'}
      </button>
    );
  const commit = () => {
    setEditing(false);
    if (draft.trim() !== value) onSave(draft.trim());
  };
  return (
    <input
      className="cv-input"
      aria-label="Setting"
      autoFocus
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        else if (e.key === 'Escape') {
          e.stopPropagation();
          setEditing(false);
        }
      }}
    />
  );
}

function TimesEditor({ record, onSave }: { record: Row; onSave: (times: { startTime: string; endTime: string }) => void }) {
  const [editing, setEditing] = useState(false);
  const [start, setStart] = useState('');
  const [end, setEnd] = useState('');
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<number | null>(null);
  const shown = [clockOf(record.startTime), clockOf(record.endTime)].filter(Boolean).join('–') || '—';
  if (!editing)
    return (
      <button
        type="button"
        className="cv-link"
        aria-label="Edit observation start and end time"
        onClick={() => {
          setStart(clockOf(record.startTime));
          setEnd(clockOf(record.endTime));
          setEditing(true);
        }}
      >
        {shown}
      </button>
    );
  const commit = () => {
    const outcome = retime(record, start, end);
    if ('error' in outcome) {
      setError(outcome.error);
      if (timer.current) window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setError(null), 2500);
      return;
    }
    setError(null);
    setEditing(false);
    onSave(outcome);
  };
  return (
    <span className="cv-cls-times" onKeyDown={(e) => e.key === 'Enter' && commit()}>
      <input className="cv-input" aria-label="Observation start time" value={start} onChange={(e) => setStart(e.target.value)} autoFocus />
      –
      <input className="cv-input" aria-label="Observation end time" value={end} onChange={(e) => setEnd(e.target.value)} />
      <button type="button" className="cv-button" onClick={commit}>
        Save
      </button>
      <button type="button" className="cv-button" onClick={() => (setEditing(false), setError(null))}>
        Cancel
      </button>
      {error && (
        <span className="cv-error" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}
