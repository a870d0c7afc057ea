// The results header's length, time span and interval length, with the editor
// of the session's start and end time. A live recording is trimmed (after a
// confirmation when something would be deleted); other sessions are moved.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { useConfirm } from '../../shared/ui/ui';
import { findMethod, storedIntervalSec } from '../../data/records/methods';
import type { ResultsEdits } from '../../domain/results/resultsEdits';
import {
  commitTimeEdit,
  fieldTime,
  planTrim,
  sessionWindow,
  spanText,
  TIME_NOTICE_MS,
  TRIM_FAILED_NOTICE_MS,
  TRIM_SAVE_FAILED_MESSAGE,
} from '../../domain/results/sessionTimes';

export const TIME_BUTTON_TITLE = 'Edit session start and end time';

export function SessionTimes({ session, edits, onBusy }: { session: SessionRecord; edits?: ResultsEdits; onBusy: (busy: boolean) => void }) {
  const { ask, dialog } = useConfirm();
  const window = sessionWindow(session);
  const untimed = session.dateOnly === true;
  const opened = useRef({ start: '', end: '' });
  const [fields, setFields] = useState<{ start: string; end: string } | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const busy = useRef(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const startRef = useRef<HTMLInputElement>(null);
  const group = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => () => void (noticeTimer.current && clearTimeout(noticeTimer.current)), []);

  const say = (message: string, ms = TIME_NOTICE_MS) => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    setNotice(message);
    noticeTimer.current = setTimeout(() => setNotice(null), ms);
  };
  const open = () => {
    const start = window && !untimed ? fieldTime(window.startMs) : '';
    const end = window && !untimed ? fieldTime(window.endMs) : '';
    opened.current = { start, end };
    setFields({ start, end });
    requestAnimationFrame(() => startRef.current?.focus());
  };
  const close = () => {
    setFields(null);
    requestAnimationFrame(() => button.current?.focus());
  };

  const commit = async () => {
    if (!fields || !edits || busy.current) return;
    const outcome = commitTimeEdit(session, fields, opened.current);
    if (outcome.kind === 'none') return close();
    // A refusal keeps the fields open with what was typed, so it can be put right.
    if (outcome.kind === 'refused') return say(outcome.message);
    if (outcome.kind === 'moved') {
      close();
      await edits.apply(outcome.patch);
      return;
    }
    busy.current = true;
    onBusy(true);
    try {
      let stored: Row | null = null;
      try {
        stored = (await edits.readSavedRow()) as Row | null;
      } catch {
        stored = null;
      }
      const paired = stored ? await edits.isPaired(stored).catch(() => false) : false;
      const plan = planTrim(stored, outcome.startMs, outcome.endMs, { paired });
      if (plan.kind === 'refused') return say(plan.message);
      if (plan.kind === 'unchanged') return close();
      if (plan.confirmation) {
        const ok = await ask({ title: plan.confirmation.title, message: plan.confirmation.body, confirm: plan.confirmation.confirm, cancel: 'Cancel', danger: true });
        if (!ok) return;
      }
      try {
        await edits.saveUpdateOrThrow(plan.patch);
      } catch {
        say(TRIM_SAVE_FAILED_MESSAGE, TRIM_FAILED_NOTICE_MS);
        return;
      }
      close();
      await edits.reload();
    } finally {
      busy.current = false;
      onBusy(false);
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void commit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  };
  const minutes = Math.round((typeof session.duration === 'number' ? session.duration : 0) / 60);
  const grid = findMethod(session.method)?.usesIntervalGrid ?? false;
  const spanLabel = untimed || !window ? 'Add time…' : spanText(window.startMs, window.endMs);

  return (
    <div className="cv-results-times">
      <span>{minutes} min</span>
      {fields ? (
        <div
          ref={group}
          className="cv-results-time-fields"
          role="group"
          aria-label={TIME_BUTTON_TITLE}
          onBlur={(e) => {
            // Leaving both fields commits; moving between them does not.
            if (!group.current?.contains(e.relatedTarget as Node | null)) void commit();
          }}
        >
          <input ref={startRef} aria-label="Session start time" placeholder="HH:MM" inputMode="numeric" size={6} value={fields.start} onChange={(e) => setFields({ ...fields, start: e.target.value })} onKeyDown={onKey} />
          <span aria-hidden="true">–</span>
          <input aria-label="Session end time" placeholder="HH:MM" inputMode="numeric" size={6} value={fields.end} onChange={(e) => setFields({ ...fields, end: e.target.value })} onKeyDown={onKey} />
        </div>
      ) : (
        <button ref={button} type="button" className="cv-link cv-results-time-button" title={TIME_BUTTON_TITLE} disabled={!edits} onClick={open}>
          {spanLabel}
        </button>
      )}
      {grid && <span>{storedIntervalSec(session as { intervalSec?: unknown })}s intervals</span>}
      {notice && (
        <span role="alert" className="cv-results-time-notice">
          {notice}
        </span>
      )}
      {dialog}
    </div>
  );
}
