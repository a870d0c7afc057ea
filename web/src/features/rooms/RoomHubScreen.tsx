// The room hub at its navigation level, with what the application does around
// it: going back to the rooms list, and starting or resuming an observation.
import { useEffect, useState } from 'react';
import type { ScreenProps } from '../../shared/navigation';
import { useToast } from '../../shared/toasts';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { ConfirmDialog } from '../../shared/ui/ConfirmDialog';
import { ClassroomRecording, type ClassroomRecordingState, ClassroomResults, ClassroomSetup, resumeFromDraft, startRecording } from '../classroom';
import { RoomHub } from './RoomHub';

type Pending = { kind: 'ask'; room: Row; draft: Row } | { kind: 'setup'; room: Row } | { kind: 'resume'; draft: Row } | null;

export function useRoomObservationStart() {
  const toast = useToast();
  const [pending, setPending] = useState<Pending>(null);

  const resume = async (draftId: string) => {
    let record: Row | null = null;
    try {
      record = await storage.consultationSessions.get(draftId);
    } catch (error) {
      console.error('Failed to read room draft:', error);
    }
    if (!record || record._draft !== true) {
      setPending(null);
      toast('That draft is no longer available.', 2000);
      return;
    }
    setPending({ kind: 'resume', draft: record });
  };
  const startNew = async (room: Row) => {
    let draft: Row | null = null;
    try {
      draft = await storage.consultationSessions.getDraftForRoom(String(room.id));
    } catch (error) {
      console.error('Failed to read room draft:', error);
    }
    setPending(draft ? { kind: 'ask', room, draft } : { kind: 'setup', room });
  };
  const discardAndStart = async (room: Row, draft: Row) => {
    try {
      await storage.consultationSessions.delete(String(draft.id));
    } catch (error) {
      console.error('Failed to discard room draft:', error);
      setPending(null);
      toast("Couldn't discard the draft.", 2000);
      return;
    }
    setPending({ kind: 'setup', room });
  };
  return { pending, setPending, resume, startNew, discardAndStart };
}

export default function RoomHubScreen({ nav }: ScreenProps) {
  const room = nav.state.selectedRoom;
  const start = useRoomObservationStart();
  const [generation, setGeneration] = useState(0);
  const [covered, setCovered] = useState(false);
  if (!room) return null;
  const { pending } = start;
  const backToHub = () => {
    start.setPending(null);
    // The hub opens afresh after an observation screen, as it does at its level.
    setGeneration((n) => n + 1);
  };
  return (
    <section className="cv-screen" aria-label={String(room.label ?? '')}>
      {/* The hub stays mounted under an observation so its place is kept, but out of reach. */}
      <div hidden={covered} className="cv-room-hub-holder">
        <RoomHub
          key={generation}
          room={room}
          onBack={nav.goToPicker}
          onStartNew={(r) => void start.startNew(r)}
          onResumeDraft={(draft) => void start.resume(String(draft.id))}
        />
      </div>
      <ConfirmDialog
        open={pending?.kind === 'ask'}
        title="Resume the in-progress observation?"
        message="This room has an observation still in progress. Resume it, or discard it and start a new one."
        confirmLabel="Discard and start new"
        cancelLabel="Resume"
        onConfirm={() => pending?.kind === 'ask' && void start.discardAndStart(pending.room, pending.draft)}
        onCancel={() => pending?.kind === 'ask' && void start.resume(String(pending.draft.id))}
        onDismiss={() => pending?.kind === 'ask' && start.setPending(null)}
      />
      <ObservationPending pending={pending} onClose={backToHub} onCovering={setCovered} />
    </section>
  );
}

/** The set-up, then the recording, of a new or resumed observation; then its results. */
function ObservationPending({ pending, onClose, onCovering }: { pending: Pending; onClose: () => void; onCovering: (covering: boolean) => void }) {
  const [recording, setRecording] = useState<ClassroomRecordingState | null>(null);
  const [finished, setFinished] = useState<Row | null>(null);
  const covering = finished !== null || recording !== null;
  useEffect(() => onCovering(covering), [covering, onCovering]);
  const room = pending?.kind === 'setup' ? pending.room : null;
  useEffect(() => {
    setFinished(null);
    if (pending?.kind === 'resume') {
      const draft = pending.draft;
      void storage.rooms
        .get(String(draft.roomId ?? ''))
        .catch(() => null)
        .then((found) => setRecording(resumeFromDraft(draft, String(found?.label ?? ''), Date.now())));
    } else setRecording(null);
  }, [pending]);
  if (finished)
    return (
      <div className="cv-cls-page">
        <ClassroomResults record={finished} roomLabel={String(recordingLabel(recording, room))} roomTeacher={String(room?.teacher ?? '')} onBack={onClose} />
      </div>
    );
  if (recording)
    return (
      <div className="cv-cls-page">
        <ClassroomRecording key={recording.id} initial={recording} onFinished={setFinished} onLeave={onClose} />
      </div>
    );
  if (room) return <ClassroomSetup room={room} onCancel={onClose} onStart={(config) => setRecording(startRecording(config, Date.now()))} />;
  return null;
}

const recordingLabel = (recording: ClassroomRecordingState | null, room: Row | null) => recording?.roomLabel || room?.label || '';
