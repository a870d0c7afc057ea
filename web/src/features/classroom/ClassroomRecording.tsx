// The recording screen of a classroom observation: counters tapped by key or
// button, the room sweeps, class formats, notes, and the draft kept in the
// settings store while the observation runs.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { useMarkObservationActive } from '../../shared/observationActivity';
import { registerPendingSave } from '../../shared/pendingSave';
import type { Row } from '../../data/runtime';
import { storage } from '../../data/storage';
import { captureEvent } from '../../shared/telemetry/analytics';
import { useRecordingActiveMark } from '../phoneMenu';
import { ConfirmDialog } from '../../shared/ui/ConfirmDialog';
import {
  classroomReducer,
  clockText,
  dueSweepIndex,
  isLate,
  KIND_SLOT,
  NOTE_TAGS,
  observedAt,
  openSweeps,
  toRecord,
  type ClassroomAction,
  type ClassroomRecordingState,
} from './classroomModel';
import '../settings/settings.css';
import './classroom.css';

const TICK_MS = 500;
const AUTOSAVE_MS = 2000;
export const SAVE_FAILED = 'Couldn’t save. Try again.';

const typing = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
};

/** Saves of one observation run one after another, the newest value last. */
function useSerialWriter() {
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  return useCallback((write: () => Promise<unknown>) => {
    const next = chain.current.catch(() => undefined).then(write);
    chain.current = next;
    return next;
  }, []);
}

export interface ClassroomRecordingProps {
  initial: ClassroomRecordingState;
  /** After the observation is saved as finished. */
  onFinished: (record: Row) => void;
  /** After the observation was discarded, or when leaving a draft to come back to. */
  onLeave: () => void;
  now?: () => number;
}

export function ClassroomRecording({ initial, onFinished, onLeave, now = Date.now }: ClassroomRecordingProps) {
  const [state, dispatchRaw] = useReducer(classroomReducer, initial);
  const stateRef = useRef(state);
  stateRef.current = state;
  const dispatch = useCallback((action: ClassroomAction) => dispatchRaw(action), []);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);
  const [discardAsk, setDiscardAsk] = useState(false);
  const [noteOpen, setNoteOpen] = useState(false);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [focused, setFocused] = useState(false);
  const serial = useSerialWriter();
  const gone = useRef(false);
  const running = state.phase === 'recording' || state.phase === 'paused';
  useMarkObservationActive(state.phase !== 'committed');
  // A recording under way keeps the window's voice-outage notice quiet until it is completed.
  useRecordingActiveMark(state.phase !== 'committed');

  // The clock.
  useEffect(() => {
    if (state.phase !== 'recording') return;
    const timer = window.setInterval(() => dispatch({ type: 'tick', now: now() }), TICK_MS);
    return () => window.clearInterval(timer);
  }, [state.phase, dispatch, now]);

  // The draft: written at once, then every two seconds while the observation runs.
  const saveDraft = useCallback(() => {
    const current = stateRef.current;
    if (gone.current || (current.phase !== 'recording' && current.phase !== 'paused' && current.phase !== 'completion')) return Promise.resolve();
    const record = toRecord({ ...current, observedSeconds: observedAt(current, now()) }, now());
    return serial(() => (gone.current ? Promise.resolve() : storage.consultationSessions.save(record))).then(
      () => setSaveError((e) => (e === SAVE_FAILED ? e : null)),
      (error: unknown) => {
        console.error('[ClassroomRecording] autosave failed:', error);
        setSaveError('Couldn’t save the draft. Retrying…');
      },
    );
  }, [serial, now]);
  useEffect(() => {
    if (!running) return;
    void saveDraft();
    const timer = window.setInterval(() => void saveDraft(), AUTOSAVE_MS);
    return () => window.clearInterval(timer);
  }, [running, saveDraft]);
  // Leaving the page or the screen writes what was recorded since the last save.
  useEffect(() => {
    const flush = () => void saveDraft();
    window.addEventListener('pagehide', flush);
    document.addEventListener('visibilitychange', flush);
    return () => {
      window.removeEventListener('pagehide', flush);
      document.removeEventListener('visibilitychange', flush);
      flush();
    };
  }, [saveDraft]);

  // A quit writes the draft before it asks, so nothing since the last autosave is lost.
  useEffect(
    () =>
      registerPendingSave({
        hasPendingSave: () => !gone.current,
        requestClose: (continuation) => void saveDraft().finally(() => continuation({ dialogShown: false })),
      }),
    [saveDraft],
  );

  const finish = useCallback(async () => {
    setFinishing(true);
    const committed = classroomReducer(stateRef.current, { type: 'commit', now: now() });
    const record = toRecord(committed, now());
    try {
      await serial(() => storage.consultationSessions.save(record));
    } catch (error) {
      console.error('[ClassroomRecording] final save failed:', error);
      setSaveError(SAVE_FAILED);
      setFinishing(false);
      return;
    }
    captureEvent('observation_saved', { method: 'CLASSROOM', source: 'live' });
    gone.current = true;
    dispatch({ type: 'commit', now: now() });
    onFinished(record);
  }, [serial, now, dispatch, onFinished]);

  const discard = useCallback(async () => {
    setDiscardAsk(false);
    gone.current = true;
    try {
      await serial(() => storage.consultationSessions.delete(stateRef.current.id));
    } catch (error) {
      console.error('[ClassroomRecording] discard failed:', error);
    }
    onLeave();
  }, [serial, onLeave]);

  // Keys.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const mod = event.ctrlKey || event.metaKey;
      if (mod && event.key === '/') {
        event.preventDefault();
        setShortcutsOpen((v) => !v);
        return;
      }
      if (mod && event.shiftKey && event.key.toLowerCase() === 'f') {
        event.preventDefault();
        setFocused((v) => !v);
        return;
      }
      if (event.repeat || typing(event.target) || mod || event.altKey) return;
      if (document.querySelector('[role="alertdialog"]')) return;
      const s = stateRef.current;
      const t = now();
      if (event.shiftKey && /^Digit[1-9]$/.test(event.code)) {
        event.preventDefault();
        dispatch({ type: 'format', index: Number(event.code.slice(5)) - 1, now: t });
        return;
      }
      if (event.key === ' ') {
        if (s.phase !== 'recording' && s.phase !== 'paused') return;
        event.preventDefault();
        dispatch({ type: s.phase === 'recording' ? 'pause' : 'resume', now: t });
        return;
      }
      const key = event.key.toUpperCase();
      const counter = s.counters.find((c) => c.hotkey !== '' && c.hotkey.toUpperCase() === key);
      if (counter) {
        event.preventDefault();
        dispatch({ type: 'tap', counterKey: counter.key, now: t });
        return;
      }
      if (key === 'S') {
        event.preventDefault();
        dispatch({ type: 'logSweep', now: t });
      } else if (key === 'N') {
        event.preventDefault();
        setNoteOpen(true);
      }
    };
    // Space belongs to pause and resume: a focused button must not also take it as a click.
    const onKeyUp = (event: KeyboardEvent) => {
      if (event.key === ' ' && !typing(event.target)) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKeyUp);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKeyUp);
    };
  }, [dispatch, now]);

  const counts = new Map<string, number>();
  for (const e of state.events) counts.set(e.counterKey, (counts.get(e.counterKey) ?? 0) + 1);
  const due = dueSweepIndex(state.sweeps, state.observedSeconds);
  const dueSweep = due >= 0 ? state.sweeps[due] : null;
  const late = dueSweep !== null && isLate(dueSweep, state.observedSeconds, state.sweepIntervalSeconds);
  const currentFormat = state.formatLog.at(-1)?.formatId ?? state.formatSet?.formats[0]?.id ?? null;
  const phaseLabel = state.phase === 'paused' ? 'Paused' : state.phase === 'completion' ? 'Ended' : 'Recording';

  return (
    <section className={focused ? 'cv-screen cv-cls-rec cv-cls-focused' : 'cv-screen cv-cls-rec'} aria-label="Classroom observation">
      <header className="cv-cls-bar">
        <div>
          <h1 className="cv-cls-title">{state.roomLabel}</h1>
          <span className="cv-muted">{[state.teacher, state.setting].filter(Boolean).join(' · ')}</span>
        </div>
        <span className="cv-cls-clock" role="timer" aria-label={`${phaseLabel}, ${clockText(state.observedSeconds)} of ${clockText(state.plannedSeconds)}`}>
          <span className={`cv-cls-phase cv-cls-phase-${state.phase}`}>{phaseLabel}</span> {clockText(state.observedSeconds)} / {clockText(state.plannedSeconds)}
        </span>
        <div className="cv-cls-controls">
          {state.phase === 'recording' && (
            <button type="button" className="cv-button" aria-keyshortcuts="Space" onClick={() => dispatch({ type: 'pause', now: now() })}>
              Pause
            </button>
          )}
          {state.phase === 'paused' && (
            <button type="button" className="cv-button cv-button-primary" aria-keyshortcuts="Space" onClick={() => dispatch({ type: 'resume', now: now() })}>
              Resume
            </button>
          )}
          {running && (
            <button type="button" className="cv-button" onClick={() => dispatch({ type: 'end', now: now() })}>
              End
            </button>
          )}
          <button type="button" className="cv-button cv-danger" onClick={() => setDiscardAsk(true)}>
            Discard
          </button>
        </div>
      </header>
      {saveError && (
        <div className="cv-cls-save-error" role="alert">
          {saveError}
          {saveError === SAVE_FAILED && (
            <button type="button" className="cv-button" onClick={() => void finish()}>
              Retry
            </button>
          )}
        </div>
      )}

      <div className="cv-cls-body">
        <section className="cv-cls-counters-pad" aria-label="Counters">
          {state.counters.map((c) => (
            <button
              key={c.key}
              type="button"
              className={`cv-cls-counter cv-cls-slot-${KIND_SLOT[c.kind]}`}
              disabled={state.phase !== 'recording'}
              aria-keyshortcuts={c.hotkey || undefined}
              aria-label={`${c.name}${c.hotkey ? ` (${c.hotkey})` : ''}: ${counts.get(c.key) ?? 0}`}
              title={c.definition}
              onClick={() => dispatch({ type: 'tap', counterKey: c.key, now: now() })}
            >
              {c.hotkey && <kbd>{c.hotkey}</kbd>}
              <span className="cv-cls-counter-name">{c.name}</span>
              <span className="cv-cls-counter-count">{counts.get(c.key) ?? 0}</span>
            </button>
          ))}
        </section>

        {state.phase !== 'completion' && (
          <section className="cv-cls-sweep" aria-label="Sweep">
            <h2>Sweep</h2>
            {dueSweep ? (
              <>
                <p>
                  Sweep due at {clockText(dueSweep.scheduledT)}
                  {late && <span className="cv-cls-late"> This sweep is late. Logging now records it as unscored.</span>}
                </p>
                <EngagedControl state={state} dispatch={dispatch} onLog={() => dispatch({ type: 'logSweep', index: due, now: now() })} onSkip={() => dispatch({ type: 'skipSweep', index: due, now: now() })} />
              </>
            ) : (
              <p className="cv-muted">{nextSweepText(state)}</p>
            )}
          </section>
        )}

        {state.phase === 'completion' && (
          <section className="cv-cls-completion" aria-label="Finish observation">
            <h2>Open sweeps</h2>
            {openSweeps(state).length === 0 ? (
              <p className="cv-muted">None</p>
            ) : (
              <ul>
                {openSweeps(state).map(({ sweep, index }) => (
                  <li key={sweep.scheduledT}>
                    <span>{clockText(sweep.scheduledT)}</span>
                    <EngagedControl state={state} dispatch={dispatch} onLog={() => dispatch({ type: 'logSweep', index, now: now() })} onSkip={() => dispatch({ type: 'skipSweep', index, now: now() })} />
                  </li>
                ))}
              </ul>
            )}
            <button type="button" className="cv-button cv-button-primary" disabled={finishing} onClick={() => void finish()}>
              Finish
            </button>
          </section>
        )}

        {state.formatSet && state.formatSet.formats.length > 0 && (
          <section className="cv-cls-formats-pad" aria-label="Format">
            <span className="cv-cls-format-label" aria-hidden="true">
              Format
            </span>
            {state.formatSet.formats.map((f, i) => (
              <button
                key={f.id}
                type="button"
                className="cv-chip"
                aria-pressed={currentFormat === f.id}
                aria-keyshortcuts={i < 9 ? `Shift+${i + 1}` : undefined}
                disabled={state.phase === 'completion'}
                onClick={() => dispatch({ type: 'format', index: i, now: now() })}
              >
                {f.label}
              </button>
            ))}
          </section>
        )}

        <section className="cv-cls-notes" aria-label="Notes">
          <div className="cv-cls-row">
            <h2>Notes</h2>
            <button type="button" className="cv-button" aria-keyshortcuts="N" onClick={() => setNoteOpen(true)}>
              New note
            </button>
          </div>
          {noteOpen && <NoteEditor onAdd={(body, tags) => dispatch({ type: 'note', text: body, tags, now: now() })} onClose={() => setNoteOpen(false)} />}
          <ul>
            {state.notes.map((n, i) => (
              <li key={i}>
                <span className="cv-muted">{clockText(n.t)}</span> <span className="cv-wrap">{n.text}</span>
                {n.tags.length > 0 && <span className="cv-muted"> · {n.tags.join(', ')}</span>}
              </li>
            ))}
          </ul>
          <label className="cv-cls-field">
            <span className="cv-cls-label">Context notes</span>
            <textarea className="cv-input" rows={2} placeholder="Setting, transitions, anything worth noting…" value={state.contextNotes} onChange={(e) => dispatch({ type: 'context', text: e.target.value })} />
          </label>
        </section>

        <section className="cv-cls-taps" aria-label="Recent taps">
          <h2>Recent taps</h2>
          {state.events.length === 0 ? (
            <p className="cv-muted">Nothing counted yet.</p>
          ) : (
            <ul>
              {state.events
                .slice(-6)
                .reverse()
                .map((e) => {
                  const name = state.counters.find((c) => c.key === e.counterKey)?.name ?? e.counterKey;
                  return (
                    <li key={e.id}>
                      <span className="cv-muted">{clockText(e.t)}</span> {name}
                      <button type="button" className="cv-icon-button" aria-label={`Remove ${name} at ${clockText(e.t)}`} onClick={() => dispatch({ type: 'untap', id: e.id })}>
                        ×
                      </button>
                    </li>
                  );
                })}
            </ul>
          )}
        </section>
      </div>

      {shortcutsOpen && (
        <div className="cv-cls-shortcuts-panel" role="dialog" aria-label="Shortcuts">
          <dl>
            {state.counters
              .filter((c) => c.hotkey)
              .map((c) => (
                <div key={c.key}>
                  <dt>{c.hotkey}</dt>
                  <dd>{c.name}</dd>
                </div>
              ))}
            <div>
              <dt>S</dt>
              <dd>Log sweep</dd>
            </div>
            <div>
              <dt>N</dt>
              <dd>Add note</dd>
            </div>
            <div>
              <dt>Shift+1..9</dt>
              <dd>Switch activity</dd>
            </div>
            <div>
              <dt>Space</dt>
              <dd>Pause / resume</dd>
            </div>
            <div>
              <dt>Ctrl+/</dt>
              <dd>Show shortcuts</dd>
            </div>
          </dl>
          <button type="button" className="cv-button" onClick={() => setShortcutsOpen(false)}>
            Close
          </button>
        </div>
      )}

      <ConfirmDialog
        open={discardAsk}
        title="Discard this observation?"
        message="This session and everything recorded in it will be deleted. This can't be undone."
        confirmLabel="Discard"
        danger
        onConfirm={() => void discard()}
        onCancel={() => setDiscardAsk(false)}
      />
    </section>
  );
}

function nextSweepText(state: ClassroomRecordingState) {
  const next = state.sweeps.find((s) => !s.resolved && s.scheduledT > state.observedSeconds);
  return next ? `Next sweep at ${clockText(next.scheduledT)}` : 'No more sweeps';
}

function EngagedControl({ state, dispatch, onLog, onSkip }: { state: ClassroomRecordingState; dispatch: (a: ClassroomAction) => void; onLog: () => void; onSkip: () => void }) {
  return (
    <span className="cv-cls-engaged">
      <button type="button" className="cv-icon-button" aria-label="Decrease engaged count" onClick={() => dispatch({ type: 'offer', value: state.engagedOffer - 1 })}>
        −
      </button>
      <span aria-live="polite" aria-label="Engaged count">
        {state.engagedOffer} / {state.rosterCount}
      </span>
      <button type="button" className="cv-icon-button" aria-label="Increase engaged count" onClick={() => dispatch({ type: 'offer', value: state.engagedOffer + 1 })}>
        +
      </button>
      <button type="button" className="cv-button cv-button-primary" aria-keyshortcuts="S" onClick={onLog}>
        Log
      </button>
      <button type="button" className="cv-button" onClick={onSkip}>
        Skip
      </button>
    </span>
  );
}

function NoteEditor({ onAdd, onClose }: { onAdd: (text: string, tags: string[]) => void; onClose: () => void }) {
  const [body, setBody] = useState('');
  const [tags, setTags] = useState<string[]>([]);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);
  const add = () => {
    if (!body.trim()) return;
    onAdd(body, tags);
    onClose();
  };
  return (
    <div className="cv-cls-note-editor">
      <textarea
        ref={area}
        className="cv-input"
        aria-label="Note"
        rows={3}
        value={body}
        onChange={(e) => setBody(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            add();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      />
      <div className="cv-cls-tags" role="group" aria-label="Tags">
        {NOTE_TAGS.map((tag) => (
          <button key={tag} type="button" className="cv-chip" aria-pressed={tags.includes(tag)} onClick={() => setTags((t) => (t.includes(tag) ? t.filter((x) => x !== tag) : [...t, tag]))}>
            {tag}
          </button>
        ))}
      </div>
      <div className="cv-cls-row">
        <button type="button" className="cv-button cv-button-primary" onClick={add}>
          Add note
        </button>
        <button type="button" className="cv-button" onClick={onClose}>
          Cancel
        </button>
      </div>
    </div>
  );
}
