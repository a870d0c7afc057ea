// The session's setting, teacher and context notes on the results screen, and
// the removal of a frequency session's peer comparison. Typed text is held as
// a draft with the screen while it is being typed, so that leaving the screen
// writes it rather than losing it.
import { useRef, useState, type KeyboardEvent } from 'react';
import { isText, type SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { useConfirm } from '../../shared/ui/ui';
import type { ResultsEdits } from '../../domain/results/resultsEdits';
import { deletePeerEvents } from '../../domain/results/frequencyEdits';

export const SETTING_BUTTON_TITLE = 'Edit setting and teacher';
export const CONTEXT_BUTTON_TITLE = 'Click to edit context';
export const NO_CONTEXT_TEXT = 'No context notes recorded.';
export const REMOVE_PEER_ITEM = 'Remove peer comparison';
export const REMOVE_PEER_FAILED = "Couldn't remove the peer comparison";

const text = (v: unknown) => (isText(v) ? v : '');

/**
 * Focus that moves into a dialog (the question asked on leaving the screen)
 * is not the practitioner leaving the field: the field stays open with its text.
 */
const intoDialog = (target: EventTarget | null) => target instanceof Element && target.closest('[role="alertdialog"], [role="dialog"]') !== null;

/** The members whose trimmed typed value differs from what the session holds. */
export function settingTeacherChanges(session: SessionRecord, fields: { setting: string; teacher: string }): Row {
  const changes: Row = {};
  const setting = fields.setting.trim();
  const teacher = fields.teacher.trim();
  if (setting !== text(session.context).trim()) changes.context = setting;
  if (teacher !== text(session.teacher).trim()) changes.teacher = teacher;
  return changes;
}

const hasChanges = (changes: Row) => Object.keys(changes).length > 0;

export function SettingTeacher({ session, edits }: { session: SessionRecord; edits?: ResultsEdits }) {
  const [fields, setFields] = useState<{ setting: string; teacher: string } | null>(null);
  const group = useRef<HTMLDivElement>(null);
  const first = useRef<HTMLInputElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  const change = (next: { setting: string; teacher: string }) => {
    setFields(next);
    const changes = settingTeacherChanges(session, next);
    edits?.draft?.('setting', hasChanges(changes) ? changes : null);
  };
  const close = (write: boolean) => {
    if (!fields) return;
    edits?.draft?.('setting', null);
    const changes = settingTeacherChanges(session, fields);
    setFields(null);
    requestAnimationFrame(() => button.current?.focus());
    if (write && edits && hasChanges(changes)) void edits.apply(changes);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      close(true);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(false);
    }
  };
  const setting = text(session.context).trim();
  const teacher = text(session.teacher).trim();

  if (fields)
    return (
      <div
        ref={group}
        className="cv-results-detail-fields"
        role="group"
        aria-label={SETTING_BUTTON_TITLE}
        onBlur={(e) => {
          // Leaving both fields closes them; moving between them does not.
          if (!group.current?.contains(e.relatedTarget as Node | null) && !intoDialog(e.relatedTarget)) close(true);
        }}
      >
        <label>
          Setting <input ref={first} placeholder="Add setting" value={fields.setting} onChange={(e) => change({ ...fields, setting: e.target.value })} onKeyDown={onKey} />
        </label>
        <label>
          Teacher <input value={fields.teacher} onChange={(e) => change({ ...fields, teacher: e.target.value })} onKeyDown={onKey} />
        </label>
      </div>
    );
  return (
    <button
      ref={button}
      type="button"
      className="cv-link cv-results-detail-button"
      title={SETTING_BUTTON_TITLE}
      disabled={!edits}
      onClick={() => {
        setFields({ setting, teacher });
        requestAnimationFrame(() => first.current?.focus());
      }}
    >
      <span className="cv-wrap">{setting || 'Add setting…'}</span>
      {teacher && <span className="cv-wrap"> · {teacher}</span>}
    </button>
  );
}

export function ContextNotes({ session, edits }: { session: SessionRecord; edits?: ResultsEdits }) {
  const [value, setValue] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const stored = text(session.sessionNotes);

  const change = (next: string) => {
    setValue(next);
    edits?.draft?.('context', next !== stored ? { sessionNotes: next } : null);
  };
  const close = (write: boolean) => {
    if (value === null) return;
    edits?.draft?.('context', null);
    setValue(null);
    requestAnimationFrame(() => button.current?.focus());
    if (write && edits && value !== stored) void edits.apply({ sessionNotes: value });
  };

  if (value !== null)
    return (
      <textarea
        ref={area}
        className="cv-results-context-field"
        aria-label="Context notes"
        rows={3}
        value={value}
        onChange={(e) => change(e.target.value)}
        onBlur={(e) => !intoDialog(e.relatedTarget) && close(true)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            close(false);
          }
        }}
      />
    );
  return (
    <button
      ref={button}
      type="button"
      className="cv-link cv-results-context"
      title={CONTEXT_BUTTON_TITLE}
      disabled={!edits}
      onClick={() => {
        setValue(stored);
        requestAnimationFrame(() => area.current?.focus());
      }}
    >
      <span className="cv-wrap">{stored.trim() ? stored : NO_CONTEXT_TEXT}</span>
    </button>
  );
}

const isPeerEvent = (e: unknown) => !!e && typeof e === 'object' && (e as Row).subject === 'peer';

/** The confirmation's body for a number of peer events that would be deleted. */
export function removePeerMessage(count: number): string {
  return `${count} recorded peer ${count === 1 ? 'event' : 'events'} will be permanently deleted. Peer comparison will be turned off for this session and removed from Results and exports.`;
}

/**
 * Turns off a frequency session's peer comparison: the switch is written
 * first, and only once it is stored are the peer events taken out.
 */
export function usePeerRemoval(session: SessionRecord, edits?: ResultsEdits) {
  const { ask, dialog } = useConfirm();
  const [failed, setFailed] = useState(false);
  const available = !!edits && session.method === 'FREQUENCY' && session.peerEnabled === true;
  const remove = async () => {
    if (!edits) return;
    const events = Array.isArray(session.frequencyEvents) ? (session.frequencyEvents as unknown[]) : [];
    const peer = events.filter(isPeerEvent).length;
    if (peer > 0) {
      const ok = await ask({ title: 'Remove peer comparison?', message: removePeerMessage(peer), confirm: REMOVE_PEER_ITEM, cancel: 'Cancel', danger: true });
      if (!ok) return;
    }
    setFailed(false);
    try {
      await edits.saveUpdateOrThrow({ peerEnabled: false });
    } catch {
      setFailed(true);
      return;
    }
    edits.show({ peerEnabled: false });
    if (peer === 0) return;
    // Through the event list's own saver when there is one, so that a held-back change cannot write the peer events back.
    if (edits.editEvents) edits.editEvents(deletePeerEvents);
    else await edits.apply({ frequencyEvents: events.filter((e) => !isPeerEvent(e)) });
  };
  const notice = failed ? (
    <p role="alert" className="cv-results-save-error">
      {REMOVE_PEER_FAILED}
    </p>
  ) : null;
  return { available, remove, dialog, notice };
}
