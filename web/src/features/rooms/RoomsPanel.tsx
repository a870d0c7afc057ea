// The rooms scope of the roster: every room with how often and how recently
// it was observed.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import '../settings/settings.css';
import '../plans/plans.css';
import './rooms.css';
import { LoadFailed, PlaceholderRows } from './LoadStates';
import { relativeDate, roomSubtitle, type RoomEntry } from '../../domain/rooms/roomLogic';
import { useTableLayout } from './useTableLayout';

async function loadEntries(): Promise<RoomEntry[]> {
  const rooms = (await storage.rooms.list()) ?? [];
  return Promise.all(
    rooms.map(async (room) => {
      const observations = await storage.consultationSessions.listForRoom(String(room.id));
      const first = observations[0];
      return { room, count: observations.length, lastObserved: first && typeof first.date === 'string' ? first.date : null };
    }),
  );
}

export function RoomsPanel({ onOpenRoom, onNewRoom }: { onOpenRoom: (room: Row) => void; onNewRoom: () => void }) {
  const [entries, setEntries] = useState<RoomEntry[] | null>(null);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const latest = useRef(0);

  const reload = useCallback(async () => {
    const load = ++latest.current;
    setLoading(true);
    setFailed(false);
    try {
      const loaded = await loadEntries();
      if (load !== latest.current) return;
      setEntries(loaded);
    } catch (error) {
      if (load !== latest.current) return;
      console.error('Failed to load rooms:', error);
      setFailed(true);
    } finally {
      if (load === latest.current) setLoading(false);
    }
  }, []);
  useEffect(() => {
    void reload();
  }, [reload]);

  if (loading) return <PlaceholderRows label="Loading rooms" />;
  if (failed) return <LoadFailed message="Couldn't load rooms." onRetry={() => void reload()} />;
  if (!entries || entries.length === 0)
    return (
      <div className="cv-rooms cv-rooms-state">
        <h2>No rooms yet</h2>
        <p>Add a room to start observing a class.</p>
        <button type="button" className="cv-button cv-button-primary" onClick={onNewRoom}>
          New room
        </button>
      </div>
    );
  return <RoomsTable entries={entries} onOpenRoom={onOpenRoom} onNewRoom={onNewRoom} />;
}

function RoomsTable({ entries, onOpenRoom, onNewRoom }: { entries: RoomEntry[]; onOpenRoom: (room: Row) => void; onNewRoom: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const { layout, leaving } = useTableLayout(box);
  const showLast = layout === 'full' || layout === 'compact';
  const showCount = layout === 'full';
  const open = (room: Row) => (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onOpenRoom(room);
    }
  };
  return (
    <div className="cv-rooms" ref={box}>
      <header className="cv-rooms-header">
        <h2 className="cv-sr-only">Rooms</h2>
        <button type="button" className="cv-button cv-button-primary" onClick={onNewRoom}>
          New room
        </button>
      </header>
      <table className={`cv-rooms-table cv-layout-${layout}${leaving ? ' cv-layout-leaving' : ''}`}>
        <thead>
          <tr>
            <th scope="col" className="cv-col-room">Room</th>
            <th scope="col" className="cv-col-grade">Grade</th>
            <th scope="col" className="cv-col-school">School</th>
            {showLast && <th scope="col" className="cv-col-last">Last observed</th>}
            {showCount && <th scope="col" className="cv-col-count">Observations</th>}
          </tr>
        </thead>
        <tbody>
          {entries.map((entry) => {
            const subtitle = roomSubtitle(entry, layout);
            return (
              <tr key={String(entry.room.id)} tabIndex={0} className="cv-rooms-row" onClick={() => onOpenRoom(entry.room)} onKeyDown={open(entry.room)}>
                <td>
                  <span className="cv-rooms-label">{String(entry.room.label ?? '')}</span>
                  {subtitle && <span className="cv-rooms-subtitle">{subtitle}</span>}
                </td>
                <td>{String(entry.room.gradeLevel || '—')}</td>
                <td>{String(entry.room.school || '—')}</td>
                {showLast && <td>{entry.lastObserved ? relativeDate(entry.lastObserved) : '—'}</td>}
                {showCount && <td className="cv-num">{entry.count}</td>}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
