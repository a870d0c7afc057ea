// A student's observations: filters, search and sort over the month groups,
// the observations still on the phone, and the archived ones with their
// restore and permanent delete. Opening a row hands its id to the hub.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useEffect, useMemo, useRef, useState } from 'react';
import { invalidateCache } from '../../data/dataCache';
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { useToast } from '../../shared/toasts';
import { aiRunManager } from '../llm';
import { MenuContent, MenuItem, useConfirm } from '../../shared/ui/ui';
import { ShareSessionsDialog } from '../sharing';
import { WriteUpTextDialog } from '../writeup';
import { useStudentExports } from '../documents';
import { PendingCheckoutRow } from '../checkout';
import {
  archivedCountText,
  behaviorNames,
  checkoutMatches,
  DELETE_CONFIRMATION,
  emptyHistoryText,
  methodOptions,
  methodText,
  monthGroups,
  NO_FILTER,
  pendingCheckouts,
  rowDateText,
  sessionMatches,
  settingLabel,
  settingOptions,
  sortSessions,
  unreviewedReturns,
  visibleSessionIds,
  writeUpChip,
  type HistoryFilter,
  type HistorySort,
  type PendingCheckout,
} from '../../domain/sessions/history';
import './history.css';

const SHORT_TOAST_MS = 2000;
const UNDO_TOAST_MS = 8000;

export interface SessionHistoryProps {
  sessions: readonly SessionRecord[];
  archived: readonly SessionRecord[];
  /** The student's checkout records (on the phone, returned, revoked, lost). */
  checkouts?: readonly Row[];
  /** The row opened last, marked as selected. */
  selectedId?: string | null;
  /** Opens a session, with the ids of the list it was opened from in the order shown. */
  onOpen: (sessionId: string, listIds: readonly string[]) => void;
  /** The lists changed here; the host reloads them. */
  onChanged: () => void;
  /** The current time, for the phone rows' ages. */
  now?: () => number;
  /** The student the list belongs to; a shared file takes this name. */
  studentName?: string;
}

export function SessionHistory({ sessions, archived, checkouts = [], selectedId = null, onOpen, onChanged, now = Date.now, studentName }: SessionHistoryProps) {
  const toast = useToast();
  // Sessions ticked for the selection toolbar, and the sessions the share dialog holds.
  const [picked, setPicked] = useState<ReadonlySet<string>>(new Set());
  const [sharing, setSharing] = useState<readonly SessionRecord[] | null>(null);
  const pickedSessions = useMemo(() => sessions.filter((s) => picked.has(String(s.id))), [sessions, picked]);
  const togglePicked = (id: string) =>
    setPicked((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const fileName = studentName ?? String(sessions[0]?.studentName ?? '');
  const exports = useStudentExports(typeof sessions[0]?.studentId === 'string' ? sessions[0].studentId : null, fileName);
  const { ask, dialog } = useConfirm();
  const [filter, setFilter] = useState<HistoryFilter>(NO_FILTER);
  const [sort, setSort] = useState<HistorySort>('date');
  const [archivedOpen, setArchivedOpen] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [readingWriteUp, setReadingWriteUp] = useState<SessionRecord | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  // Where the keyboard goes once a row it was on has left the list: the next row, else the archived section.
  const focusAfter = useRef<string | null>(null);
  useEffect(() => {
    const wanted = focusAfter.current;
    if (!wanted || !listRef.current) return;
    const rows = [...listRef.current.querySelectorAll<HTMLElement>('[data-session-id]')];
    const target = rows.find((r) => r.dataset.sessionId === wanted)?.querySelector<HTMLElement>('.cv-history-open') ?? listRef.current.querySelector<HTMLElement>('.cv-history-toggle');
    if (target) {
      focusAfter.current = null;
      target.focus();
    }
  }, [sessions, archived]);
  const neighbourOf = (id: string, rows: readonly SessionRecord[]) => {
    const i = rows.findIndex((r) => String(r.id) === id);
    const next = rows[i + 1] ?? rows[i - 1];
    return next ? String(next.id) : '';
  };

  const pending = useMemo(() => pendingCheckouts(checkouts as Row[]), [checkouts]);
  const fieldReturns = useMemo(() => unreviewedReturns(checkouts as Row[]), [checkouts]);
  const settings = useMemo(() => settingOptions([...sessions, ...archived]), [sessions, archived]);
  const methods = useMemo(() => methodOptions([...sessions, ...archived]), [sessions, archived]);
  const shown = useMemo(() => sortSessions(sessions.filter((s) => sessionMatches(s, filter)), sort), [sessions, filter, sort]);
  const shownPending = useMemo(() => pending.filter((p) => checkoutMatches(p, filter)), [pending, filter]);
  const groups = useMemo(() => (sort === 'date' ? monthGroups(shown, shownPending) : null), [sort, shown, shownPending]);
  const visibleIds = useMemo(() => visibleSessionIds(sessions, filter, sort), [sessions, filter, sort]);
  const archivedIds = useMemo(() => visibleSessionIds(archived), [archived]);
  const filtered = filter.setting !== '' || filter.method !== '' || filter.query.trim() !== '';

  const act = async (id: string, run: () => Promise<void>) => {
    setBusy(id);
    try {
      await run();
    } finally {
      setBusy(null);
    }
  };

  const archive = (id: string) =>
    act(id, async () => {
      try {
        await storage.sessions.archive(id);
        focusAfter.current = neighbourOf(id, shown);
      } catch (error) {
        console.error('Failed to archive session:', error);
        toast('Failed to archive session', SHORT_TOAST_MS);
        return;
      }
      onChanged();
      toast('Session archived', UNDO_TOAST_MS, {
        label: 'Undo',
        run: () => {
          storage.sessions.unarchive(id).then(
            () => {
              onChanged();
              toast('Session restored', SHORT_TOAST_MS);
            },
            (error: unknown) => {
              console.error('Failed to undo archive:', error);
              toast('Failed to undo', SHORT_TOAST_MS);
            },
          );
        },
      });
    });

  const restore = (id: string) =>
    act(id, async () => {
      try {
        await storage.sessions.unarchive(id);
        focusAfter.current = id;
      } catch (error) {
        console.error('Failed to restore session:', error);
        toast('Failed to restore session', SHORT_TOAST_MS);
        return;
      }
      onChanged();
      toast('Session restored', SHORT_TOAST_MS);
    });

  const remove = async (id: string) => {
    if (!(await ask({ ...DELETE_CONFIRMATION }))) return;
    await act(id, async () => {
      try {
        // A draft still being written for the session stops first, so nothing of it lands after the session is gone.
        aiRunManager.stopForSession(id);
        await storage.sessions.delete(id);
        focusAfter.current = neighbourOf(id, sortSessions(archived, 'date'));
      } catch (error) {
        console.error('Failed to delete session:', error);
        toast('Failed to delete session', SHORT_TOAST_MS);
        return;
      }
      // What hangs off the session goes after it; a leftover here never brings the session back.
      await storage.refineAuditLog.deleteForSession(id).catch((error: unknown) => console.error('audit-log cleanup on delete failed', error));
      await storage.checkedOutObservations.markReviewedBySessionId(id).catch((error: unknown) => console.error('resolve return on delete failed', error));
      invalidateCache('checkedOutObservations');
      onChanged();
      toast('Session deleted', SHORT_TOAST_MS);
    });
  };

  const row = (s: SessionRecord) => {
    const id = String(s.id);
    const behaviors = behaviorNames(s);
    const chip = writeUpChip(s.writeUpStatus);
    const method = methodText(s.method);
    const date = rowDateText(s);
    const setting = settingLabel(s);
    const fieldReturn = fieldReturns.has(id);
    return (
      <li key={id} className="cv-history-row" data-selected={selectedId === id || undefined} data-session-id={id}>
        <input type="checkbox" className="cv-history-pick" checked={picked.has(id)} aria-label={`Select session of ${date}`} onChange={() => togglePicked(id)} />
        <button
          type="button"
          className="cv-history-open"
          aria-label={`${date}, ${method}, ${setting}${behaviors.length ? `, ${behaviors.join(', ')}` : ''}${fieldReturn ? ', Field return. Not yet reviewed.' : ''}. Open results`}
          onClick={() => onOpen(id, visibleIds)}
        >
          <span className="cv-history-date">{date}</span>
          <span className="cv-history-what">
            <span className="cv-history-method">{method}</span>
            <span className="cv-history-setting">{setting}</span>
            {sort === 'student' && <span className="cv-muted">{String(s.studentName ?? '')}</span>}
          </span>
          <span className="cv-history-behaviors cv-wrap">{behaviors.join(', ')}</span>
          <span className="cv-history-marks">
            {fieldReturn && <span className="cv-history-flag">Field return. Not yet reviewed.</span>}
            {chip && <span className="cv-history-chip">{chip}</span>}
          </span>
        </button>
        {chip && (
          <button type="button" className="cv-button cv-history-action" aria-label={`Write-up of session of ${date}`} onClick={() => setReadingWriteUp(s)}>
            Write-up
          </button>
        )}
        <button type="button" className="cv-button cv-history-action" disabled={busy === id} aria-label={`Archive session of ${date}`} onClick={() => void archive(id)}>
          Archive
        </button>
      </li>
    );
  };

  const pendingRow = (p: PendingCheckout) => {
    return (
      <li key={`phone-${p.token}`} className="cv-history-row cv-history-pending">
        <PendingCheckoutRow checkout={p} now={now} />
        <div className="cv-history-open" aria-label={`${p.label}, ${p.status === 'lost' ? 'no longer on phone' : 'on phone'}${p.behaviors.length ? `, ${p.behaviors.join(', ')}` : ''}`}>
          <span className="cv-history-what">
            <span className="cv-history-method">{p.method ? methodText(p.method) : p.label}</span>
            <span className="cv-history-setting">{p.setting}</span>
          </span>
          <span className="cv-history-behaviors cv-wrap">{p.behaviors.join(', ')}</span>
        </div>
      </li>
    );
  };

  const empty = shown.length === 0 && shownPending.length === 0;
  const emptyText = emptyHistoryText(filter);

  return (
    <div className="cv-history" ref={listRef}>
      <div className="cv-history-filters" role="search" aria-label="Filter observations">
        <label className="cv-field">
          <span>Search</span>
          <input type="search" value={filter.query} placeholder="Student, setting or behavior" onChange={(e) => setFilter((f) => ({ ...f, query: e.target.value }))} />
        </label>
        <label className="cv-field">
          <span>Setting</span>
          <select value={filter.setting} onChange={(e) => setFilter((f) => ({ ...f, setting: e.target.value }))}>
            <option value="">All settings</option>
            {settings.map((label) => (
              <option key={label} value={label}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label className="cv-field">
          <span>Method</span>
          <select value={filter.method} onChange={(e) => setFilter((f) => ({ ...f, method: e.target.value }))}>
            <option value="">All methods</option>
            {methods.map((m) => (
              <option key={m} value={m}>
                {methodText(m)}
              </option>
            ))}
          </select>
        </label>
        <label className="cv-field">
          <span>Sort</span>
          <select value={sort} onChange={(e) => setSort(e.target.value as HistorySort)}>
            <option value="date">Newest first</option>
            <option value="student">By student</option>
          </select>
        </label>
      </div>

      {sessions.length > 0 && (
        <div className="cv-history-toolbar" role="toolbar" aria-label="Session list actions">
          {pickedSessions.length > 0 ? (
            <>
              <span className="cv-history-picked">{pickedSessions.length} selected</span>
              {exports.available && (
                <button type="button" className="cv-button" onClick={() => exports.openWorkspace(pickedSessions)}>
                  Export report…
                </button>
              )}
              <button type="button" className="cv-button" onClick={() => setSharing(pickedSessions)}>
                Share
              </button>
              <button type="button" className="cv-button" onClick={() => setPicked(new Set())}>
                Clear selection
              </button>
            </>
          ) : (
            <DropdownMenu.Root>
              <DropdownMenu.Trigger className="cv-button">Export ▾</DropdownMenu.Trigger>
              <MenuContent align="start">
                {exports.available && <MenuItem onSelect={() => exports.openWorkspace(sessions)}>Document…</MenuItem>}
                {exports.available && <MenuItem onSelect={() => void exports.exportCsv(sessions)}>CSV of all observations</MenuItem>}
                {exports.available && <DropdownMenu.Separator className="cv-menu-separator" />}
                <MenuItem onSelect={() => setSharing(sessions)}>Share</MenuItem>
              </MenuContent>
            </DropdownMenu.Root>
          )}
        </div>
      )}

      {empty && (sessions.length > 0 || pending.length > 0) && filtered ? (
        <p className="cv-history-empty">
          {emptyText.message}{' '}
          <button
            type="button"
            className="cv-link"
            onClick={() => setFilter((f) => (emptyText.action === 'Clear search' ? { ...f, query: '' } : NO_FILTER))}
          >
            {emptyText.action}
          </button>
        </p>
      ) : groups ? (
        groups.map((g) => (
          <section key={g.key} className="cv-history-month" aria-labelledby={`cv-month-${g.key}`}>
            <h3 id={`cv-month-${g.key}`}>
              {g.title} <span className="cv-muted">{g.count}</span>
            </h3>
            <ul className="cv-history-list">
              {g.pending.map(pendingRow)}
              {g.sessions.map(row)}
            </ul>
          </section>
        ))
      ) : (
        <ul className="cv-history-list">
          {shownPending.map(pendingRow)}
          {shown.map(row)}
        </ul>
      )}

      {archived.length > 0 && (
        <section className="cv-history-archived" aria-labelledby="cv-history-archived">
          <h3 id="cv-history-archived">
            <button type="button" className="cv-history-toggle" aria-expanded={archivedOpen} onClick={() => setArchivedOpen((o) => !o)}>
              {archivedOpen ? '▾' : '▸'} Archived <span className="cv-muted">{archivedCountText(archived.length)}</span>
            </button>
          </h3>
          {archivedOpen && (
            <ul className="cv-history-list">
              {sortSessions(archived, 'date').map((s) => {
                const id = String(s.id);
                const date = rowDateText(s);
                return (
                  <li key={id} className="cv-history-row" data-session-id={id}>
                    <button type="button" className="cv-history-open" aria-label={`${date}, ${methodText(s.method)}, ${settingLabel(s)}. Open results`} onClick={() => onOpen(id, archivedIds)}>
                      <span className="cv-history-date">{date}</span>
                      <span className="cv-history-what">
                        <span className="cv-history-method">{methodText(s.method)}</span>
                        <span className="cv-history-setting">{settingLabel(s)}</span>
                      </span>
                      <span className="cv-history-behaviors cv-wrap">{behaviorNames(s).join(', ')}</span>
                    </button>
                    <button type="button" className="cv-button cv-history-action" disabled={busy === id} aria-label={`Restore session of ${date}`} onClick={() => void restore(id)}>
                      Restore
                    </button>
                    <button type="button" className="cv-button cv-danger cv-history-action" disabled={busy === id} aria-label={`Delete session of ${date}`} onClick={() => void remove(id)}>
                      Delete
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
      )}
      {dialog}
      {exports.element}
      <ShareSessionsDialog
        open={sharing !== null}
        sessions={sharing ?? []}
        studentName={fileName}
        onClose={() => setSharing(null)}
        onSaved={() => setPicked(new Set())}
      />
      <WriteUpTextDialog session={readingWriteUp} onClose={() => setReadingWriteUp(null)} />
    </div>
  );
}
