// The page of one room: its classroom observations, a new one or the one in
// progress, the room's details and notes, and deleting sessions or the room.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useToast } from '../../shared/toasts';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { ConfirmDialog } from '../../shared/ui/ConfirmDialog';
import '../settings/settings.css';
import '../plans/plans.css';
import './rooms.css';
import { RoomNotes, RoomRecordTable } from './RoomDetails';
import { LoadFailed, PlaceholderRows } from './LoadStates';
import { ObservationViewer } from './ObservationViewer';
import {
  bulkDeleteMessage,
  bulkDeleteTitle,
  countLabel,
  deleteRoomMessage,
  durationMinutes,
  monthBands,
  roomFacts,
  shortDate,
  startTimeLabel,
} from '../../domain/rooms/roomLogic';

export interface RoomHubProps {
  room: Row;
  onBack: () => void;
  onStartNew: (room: Row) => void;
  onResumeDraft: (draft: Row) => void;
}

type Destination = 'observations' | 'roomDetails';
const text = (value: unknown) => (typeof value === 'string' ? value : '');

const bothLists = async (roomId: string) => {
  const [finished, drafts] = await Promise.all([storage.consultationSessions.listForRoom(roomId), storage.consultationSessions.listDraftsForRoom(roomId)]);
  return [...finished, ...drafts];
};

export function RoomHub({ room: given, onBack, onStartNew, onResumeDraft }: RoomHubProps) {
  const toast = useToast();
  const [room, setRoom] = useState<Row>(given);
  useEffect(() => setRoom(given), [given]);
  const roomId = String(given.id);
  const label = text(room.label);

  const [observations, setObservations] = useState<Row[]>([]);
  const [draft, setDraft] = useState<Row | null>(null);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [destination, setDestination] = useState<Destination>('observations');
  const [openObservation, setOpenObservation] = useState<string | null>(null);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [confirmBulk, setConfirmBulk] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState<number | null>(null);
  const [deletingRoom, setDeletingRoom] = useState(false);
  const latest = useRef(0);
  /** A viewer with unsaved edits registers here; it answers whether it may close. */
  const viewerGuard = useRef<(() => Promise<boolean>) | null>(null);

  const reload = useCallback(async () => {
    const load = ++latest.current;
    setFailed(false);
    try {
      const [finished, newestDraft] = await Promise.all([
        storage.consultationSessions.listForRoom(roomId),
        storage.consultationSessions.getDraftForRoom(roomId),
      ]);
      if (load !== latest.current) return;
      setObservations(finished);
      setDraft(newestDraft);
    } catch (error) {
      if (load !== latest.current) return;
      console.error('Failed to load sessions:', error);
      setFailed(true);
    } finally {
      if (load === latest.current) setLoading(false);
    }
  }, [roomId]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const closeViewer = useCallback(() => {
    viewerGuard.current = null;
    setOpenObservation(null);
    void reload();
  }, [reload]);

  const leaving = async (proceed: () => void) => {
    setSelection(new Set());
    if (openObservation !== null) {
      if (viewerGuard.current && !(await viewerGuard.current())) return;
      closeViewer();
    }
    proceed();
  };

  const saveRoom = async (changes: Row): Promise<boolean> => {
    let fresh: Row | null;
    try {
      fresh = await storage.rooms.get(roomId);
      if (!fresh) {
        onBack();
        return false;
      }
      await storage.rooms.update(roomId, changes);
    } catch (error) {
      console.error('Failed to save room:', error);
      toast(`Couldn't save changes to ${label}.`, 2000);
      return false;
    }
    setRoom({ ...fresh, ...changes });
    void reload();
    return true;
  };

  const askDeleteRoom = async () => {
    try {
      setConfirmDelete((await bothLists(roomId)).length);
    } catch (error) {
      console.error('Failed to delete room:', error);
      toast(`Couldn't delete ${label}.`, 2000);
    }
  };
  const deleteRoom = async () => {
    setConfirmDelete(null);
    setDeletingRoom(true);
    try {
      for (const record of await bothLists(roomId)) await storage.consultationSessions.delete(String(record.id));
      await storage.rooms.delete(roomId);
    } catch (error) {
      console.error('Failed to delete room:', error);
      toast(`Couldn't delete ${label}.`, 2000);
      setDeletingRoom(false);
      void reload();
      return;
    }
    toast(`${label} deleted`, 2000);
    onBack();
  };

  const bulkDelete = async () => {
    setConfirmBulk(false);
    const ids = [...selection];
    const outcomes = await Promise.allSettled(ids.map((id) => storage.consultationSessions.delete(id)));
    const deleted = outcomes.filter((o) => o.status === 'fulfilled').length;
    if (deleted === 0) {
      console.error('Failed to delete sessions:', (outcomes[0] as PromiseRejectedResult | undefined)?.reason);
      toast('Failed to delete sessions', 2000);
      return;
    }
    setSelection(new Set());
    void reload();
    toast(bulkDeleteMessage(deleted, ids.length - deleted), 2000);
  };

  const facts = roomFacts(room, observations[0]);
  return (
    <div className="cv-room-hub">
      <nav className="cv-room-sidebar" aria-label="Room">
        <button type="button" className="cv-link cv-back" aria-label="Back to Rooms" onClick={() => void leaving(onBack)}>
          ‹ Rooms
        </button>
        <h1 className="cv-room-title">{label}</h1>
        {facts.length > 0 && (
          <p className="cv-room-facts" title={facts.join(' · ')}>
            {facts.map((fact, i) => (
              <span key={i}>
                {i > 0 && <span aria-hidden="true"> · </span>}
                {fact}
              </span>
            ))}
          </p>
        )}
        <div className="cv-split-button">
          <button type="button" className="cv-button cv-button-primary" onClick={() => void leaving(() => onStartNew(room))}>
            New session
          </button>
          {draft && (
            <DropdownMenu.Root>
              <DropdownMenu.Trigger asChild>
                <button type="button" className="cv-button cv-button-primary cv-split-more" aria-label="More options">
                  ▾
                </button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content className="cv-popover cv-menu" align="end" sideOffset={4}>
                  <DropdownMenu.Item className="cv-menu-item" onSelect={() => void leaving(() => onResumeDraft(draft))}>
                    <span>Resume draft</span>
                    <span className="cv-menu-detail">{text(draft.setting) || text(draft.date)}</span>
                  </DropdownMenu.Item>
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          )}
        </div>
        <ul className="cv-room-destinations">
          <li>
            <button
              type="button"
              aria-current={destination === 'observations' ? 'page' : undefined}
              onClick={() => void leaving(() => setDestination('observations'))}
            >
              Sessions <span className="cv-badge">{observations.length}</span>
            </button>
          </li>
          <li>
            <button type="button" aria-current={destination === 'roomDetails' ? 'page' : undefined} onClick={() => void leaving(() => setDestination('roomDetails'))}>
              Room details
            </button>
          </li>
        </ul>
      </nav>
      <section className="cv-room-main" aria-label={destination === 'observations' ? 'Sessions' : 'Room details'}>
        {destination === 'observations' ? (
          openObservation !== null ? (
            <ObservationViewer
              observationId={openObservation}
              record={observations.find((o) => o.id === openObservation) ?? null}
              onClose={closeViewer}
              registerCloseGuard={(guard) => (viewerGuard.current = guard)}
            />
          ) : (
            <>
              <header className="cv-room-main-header">
                {selection.size > 0 ? (
                  <div className="cv-selection-bar">
                    <button type="button" className="cv-icon-button" aria-label="Clear selection" onClick={() => setSelection(new Set())}>
                      ×
                    </button>
                    <span>
                      {selection.size} {selection.size === 1 ? 'session' : 'sessions'} selected
                    </span>
                    <button type="button" className="cv-button cv-button-danger" onClick={() => setConfirmBulk(true)}>
                      Delete
                    </button>
                  </div>
                ) : (
                  <h2>Sessions</h2>
                )}
              </header>
              <SessionsList
                loading={loading}
                failed={failed}
                observations={observations}
                draft={draft}
                selection={selection}
                onRetry={() => void reload()}
                onNew={() => void leaving(() => onStartNew(room))}
                onResume={(d) => onResumeDraft(d)}
                onOpen={(id) => {
                  setSelection(new Set());
                  setOpenObservation(id);
                }}
                onToggle={(id) =>
                  setSelection((current) => {
                    const next = new Set(current);
                    if (!next.delete(id)) next.add(id);
                    return next;
                  })
                }
              />
            </>
          )
        ) : (
          <>
            <header className="cv-room-main-header">
              <h2>Room details</h2>
              <button type="button" className="cv-button cv-button-danger" disabled={deletingRoom} aria-busy={deletingRoom} onClick={() => void askDeleteRoom()}>
                Delete room
              </button>
            </header>
            <RoomRecordTable room={room} onSave={saveRoom} />
            <RoomNotes room={room} onSave={saveRoom} />
          </>
        )}
      </section>
      <ConfirmDialog
        open={confirmBulk}
        title={bulkDeleteTitle(selection.size)}
        message="This removes the observation's counters, sweeps, format log, and notes. This cannot be undone."
        confirmLabel="Delete permanently"
        danger
        onConfirm={() => void bulkDelete()}
        onCancel={() => setConfirmBulk(false)}
      />
      <ConfirmDialog
        open={confirmDelete !== null}
        title={`Delete ${label}?`}
        message={deleteRoomMessage(label, confirmDelete ?? 0)}
        confirmLabel="Delete permanently"
        danger
        onConfirm={() => void deleteRoom()}
        onCancel={() => setConfirmDelete(null)}
      />
    </div>
  );
}

interface SessionsListProps {
  loading: boolean;
  failed: boolean;
  observations: Row[];
  draft: Row | null;
  selection: Set<string>;
  onRetry: () => void;
  onNew: () => void;
  onResume: (draft: Row) => void;
  onOpen: (id: string) => void;
  onToggle: (id: string) => void;
}

function SessionsList({ loading, failed, observations, draft, selection, onRetry, onNew, onResume, onOpen, onToggle }: SessionsListProps) {
  if (loading) return <PlaceholderRows label="Loading sessions" />;
  if (failed) return <LoadFailed message="Couldn't load sessions." onRetry={onRetry} />;
  if (observations.length === 0 && !draft)
    return (
      <div className="cv-rooms-state">
        <p>Record a session to start collecting data for this room.</p>
        <button type="button" className="cv-button cv-button-primary" onClick={onNew}>
          New session
        </button>
      </div>
    );
  const activate = (action: () => void) => (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget || event.key !== 'Enter') return;
    event.preventDefault();
    action();
  };
  return (
    <div className="cv-session-list">
      {draft && (
        <div role="button" tabIndex={0} className="cv-session-row cv-session-draft" onClick={() => onResume(draft)} onKeyDown={activate(() => onResume(draft))}>
          <span className="cv-session-when">
            <span>{shortDate(draft.date)}</span>
            <span className="cv-session-time">{startTimeLabel(draft.startTime)}</span>
          </span>
          <span className="cv-session-setting">{text(draft.setting) || 'Untitled session'}</span>
          <span className="cv-badge cv-badge-progress">In progress</span>
        </div>
      )}
      {monthBands(observations).map((band) => (
        <section key={band.key + band.observations[0].id} aria-label={band.label}>
          <h3 className="cv-month-band">
            <span>{band.label}</span>
            <span>{countLabel(band.observations.length, 'session')}</span>
          </h3>
          {band.observations.map((observation) => {
            const id = String(observation.id);
            const minutes = durationMinutes(observation);
            const date = shortDate(observation.date);
            return (
              <div
                key={id}
                role="button"
                tabIndex={0}
                className={selection.has(id) ? 'cv-session-row cv-selected' : 'cv-session-row'}
                onClick={() => onOpen(id)}
                onKeyDown={activate(() => onOpen(id))}
              >
                <input
                  type="checkbox"
                  aria-label={`Select session ${date}`}
                  checked={selection.has(id)}
                  onClick={(e) => e.stopPropagation()}
                  onKeyDown={(e) => e.stopPropagation()}
                  onChange={() => onToggle(id)}
                />
                <span className="cv-session-when">
                  <span>{date}</span>
                  {startTimeLabel(observation.startTime) && <span className="cv-session-time">{startTimeLabel(observation.startTime)}</span>}
                </span>
                <span className="cv-session-setting">{text(observation.setting) || 'Untitled session'}</span>
                <span className="cv-session-duration">{minutes === null ? '—' : `${minutes}min`}</span>
              </div>
            );
          })}
        </section>
      ))}
    </div>
  );
}
