// The room hub at its navigation level, with what the application does around
// it: going back to the rooms list, and starting or resuming an observation.
import { useState } from 'react';
import type { ScreenProps } from '../../app/screens/screens';
import { useToast } from '../../app/toasts';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { ConfirmDialog } from '../settings/ConfirmDialog';
import * as Dialog from '@radix-ui/react-dialog';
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
  if (!room) return null;
  const { pending } = start;
  const backToHub = () => {
    start.setPending(null);
    // The hub opens afresh after an observation screen, as it does at its level.
    setGeneration((n) => n + 1);
  };
  return (
    <section className="cv-screen" aria-label={String(room.label ?? '')}>
      <RoomHub
        key={generation}
        room={room}
        onBack={nav.goToPicker}
        onStartNew={(r) => void start.startNew(r)}
        onResumeDraft={(draft) => void start.resume(String(draft.id))}
      />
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
      <ObservationPending pending={pending} onClose={backToHub} />
    </section>
  );
}

/**
 * Where the classroom observation's set-up and recording screens open. They
 * come with the observation screens; until then the step says where the
 * practitioner is and leads back to the room.
 */
function ObservationPending({ pending, onClose }: { pending: Pending; onClose: () => void }) {
  const open = pending?.kind === 'setup' || pending?.kind === 'resume';
  const title = pending?.kind === 'resume' ? 'Resume classroom observation' : 'New classroom observation';
  const where = pending?.kind === 'setup' ? String(pending.room.label ?? '') : pending?.kind === 'resume' ? String(pending.draft.setting ?? pending.draft.date ?? '') : '';
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay" />
        <Dialog.Content className="cv-confirm cv-room-dialog">
          <Dialog.Title className="cv-confirm-title">{title}</Dialog.Title>
          <Dialog.Description className="cv-confirm-message">{where}</Dialog.Description>
          <div className="cv-confirm-actions">
            <Dialog.Close className="cv-button">Back to room</Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
