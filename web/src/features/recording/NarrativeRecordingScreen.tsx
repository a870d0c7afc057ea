// The anecdotal recording screen: a composer that stamps an entry with the
// moment the observer began to write it, the observation log grouped by
// activity, and the general notes. The planned length is only a guide.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { buildNarrativeVoiceManifest, runningStateBody, useCompanionRelay } from '../companion';
import { OTHER_ID } from '../../domain/abc/activitySets';
import { activitySlotContent, sessionActivitySet } from '../../domain/recording/activityLog';
import { ActivityBar } from './ActivityBar';
import { useCrashSlotSave } from './crashSlot';
import { MaskedInput, MaskedText } from './frameExtras';
import { GhostField } from './GhostField';
import { dispatchSessionCommand } from '../../domain/recording/input';
import { PhoneLinkLostBanner } from './PhoneLinkLostBanner';
import {
  composerPlaceholder, composerTimeLabel, generalNotes, initialNarrative, narrativeReducer, observationLogRuns,
  type Filing, type NarrativeAction, type NarrativeState,
} from './narrative';
import { ChipRow, ConfirmDelete } from './NotesPanel';
import { entriesOfRole, newEntryId, type ObservationEntry } from '../../domain/recording/observationEntries';
import { formatClock } from '../../domain/recording/clock';
import { useLiveRecording } from './RecordingFrame';
import { ContextField, WrittenFrame } from './WrittenFrame';
import type { RecordingScreenProps } from '../../domain/recording/recordingScreen';
import { runSlotContent } from '../../domain/recording/run';
import { useActivityTracker } from './useActivityTracker';
import { useScreenRun } from './useScreenRun';
import { useVoiceClipTracker } from './useVoiceClipTracker';
import { useWritingAids } from './useWritingAids';
import { chipLabel } from './hashtags';

export default function NarrativeRecordingScreen({ config, initialState, onRunFinished, onDiscard, onOpenSettings }: RecordingScreenProps) {
  const activitySet = useMemo(() => sessionActivitySet(config.activitySet), [config.activitySet]);
  const tracksActivity = activitySet !== null && config.trackActivity !== false;
  // The planned length is shown as a guide; the clock runs on past it.
  const planned = typeof config.totalMin === 'number' && config.totalMin > 0 ? Math.round(config.totalMin * 60) : null;
  const run = useScreenRun(initialState, null);
  const activities = useActivityTracker({ studentId: config.studentId, initialLog: initialState?.activityLog, startTime: run.clock.startTime, elapsed: run.elapsedNow });
  const aids = useWritingAids({ studentId: config.studentId, studentName: config.studentName, teacher: config.teacher });
  const [sessionNotes, setSessionNotes] = useState(() => (typeof initialState?.sessionNotes === 'string' ? initialState.sessionNotes : config.context ?? ''));
  const composerField = useRef<HTMLTextAreaElement>(null);
  const [confirmDelete, setConfirmDelete] = useState<string | null>(null);

  const { state, send: apply, ref } = useLiveRecording<NarrativeState, NarrativeAction>(
    () => initialNarrative(initialState ? entriesOfRole(initialState, 'primary') : []),
    narrativeReducer,
  );

  const filing = (): Filing => {
    if (!tracksActivity) return { activity: null, activityText: null };
    const current = activities.currentLog().at(-1);
    if (!current || current.endElapsed !== null) return { activity: null, activityText: null };
    return { activity: current.activity, activityText: current.activity === OTHER_ID ? current.text : null };
  };
  /** The moment now; a timed entry starts a clock that has not started. */
  const moment = (startClock: boolean) => {
    if (startClock) run.autoStart();
    const started = run.current().clock.started;
    return { elapsed: run.elapsedNow(), now: started ? Date.now() : null };
  };
  const composer = state.composer;
  const timed = composer.mode === 'timed';

  const save = (general: boolean) => apply({ type: 'save', id: newEntryId('narrative'), general, filing: filing() });
  const undo = useCallback(() => apply({ type: 'undo' }), [apply]);

  // --- phone ---------------------------------------------------------------------------
  const handlers = useMemo(
    () => ({
      undo: () => undo(),
      pause: () => run.pause(),
      resume: () => run.start(),
      activity_change: (input: { activity?: unknown; activity_text?: unknown }) => activities.onActivityChange(input),
      end: () => finish(),
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [undo, run, activities.onActivityChange],
  );
  const voiceClip = useVoiceClipTracker({
    logTag: 'NarrativeRecordingScreen',
    clock: () => run.current().clock,
    finished: run.finished,
    sessionToken: run.run.sessionToken,
    role: 'primary',
    notes: { current: () => ref.current.entries, append: (entry) => apply({ type: 'append', entry }) },
  });
  const activityNow = activities.current;
  const relay = useCompanionRelay({
    logTag: 'NarrativeRecordingScreen',
    sessionToken: run.run.sessionToken,
    buildManifest: (sessionToken) => buildNarrativeVoiceManifest({ sessionToken, activitySet: tracksActivity ? activitySet : null }),
    dispatchInput: (command) => voiceClip(command) || dispatchSessionCommand(command, handlers as never, { finished: run.current().clock.phase === 'finished' }),
    onRemoteEnd: () => finish(),
    started: run.started,
    finished: run.finished,
    paused: run.started && !run.running,
    body: useMemo(
      () => runningStateBody({}, { elapsed: run.clock.elapsed, paused: run.started && !run.running, activity: activityNow?.activity ?? null, activityText: activityNow?.text ?? null }),
      [run.clock.elapsed, run.started, run.running, activityNow],
    ),
  });

  // --- crash slot and finish -----------------------------------------------------------
  const { cancelPending, saveError } = useCrashSlotSave({
    build: () => ({ ...runSlotContent(run.current()), ...activitySlotContent(activities.currentLog()), narrativeEntries: ref.current.entries, sessionNotes }),
    config,
    finished: run.finished,
    elapsed: run.clock.elapsed,
    deps: [state.entries, sessionNotes, activities.log, run.run.pauses, run.clock.startTime, run.clock.phase],
  });
  const finishing = useRef(false);
  const finish = () => {
    if (finishing.current) return;
    finishing.current = true;
    const after = run.finish();
    onRunFinished({
      config,
      elapsed: after.clock.elapsed,
      startTime: after.clock.startTime,
      endTime: after.clock.endTime,
      pauses: [...after.pauses.closed],
      narrativeEntries: ref.current.entries,
      activityLog: activities.closed(after.clock.elapsed),
      sessionNotes,
    });
  };

  useEffect(() => {
    composerField.current?.focus();
  }, []);

  const runs = observationLogRuns(state.entries, activitySet);
  const general = generalNotes(state.entries);
  const time = composerTimeLabel(composer, run.clock.elapsed, formatClock);

  const entryView = (e: ObservationEntry) => {
    const editing = state.editing?.id === e.id;
    return (
      <li key={e.id} className="cv-narr-entry">
        <span className="cv-rec-note-time">{e.elapsed === null ? '' : formatClock(e.elapsed)}</span>
        {editing ? (
          <MaskedInput
            aria-label="Edit entry"
            autoFocus
            value={state.editing!.text}
            onChange={(ev) => apply({ type: 'editText', text: ev.target.value })}
            onKeyDown={(ev) => {
              if (ev.key === 'Enter') {
                ev.preventDefault();
                apply({ type: 'editSave' });
              } else if (ev.key === 'Escape') {
                ev.preventDefault();
                ev.stopPropagation();
                apply({ type: 'editCancel' });
              }
            }}
          />
        ) : (
          <span className="cv-rec-note-text">
            <MaskedText text={e.text} />
            {e.tags.map((t) => (
              <span key={t} className="cv-rec-tag"> #{chipLabel(t)}</span>
            ))}
          </span>
        )}
        <span className="cv-narr-actions">
          {!editing && <button type="button" onClick={() => apply({ type: 'editStart', id: e.id })}>Edit</button>}
          {e.elapsed === null ? (
            <button type="button" onClick={() => apply({ type: 'move', id: e.id, to: 'log', moment: moment(false), filing: filing() })}>Move to observation log</button>
          ) : (
            <button type="button" onClick={() => apply({ type: 'move', id: e.id, to: 'general', moment: moment(false), filing: filing() })}>Move to general notes</button>
          )}
          <button type="button" className="cv-rec-danger" onClick={() => setConfirmDelete(e.id)}>Delete</button>
        </span>
      </li>
    );
  };

  return (
    <WrittenFrame
      label="Anecdotal recording"
      studentName={config.studentName}
      method="Anecdotal"
      behaviors={config.behaviors}
      run={run}
      planned={planned}
      saveError={saveError}
      headerExtra={
        <button type="button" className="cv-rec-undo" onClick={undo} disabled={state.entries.length === 0}>
          Undo
        </button>
      }
      onOpenSettings={onOpenSettings}
      onUndo={undo}
      onAddNote={() => composerField.current?.focus()}
      onEnd={finish}
      onDiscard={() => {
        cancelPending();
        run.pause();
        onDiscard();
      }}
    >
      <PhoneLinkLostBanner shown={relay.linkLost} onDismiss={relay.dismissLinkLost} mainControl={() => composerField.current} />
      {tracksActivity && <ActivityBar tracker={activities} set={activitySet} />}
      <ContextField value={sessionNotes} onChange={setSessionNotes} placeholder="Setting, conditions, activity…" />
      <section className="cv-narr-composer" aria-label="New entry">
        <div className="cv-narr-row">
          <button
            type="button"
            className="cv-narr-mode"
            data-mode={composer.mode}
            title={time.tooltip}
            aria-label={time.label}
            onClick={() => {
              const to = timed ? 'general' : 'timed';
              apply({ type: 'mode', mode: to, moment: moment(to === 'timed' && composer.text.trim() !== '') });
              composerField.current?.focus();
            }}
          >
            {time.shown}
          </button>
          <GhostField
            ref={composerField}
            className="cv-narr-field"
            aria-label="Entry"
            rows={3}
            placeholder={composerPlaceholder(composer.mode)}
            value={composer.text}
            phrases={aids.phrases}
            onValueChange={(text) => apply({ type: 'text', text, moment: moment(timed && text.trim() !== '') })}
            onKeyDown={(ev) => {
              if (ev.key === 'Enter' && !ev.shiftKey) {
                ev.preventDefault();
                save(ev.ctrlKey || ev.metaKey);
              }
            }}
          />
          <button type="button" className="cv-rec-primary" onClick={() => save(false)}>
            Add entry
          </button>
        </div>
        <ChipRow chips={aids.chips} chosen={composer.tags} onToggle={(tag) => apply({ type: 'toggleTag', tag, moment: moment(timed) })} />
      </section>
      <div className="cv-narr-lists">
        {state.entries.length === 0 ? (
          <p className="cv-rec-empty">No entries yet.</p>
        ) : (
          <>
            <section className="cv-narr-log" aria-label="Observation log">
              <h2>Observation log</h2>
              {runs.map((r) => (
                <div key={r.key} className="cv-narr-run">
                  <h3>{r.label}</h3>
                  <ol>{r.entries.map(entryView)}</ol>
                </div>
              ))}
            </section>
            <section className="cv-narr-general" aria-label="General notes">
              <h2>General notes</h2>
              <ol>{general.map(entryView)}</ol>
            </section>
          </>
        )}
      </div>
      <ConfirmDelete
        open={confirmDelete !== null}
        title="Delete entry?"
        description="This entry will be removed from the observation."
        onCancel={() => setConfirmDelete(null)}
        onConfirm={() => {
          if (confirmDelete) apply({ type: 'delete', id: confirmDelete });
          setConfirmDelete(null);
        }}
      />
    </WrittenFrame>
  );
}

