// The timed recording screen for duration and latency sessions. Duration:
// one large start/stop toggle per behaviour with its running time. Latency:
// "Mark prompt", a timer running from the prompt, one response button per
// behaviour and "No response". The elapsed clock is always in the top bar.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { buildTimedManifest, buildTimedStateBody, runningStateBody, useCompanionRelay } from '../companion';
import { methodLabel } from '../../data/records/methods';
import { useCrashSlotSave } from './crashSlot';
import { episodeTotals, recoveredEpisodesNotice, type DurationEpisode } from '../../domain/recording/duration';
import { definedBehaviors, FrameExtrasLayer, MaskedInput, useFrameExtras, type ScreenShortcut } from './frameExtras';
import { assignBehaviorKeys, interpretKey, keyPressOf } from '../../domain/recording/input';
import { latencyText, trialOutcomeLabel, type LatencyTrial } from '../../domain/recording/latency';
import { useKeepScreenAwake } from './useKeepScreenAwake';
import './eventRecording.css';
import {
  ConfirmDialog,
  DISCARD_WORDING,
  END_WORDING,
  EndedSummary,
  RecordingBottomBar,
  RecordingTopBar,
  SaveErrorBanner,
  formatClock,
  isTextField,
  keepsOwnEnter,
  playCue,
  useCueSettings,
  useHandOnWhenFinished,
  useLiveRecording,
  useTicker,
  type ConfirmWording,
} from './RecordingFrame';
import type { RecordingScreenProps } from '../../domain/recording/recordingScreen';
import { runSlotContent } from '../../domain/recording/run';
import { timedSlotContent } from '../../domain/recording/timed';
import {
  behaviorNamesOf,
  newTimedSession,
  pauseBlocked,
  recoverTimedSession,
  stepTimed,
  timedModeOf,
  type TimedInput,
  type TimedSession,
} from './timedSession';
import { RecordingSideContent, useRecordingSide } from './RecordingSide';
import { PhoneLinkLostBanner } from './PhoneLinkLostBanner';

export const RECOVERY_NOTICE_MS = 5000;

const ACTIVE_TRIAL_END: ConfirmWording = {
  title: 'Active trial in progress',
  description: "Record the current trial as 'No Response' and end the session?",
  confirm: 'End as No Response',
  cancel: 'Continue Session',
  enterConfirms: true,
};

const DURATION_END: ConfirmWording = {
  title: 'End observation?',
  description: 'Any running timers will be stopped. Are you sure?',
  confirm: 'End Session',
  enterConfirms: true,
};

const tenths = (seconds: number) => `${seconds.toFixed(1)}s`;

/** The seconds since the trial became active on this screen, redrawn on every display frame. */
function TrialTimer({ active }: { active: boolean }) {
  const out = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    const el = out.current;
    if (!el) return undefined;
    if (!active) {
      el.textContent = tenths(0);
      return undefined;
    }
    const began = performance.now();
    let id = 0;
    const draw = () => {
      el.textContent = tenths((performance.now() - began) / 1000);
      id = requestAnimationFrame(draw);
    };
    draw();
    return () => cancelAnimationFrame(id);
  }, [active]);
  return <span ref={out} className="cv-rec-trial-timer" aria-label="Seconds since prompt">{tenths(0)}</span>;
}

/**
 * What was said or happened at a trial's prompt. Enter commits, Escape puts
 * back the value the field had when it took the focus, and leaving the field
 * commits the trimmed text.
 */
function TrialDetail({ trial, onCommit }: { trial: LatencyTrial; onCommit: (text: string) => void }) {
  const [draft, setDraft] = useState(trial.promptDetail ?? '');
  const onFocusValue = useRef(draft);
  useEffect(() => setDraft(trial.promptDetail ?? ''), [trial.trialNumber, trial.promptDetail]);
  return (
    <MaskedInput
      className="cv-rec-detail"
      placeholder="Exact words, or what happened"
      aria-label={`Details for trial ${trial.trialNumber}`}
      value={draft}
      onFocus={() => {
        onFocusValue.current = draft;
      }}
      onChange={(e) => setDraft(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          onCommit(draft);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          setDraft(onFocusValue.current);
        }
      }}
      onBlur={() => {
        const trimmed = draft.trim();
        setDraft(trimmed);
        if (trimmed !== (trial.promptDetail ?? '')) onCommit(trimmed);
      }}
    />
  );
}

export default function TimedRecordingScreen({ config, initialState, onRunFinished, onDiscard, onOpenSettings }: RecordingScreenProps) {
  const [setup] = useState(() => {
    const mode = timedModeOf(config.method);
    const names = behaviorNamesOf(config.behaviors);
    if (!initialState) return { session: newTimedSession(mode, names), closed: 0 };
    return recoverTimedSession(mode, names, initialState);
  });
  const cueSettings = useCueSettings();
  const { state: session, send, ref } = useLiveRecording<TimedSession, TimedInput>(() => setup.session, stepTimed, (before, after) => {
    for (const cue of after.cues.slice(before.cues.length)) playCue(cue, cueSettings);
  });
  const [notice, setNotice] = useState<string | null>(setup.closed > 0 ? recoveredEpisodesNotice(setup.closed) : null);
  useEffect(() => {
    if (!notice) return undefined;
    const id = setTimeout(() => setNotice(null), RECOVERY_NOTICE_MS);
    return () => clearTimeout(id);
  }, [notice]);
  // A note does not start the timed screen's clock: an episode or a trial does.
  const side = useRecordingSide(initialState, config, {
    moment: () => ({ elapsed: ref.current.run.clock.elapsed, interval: null, started: ref.current.run.clock.started, startTime: ref.current.run.clock.startTime, finished: ref.current.run.clock.phase === 'finished' }),
  });
  const { logEntries, sessionNotes } = side;
  const openNote = side.notes.open;
  const command = useCallback((cmd: string, extra: Record<string, unknown> = {}) => send({ kind: 'command', command: { v: 1, cmd, ...extra } }), [send]);

  const { run, timed, mode, behaviors } = session;
  const clock = run.clock;
  const finished = clock.phase === 'finished';
  const running = clock.phase === 'running';
  const activity = side.activities.current;
  const method = mode === 'duration' ? 'DURATION' : 'LATENCY';
  const relay = useCompanionRelay({
    logTag: 'TimedRecordingScreen',
    sessionToken: run.sessionToken,
    buildManifest: (sessionToken) =>
      buildTimedManifest({ sessionToken, method, behaviors: Array.isArray(config.behaviors) ? config.behaviors : [], activitySet: side.tracksActivity ? side.activitySet : null }),
    dispatchInput: (phoneCommand) => send({ kind: 'command', command: phoneCommand }),
    onRemoteEnd: () => send({ kind: 'end' }),
    started: clock.started,
    finished,
    paused: clock.started && !running,
    body: useMemo(() => {
      const fields = buildTimedStateBody({
        method,
        activeBehaviors: timed.durationEntries.filter((e) => e.endElapsed === null).map((e) => e.behaviorIndex),
        durationEntries: timed.durationEntries,
        latencyEntries: timed.latencyEntries,
        trialActive: timed.activeTrial !== null,
      });
      return runningStateBody(fields, { elapsed: clock.elapsed, paused: clock.started && !running, activity: activity?.activity ?? null, activityText: activity?.text ?? null });
    }, [method, timed, clock.elapsed, clock.started, running, activity]),
  });
  useKeepScreenAwake(running);
  const blocked = pauseBlocked(session);
  useTicker(running, () => send({ kind: 'tick' }));

  const { cancelPending, saveError } = useCrashSlotSave({
    build: () => ({ ...runSlotContent(ref.current.run), ...timedSlotContent(ref.current.timed, { logEntries, sessionNotes }), ...side.slotContent() }),
    config,
    finished,
    elapsed: clock.elapsed,
    deps: [timed.durationEntries, timed.latencyEntries, run.pauses, clock.startTime, logEntries, sessionNotes, side.activities.log],
  });

  useHandOnWhenFinished(
    finished,
    () => {
      const s = ref.current;
      return {
        config,
        elapsed: s.run.clock.elapsed,
        startTime: s.run.clock.startTime,
        endTime: s.run.clock.endTime,
        pauses: [...s.run.pauses.closed],
        durationEntries: s.mode === 'duration' ? s.timed.durationEntries : [],
        latencyEntries: s.mode === 'latency' ? s.timed.latencyEntries : [],
        logEntries: side.notes.current(),
        activityLog: side.activities.closed(s.run.clock.elapsed),
        sessionNotes,
      };
    },
    onRunFinished,
  );

  const [confirm, setConfirm] = useState<ConfirmWording | null>(null);
  const askEnd = useCallback(() => {
    const s = ref.current;
    setConfirm(s.mode === 'latency' && s.timed.activeTrial ? ACTIVE_TRIAL_END : s.mode === 'duration' ? DURATION_END : END_WORDING);
  }, [ref]);
  const keys = useMemo(() => assignBehaviorKeys(Array.isArray(config.behaviors) ? config.behaviors : []), [config.behaviors]);
  const active = timed.activeTrial !== null;
  const extras = useFrameExtras(config.studentName);
  const { onFrameAction } = extras;
  const frameDialog = extras.dialog !== null;

  useEffect(() => {
    if (finished || confirm || frameDialog) return undefined;
    const onKey = (event: KeyboardEvent) => {
      // A key something else took (the Escape that closed a question) is not the screen's: it must not cancel the trial.
      if (event.defaultPrevented) return;
      const inText = isTextField(event.target);
      const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
      if (mode === 'latency' && plain && !inText) {
        if (event.key === 'Enter' && !active && !keepsOwnEnter(event.target)) {
          event.preventDefault();
          command('latency_present');
          return;
        }
        if (event.key === 'Escape' && active) {
          event.preventDefault();
          command('cancel_trial');
          return;
        }
        if (event.key === '0' && active) {
          event.preventDefault();
          command('latency_no_response');
          return;
        }
      }
      const meaning = interpretKey(
        keyPressOf(event, inText),
        { behaviorKeys: keys, behaviorNames: behaviors, running },
      );
      if (!meaning) return;
      if (meaning.kind === 'command') {
        event.preventDefault();
        send({ kind: 'command', command: meaning.command });
        return;
      }
      if (meaning.action === 'undo') {
        event.preventDefault();
        command('undo');
      } else if (meaning.action === 'end') {
        event.preventDefault();
        askEnd();
      } else if (meaning.action === 'addNote') {
        event.preventDefault();
        openNote();
      } else if (onFrameAction(meaning.action)) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [finished, confirm, frameDialog, mode, active, keys, behaviors, running, send, command, askEnd, openNote, onFrameAction]);

  const [editingTrial, setEditingTrial] = useState<number | null>(null);

  if (finished) {
    return mode === 'duration'
      ? <EndedSummary elapsed={clock.elapsed} count={timed.durationEntries.length} one="episode" many="episodes" />
      : <EndedSummary elapsed={clock.elapsed} count={timed.latencyEntries.length} one="trial" many="trials" />;
  }

  const transport = running ? ' Pause' : clock.started ? 'Resume' : 'Start';
  const totalMin = typeof config.totalMin === 'number' && config.totalMin > 0 ? Math.round(config.totalMin * 60) : null;
  const lastTrial = timed.latencyEntries[timed.latencyEntries.length - 1];
  const detailTrial = editingTrial ?? (!active && lastTrial ? lastTrial.trialNumber : null);
  const stimulus = typeof config.latencyStimulus === 'string' ? config.latencyStimulus.trim() : '';

  return (
    <FrameExtrasLayer extras={extras} own={timedShortcuts(mode, keys, behaviors)} behaviors={definedBehaviors(config.behaviors)}>
    <section className="cv-screen cv-rec cv-rec-timed" aria-label="Recording" {...extras.rootProps}>
      <RecordingTopBar
        extras={extras}
        method={methodLabel(config.method)}
        elapsed={clock.elapsed}
        plannedSec={totalMin}
        paused={clock.started && !running}
        finished={finished}
        onOpenSettings={onOpenSettings}
      />
      <SaveErrorBanner error={saveError} />
      <PhoneLinkLostBanner shown={relay.linkLost} onDismiss={relay.dismissLinkLost} />
      {notice && <p className="cv-rec-banner" role="status">{notice}</p>}

      <div className="cv-rec-body">
        <div className="cv-rec-timed-main">
          {mode === 'duration' ? (
            <DurationPanel entries={timed.durationEntries} behaviors={behaviors} keys={keys} elapsed={clock.elapsed}
              disabled={clock.started && !running} onToggle={(bIdx) => command('timed_toggle', { target: bIdx + 1 })} />
          ) : (
            <section className="cv-rec-panel" aria-label="Latency trials">
              <div className="cv-rec-panel-head">
                <h2 className="cv-rec-panel-title">Trial {timed.trialCounter + 1}</h2>
                {stimulus && (
                  <p className="cv-rec-stimulus">
                    <span>Clock starts when</span> <strong>{stimulus}</strong>
                  </p>
                )}
              </div>
              <div className="cv-rec-state" data-live={active || undefined}>
                {active ? '● TIMING' : 'READY'}
                <span className="cv-rec-trial-clock">
                  <TrialTimer active={active} /> <span className="cv-rec-since">since prompt</span>
                </span>
              </div>
              {!active ? (
                <button type="button" className="cv-rec-big cv-rec-primary" disabled={clock.started && !running} onClick={() => command('latency_present')}>
                  Mark prompt <kbd>Enter</kbd>
                </button>
              ) : (
                <div className="cv-rec-responses">
                  {behaviors.map((name, bIdx) => (
                    <button key={bIdx} type="button" className="cv-rec-big cv-rec-yes" onClick={() => command('latency_response', { target: bIdx + 1 })}>
                      {name} {keys[bIdx] && <kbd>{keys[bIdx]}</kbd>}
                    </button>
                  ))}
                  <button type="button" className="cv-rec-big cv-rec-no" onClick={() => command('latency_no_response')}>
                    No response <kbd>0</kbd>
                  </button>
                  <button type="button" onClick={() => command('cancel_trial')}>
                    Cancel <kbd>Esc</kbd>
                  </button>
                </div>
              )}
              <h3 className="cv-rec-list-title">Completed trials</h3>
              {timed.latencyEntries.length === 0 ? (
                <p className="cv-rec-empty">No trials yet.</p>
              ) : (
                <ol className="cv-rec-list" aria-label="Completed trials">
                  {[...timed.latencyEntries].reverse().map((trial) => (
                    <li key={trial.trialNumber}>
                      <button type="button" className="cv-rec-row" aria-label={`Trial ${trial.trialNumber}: ${trialOutcomeLabel(trial, behaviors.length)}, ${latencyText(trial)}`}
                        onClick={() => setEditingTrial(trial.trialNumber === editingTrial ? null : trial.trialNumber)}>
                        <span className="cv-rec-row-n">{trial.trialNumber}</span>
                        <span>{trialOutcomeLabel(trial, behaviors.length)}</span>
                        <span className="cv-rec-row-time">{latencyText(trial)}</span>
                      </button>
                      {detailTrial === trial.trialNumber && (
                        <TrialDetail trial={trial} onCommit={(text) => send({ kind: 'trialDetail', trialNumber: trial.trialNumber, promptDetail: text })} />
                      )}
                    </li>
                  ))}
                </ol>
              )}
            </section>
          )}
        </div>
        <RecordingSideContent side={side} />
      </div>

      <RecordingBottomBar
        transport={transport}
        transportDisabled={running && blocked}
        onTransport={() => command(running ? 'pause' : 'resume')}
        onEnd={askEnd}
        onDiscard={() => setConfirm(DISCARD_WORDING)}
      />

      <ConfirmDialog
        wording={confirm}
        onClose={() => setConfirm(null)}
        onConfirm={() => {
          if (confirm === DISCARD_WORDING) {
            cancelPending();
            // A trial in progress must not hold the clock running after the observer threw the recording away.
            send({ kind: 'command', command: { v: 1, cmd: 'cancel_trial' } });
            send({ kind: 'command', command: { v: 1, cmd: 'pause' } });
            onDiscard();
          } else send({ kind: 'end' });
          setConfirm(null);
        }}
      />
    </section>
    </FrameExtrasLayer>
  );
}

/** The keys of the duration and latency screens, for the shortcut list. */
function timedShortcuts(mode: 'duration' | 'latency', keys: readonly (string | null)[], behaviors: readonly string[]): ScreenShortcut[] {
  const own = keys.flatMap((k, i) => (k === null ? [] : [{ keys: k, description: mode === 'duration' ? `Start/stop: ${behaviors[i] ?? ''}` : `Response: ${behaviors[i] ?? ''}` }]));
  if (mode === 'duration') return own;
  return [{ keys: 'Enter', description: 'Mark prompt' }, ...own, { keys: '0', description: 'No response' }, { keys: 'Esc', description: 'Cancel' }];
}

function DurationPanel({ entries, behaviors, keys, elapsed, disabled, onToggle }: {
  entries: readonly DurationEpisode[];
  /** Paused after the start: toggles wait for the clock. */
  disabled: boolean;
  behaviors: readonly string[];
  keys: readonly (string | null)[];
  elapsed: number;
  onToggle: (bIdx: number) => void;
}) {
  // While the clock is paused nothing is being timed, even with episodes open.
  const recording = !disabled && entries.some((e) => e.endElapsed == null);
  return (
    <section className="cv-rec-panel" aria-label="Duration episodes">
      <div className="cv-rec-state" data-live={recording || undefined}>
        {disabled ? 'PAUSED' : recording ? '● RECORDING' : 'READY'}
        <span className="cv-rec-timed-clock" aria-hidden="true">{formatClock(elapsed)}</span>
      </div>
      <div className="cv-rec-toggles">
        {behaviors.map((name, bIdx) => {
          const totals = episodeTotals(entries, bIdx, elapsed);
          const mine = entries.filter((e) => e.behaviorIndex === bIdx);
          const current = mine.findIndex((e) => e.endElapsed == null);
          const runningFor = current >= 0 ? Math.max(0, elapsed - mine[current].startElapsed) : 0;
          return (
            <button key={bIdx} type="button" className="cv-rec-toggle" aria-pressed={totals.running} disabled={disabled} onClick={() => onToggle(bIdx)}>
              <span className="cv-rec-toggle-name">
                {keys[bIdx] && <kbd>{keys[bIdx]}</kbd>} {name}
              </span>
              {totals.running ? (
                <span className="cv-rec-toggle-live">
                  Episode {current + 1} {disabled ? 'paused' : 'recording'} <strong>{formatClock(runningFor)}</strong>
                </span>
              ) : (
                <span className="cv-rec-toggle-live" aria-hidden="true">{'\u00a0'}</span>
              )}
              <span className="cv-rec-toggle-total">
                {totals.episodes} {totals.episodes === 1 ? 'episode' : 'episodes'} · {formatClock(totals.totalSec)} total
              </span>
            </button>
          );
        })}
      </div>
      <h3 className="cv-rec-list-title">Episodes</h3>
      {entries.length === 0 ? (
        <p className="cv-rec-empty">No episodes yet.</p>
      ) : (
        <ol className="cv-rec-list" aria-label="Episodes">
          {entries.map((e, i) => ({ e, n: i + 1 })).reverse().map(({ e, n }) => (
            <li key={n} className="cv-rec-row">
              <span className="cv-rec-row-n">{n}</span>
              <span>{e.behaviorName}</span>
              <span className="cv-rec-row-time">{e.endElapsed == null ? formatClock(Math.max(0, elapsed - e.startElapsed)) : formatClock(e.duration ?? 0)}</span>
              <span className="cv-rec-row-span">
                {formatClock(e.startElapsed)} – {e.endElapsed == null ? '…' : formatClock(e.endElapsed)}
              </span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
