// The notes log beside the scoring: N opens the composer at the moment of the
// press, Enter keeps the note, a click on a note edits it. Usable on the
// interval, frequency and timed screens.
import { useEffect, useRef, useState } from 'react';
import { formatClock } from '../../domain/recording/clock';
import { ConfirmDialog, isTextField } from './RecordingFrame';
import { useMaskText } from './frameExtras';
import { GhostField } from './GhostField';
import { chipLabel } from './hashtags';
import type { NotesLog } from './useNotesLog';
import type { NewTagOutcome, WritingAids } from './useWritingAids';
import './recordingWritten.css';

export interface NotesPanelProps {
  notes: NotesLog;
  aids: WritingAids;
  /** The N key opens the composer (off while the host screen has its own use for N). */
  keyboard?: boolean;
}

export function ChipRow({ chips, chosen, onToggle }: { chips: readonly string[]; chosen: readonly string[]; onToggle: (tag: string) => void }) {
  // Chips chosen earlier that are no longer offered still show, so they can be taken off.
  const shown = [...chips, ...chosen.filter((t) => !chips.includes(t))];
  return (
    <div className="cv-rec-chips" role="group" aria-label="Tags">
      {shown.map((tag) => (
        <button key={tag} type="button" className="cv-rec-chip" aria-pressed={chosen.includes(tag)} title={tag} onClick={() => onToggle(tag)}>
          {chipLabel(tag)}
        </button>
      ))}
    </div>
  );
}

export const NEW_TAG_NOT_SAVED = "Couldn't save the new tag. You can still use it in this session.";

/** A tag type made while writing a note; it goes on the note at once. */
function NewTag({ addType, onAdded }: { addType: (typed: string) => Promise<NewTagOutcome>; onAdded: (name: string) => void }) {
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const add = async () => {
    const outcome = await addType(typed);
    if (!outcome.ok) {
      setProblem(outcome.message);
      return;
    }
    onAdded(outcome.name);
    setTyped('');
    setOpen(false);
    setProblem(outcome.saved ? null : NEW_TAG_NOT_SAVED);
  };
  return (
    <div className="cv-rec-new-tag">
      {open ? (
        <>
          <input
            autoFocus
            aria-label="New tag"
            placeholder="Tag name"
            value={typed}
            onChange={(event) => {
              setTyped(event.target.value);
              setProblem(null);
            }}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                void add();
              } else if (event.key === 'Escape') {
                // Leaves the tag field only; the note being written stays open.
                event.preventDefault();
                event.stopPropagation();
                setOpen(false);
                setProblem(null);
              }
            }}
          />
          <button type="button" disabled={typed.trim() === ''} onClick={() => void add()}>
            Add tag
          </button>
        </>
      ) : (
        <button type="button" className="cv-rec-chip" data-extra onClick={() => setOpen(true)}>
          New tag…
        </button>
      )}
      {problem && (
        <p className="cv-rec-new-tag-problem" role="alert">
          {problem}
        </p>
      )}
    </div>
  );
}

export function NotesPanel({ notes, aids, keyboard = true }: NotesPanelProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  const mask = useMaskText();
  const [confirmDelete, setConfirmDelete] = useState<string | null>(null);
  const { composer } = notes;
  const composing = composer !== null;

  useEffect(() => {
    if (!keyboard) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey || isTextField(event.target)) return;
      if (event.key === 'n' || event.key === 'N') {
        if ((event.target as HTMLElement | null)?.closest?.('[role="dialog"], [role="alertdialog"]')) return;
        event.preventDefault();
        notes.open();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [keyboard, notes]);

  const editingId = composer?.mode === 'edit' ? composer.id : null;
  useEffect(() => {
    if (composing) field.current?.focus();
  }, [composing, editingId]);

  const composerView = composer && (
    <div className="cv-rec-composer" role="group" aria-label={composer.mode === 'new' ? 'New note' : 'Edit note'}>
      <div className="cv-rec-composer-head">
        <span className="cv-rec-composer-title">{composer.mode === 'new' ? 'New note' : 'Edit note'}</span>
        {composer.mode === 'new' && (
          <span className="cv-rec-frozen" aria-label="Note time">
            {formatClock(composer.frozen.elapsed)}
            {composer.frozen.interval !== null ? ` · Int ${composer.frozen.interval + 1}` : ''}
          </span>
        )}
      </div>
      <GhostField
        ref={field}
        className="cv-rec-note-field"
        aria-label="Note"
        placeholder="What did you see?"
        singleLine
        value={composer.text}
        phrases={aids.phrases}
        onValueChange={notes.setText}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault();
            notes.commit();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            notes.cancel();
          }
        }}
      />
      <div className="cv-rec-chip-line">
        <ChipRow chips={aids.chips} chosen={composer.tags} onToggle={notes.toggleTag} />
        {aids.addType && <NewTag addType={aids.addType} onAdded={(name) => !composer.tags.includes(name) && notes.toggleTag(name)} />}
      </div>
      <div className="cv-rec-composer-actions">
        <button type="button" className="cv-rec-primary" onClick={notes.commit}>
          {composer.mode === 'new' ? 'Add note' : 'Save note'}
        </button>
        <button type="button" onClick={notes.cancel}>Cancel</button>
        {composer.mode === 'edit' && (
          <button type="button" className="cv-rec-danger" onClick={() => setConfirmDelete(composer.id)}>
            Delete
          </button>
        )}
      </div>
    </div>
  );

  return (
    <section className="cv-rec-notes" aria-label="Notes">
      <div className="cv-rec-notes-head">
        <h2>Notes</h2>
        {!composing && (
          <button type="button" onClick={notes.open}>
            New note <kbd>N</kbd>
          </button>
        )}
      </div>
      {composer?.mode === 'new' && composerView}
      <ol className="cv-rec-note-list">
        {[...notes.entries].reverse().map((entry) =>
          composer?.mode === 'edit' && composer.id === entry.id ? (
            <li key={entry.id}>{composerView}</li>
          ) : (
            <li key={entry.id}>
              <button type="button" className="cv-rec-note" aria-label={`Edit note at ${formatClock(entry.elapsed ?? 0)}: ${mask(entry.text)}`} onClick={() => notes.edit(entry.id)}>
                <span className="cv-rec-note-time">
                  {entry.elapsed === null ? 'General' : formatClock(entry.elapsed)}
                  {entry.interval !== null ? ` · Int ${entry.interval + 1}` : ''}
                </span>
                <span className="cv-rec-note-text">{mask(entry.text)}</span>
                {entry.tags.map((t) => (
                  <span key={t} className="cv-rec-tag">#{chipLabel(t)}</span>
                ))}
              </button>
            </li>
          ),
        )}
      </ol>
      <ConfirmDelete
        open={confirmDelete !== null}
        title="Delete note?"
        description="This note will be removed from the observation."
        onCancel={() => setConfirmDelete(null)}
        onConfirm={() => {
          if (confirmDelete) notes.remove(confirmDelete);
          setConfirmDelete(null);
        }}
      />
    </section>
  );
}

/** "Delete note?" and "Delete entry?": one question with Delete as its answer. */
export function ConfirmDelete({ open, title, description, onCancel, onConfirm }: { open: boolean; title: string; description: string; onCancel: () => void; onConfirm: () => void }) {
  return <ConfirmDialog wording={open ? { title, description, confirm: 'Delete' } : null} onClose={onCancel} onConfirm={onConfirm} />;
}
