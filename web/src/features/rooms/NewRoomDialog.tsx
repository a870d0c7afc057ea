// The New room dialog. A failed creation keeps the dialog open with what was typed.
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useId, useRef, useState } from 'react';
import { useToast } from '../../shared/toasts';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import '../settings/settings.css';
import '../plans/plans.css';
import './rooms.css';
import { EMPTY_ROOM_FORM, newRoomFromForm, type RoomForm } from '../../domain/rooms/roomLogic';

export function NewRoomDialog({ open, onClose, onCreated }: { open: boolean; onClose: () => void; onCreated: (room: Row) => void }) {
  const [form, setForm] = useState<RoomForm>(EMPTY_ROOM_FORM);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const creating = useRef(false);
  const toast = useToast();
  const id = useId();

  useEffect(() => {
    if (!open) return;
    setForm(EMPTY_ROOM_FORM);
    setError(null);
    setBusy(false);
  }, [open]);

  const submit = async () => {
    if (creating.current) return;
    const built = newRoomFromForm(form);
    if ('error' in built) {
      setError(built.error);
      return;
    }
    creating.current = true;
    setBusy(true);
    try {
      const created = await storage.rooms.create(built.room);
      onClose();
      onCreated(created);
    } catch (failure) {
      console.error('Failed to create room:', failure);
      toast("Couldn't create the room.", 2000);
    } finally {
      creating.current = false;
      setBusy(false);
    }
  };

  const field = (key: keyof RoomForm, label: string, extra: Partial<React.InputHTMLAttributes<HTMLInputElement>> = {}) => (
    <div className="cv-field">
      <label htmlFor={`${id}-${key}`}>{label}</label>
      <input
        id={`${id}-${key}`}
        type="text"
        value={form[key]}
        disabled={busy}
        onChange={(e) => {
          setForm((current) => ({ ...current, [key]: e.target.value }));
          if (key === 'label') setError(null);
        }}
        {...extra}
      />
    </div>
  );

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && !creating.current && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay" />
        <Dialog.Content className="cv-confirm cv-room-dialog" aria-describedby={undefined}>
          <Dialog.Title className="cv-confirm-title">New room</Dialog.Title>
          <form
            onSubmit={(event) => {
              event.preventDefault();
              void submit();
            }}
          >
            {field('label', 'Room name', {
              autoFocus: true,
              'aria-invalid': error ? true : undefined,
              'aria-describedby': error ? `${id}-error` : undefined,
            })}
            {error && (
              <p id={`${id}-error`} className="cv-field-error" role="alert">
                {error}
              </p>
            )}
            {field('teacher', 'Teacher')}
            {field('gradeLevel', 'Grade')}
            {field('school', 'School')}
            {field('classSize', 'Class size', { type: 'number', min: 0, inputMode: 'numeric' })}
            <div className="cv-confirm-actions">
              <button type="button" className="cv-button" disabled={busy} onClick={onClose}>
                Cancel
              </button>
              <button type="submit" className="cv-button cv-button-primary" disabled={busy || !form.label.trim()} aria-busy={busy}>
                {busy ? 'Creating…' : 'Create room'}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
