// A finished classroom observation opened from the room hub: finds the record
// and its room, then shows its results.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { ClassroomResults } from '../classroom';

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function ObservationViewer({
  observationId,
  record: handed,
  onClose,
  registerCloseGuard,
}: {
  observationId: string;
  record: Row | null;
  onClose: () => void;
  registerCloseGuard?: (guard: (() => Promise<boolean>) | null) => void;
}) {
  const [state, setState] = useState<{ record: Row; roomLabel: string; teacher: string } | 'loading' | 'failed'>('loading');
  const attempt = useRef(0);

  const read = useCallback(async () => {
    const mine = ++attempt.current;
    setState('loading');
    try {
      const record = handed ?? (await storage.consultationSessions.get(observationId));
      if (!record) throw new Error(`observation ${observationId} not found`);
      const room = record.roomId ? await storage.rooms.get(String(record.roomId)) : null;
      if (mine !== attempt.current) return;
      setState({
        record,
        roomLabel: text(room?.label) || text(record.roomId),
        teacher: text(record.teacher) || text(room?.teacher),
      });
    } catch (error) {
      if (mine !== attempt.current) return;
      console.error('Failed to open observation:', error);
      setState('failed');
    }
  }, [handed, observationId]);
  useEffect(() => {
    void read();
  }, [read]);

  if (state === 'loading') return <p aria-busy="true">Loading observation…</p>;
  if (state === 'failed')
    return (
      <div className="cv-rooms-state" role="alert">
        <p>We couldn't open this observation. It may have been deleted.</p>
        <div className="cv-confirm-actions">
          <button type="button" className="cv-button" onClick={() => void read()}>
            Retry
          </button>
          <button type="button" className="cv-button" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    );
  const { record, roomLabel, teacher } = state;
  return <ClassroomResults record={record} roomLabel={roomLabel} roomTeacher={teacher} onBack={onClose} registerCloseGuard={registerCloseGuard} />;
}
