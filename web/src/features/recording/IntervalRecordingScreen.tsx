// The interval recording screen: the clock and the interval always in view,
// one lane per behaviour with large score buttons, and the keys of the
// behaviours shown beside their names. Every input goes through the session's
// one command interpretation.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { preferences } from '../../data/preferences';
import { runningStateBody, useIntervalCompanionRelay } from '../companion';
import { answerLabels, methodLabel, storedIntervalSec } from '../../data/records/methods';
import { formatClock } from '../../domain/recording/clock';
import { assignBehaviorKeys, interpretKey, keyPressOf } from '../../domain/recording/input';
import type { ScoreCell } from '../../domain/recording/interval';
import { intervalPhoneState, peerIntervalOf, promptedMethod } from './intervalRules';
import { PhoneLinkLostBanner } from './PhoneLinkLostBanner';
import { finishedIntervalRecord, intervalSlotContent, type IntervalSessionConfig, type IntervalSlot } from './intervalSession';
import { useIntervalSession, type CueSettings } from './useIntervalSession';
import { useVoiceClipTracker } from './useVoiceClipTracker';
import { useKeepScreenAwake } from './useKeepScreenAwake';
import { ActivityBar } from './ActivityBar';
import { NotesPanel } from './NotesPanel';
import { useCrashSlotSave } from './crashSlot';
import { ConfirmDialog, DISCARD_WORDING, END_WORDING, EndedSummary, keepsOwnEnter, RecordingTopBar, SaveErrorBanner, useHandOnWhenFinished } from './RecordingFrame';
import { behaviorShortcuts, definedBehaviors, FrameExtrasLayer, useFrameExtras, type ScreenShortcut } from './frameExtras';
import { useRecordingSide } from './RecordingSide';
import type { RecordingScreenProps, SessionConfig } from '../../domain/recording/recordingScreen';
import { runSlotContent } from '../../domain/recording/run';
import './recording.css';

export { formatClock };

const CELL_STATE: Record<string, string> = {
  true: 'occurred',
  false: 'did not occur',
  defaulted_no: 'did not occur',
  needs_review: 'needs review',
  null: 'unscored',
};
const EMPTY_ROW: readonly ScoreCell[] = Object.freeze([null, null, null, null, null, null, null, null, null, null]);
const CELL_MARK: Record<string, string> = { true: '✓', false: '✗', defaulted_no: '✗', needs_review: '?', null: '' };

const Cell = memo(function Cell({ index, bIdx, value, current, upcoming, peer, preview, selected, onSelect }: {
  index: number;
  bIdx: number;
  value: ScoreCell;
  current: boolean;
  upcoming: boolean;
  peer: boolean;
  preview: ScoreCell;
  selected: boolean;
  onSelect: (interval: number, bIdx: number) => void;
}) {
  const editable = !current && !upcoming;
  const state = upcoming ? 'upcoming' : CELL_STATE[String(value)];
  const label = `Interval ${index + 1}${peer ? ' (peer)' : ''} ${current ? (value === null ? 'current' : `current, ${state}`) : state}`;
  const shown = current && value === null ? preview : value;
  return (
    <span
      role="listitem"
      aria-label={label}
      className="cv-rec-cell"
      data-value={String(value)}
      data-current={current || undefined}
      data-peer={peer || undefined}
      data-preview={current && value === null && preview !== null ? 'yes' : undefined}
      data-selected={selected || undefined}
      tabIndex={editable ? 0 : undefined}
      onClick={editable ? () => onSelect(index, bIdx) : undefined}
      onKeyDown={
        editable
          ? (e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                e.stopPropagation();
                onSelect(index, bIdx);
              }
            }
          : undefined
      }
    >
      {upcoming ? '' : CELL_MARK[String(shown)]}
    </span>
  );
});

function isTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
}

export default function IntervalRecordingScreen({ config: given, initialState, onRunFinished, onDiscard, onOpenSettings }: RecordingScreenProps) {
  const recovered = initialState as IntervalSlot | null;
  // A configuration from an older slot or template may lack members: read it leniently, once.
  const [config] = useState(() => ({
    ...given,
    behaviors: Array.isArray(given.behaviors) ? given.behaviors.filter((b) => b && typeof b.name === 'string') : [],
    intervalSec: storedIntervalSec(given as IntervalSessionConfig),
  }) as IntervalSessionConfig & SessionConfig);
  const [cueSettings, setCueSettings] = useState<CueSettings>({ signalStyle: 'beep', signalVolume: 80, visualCuesEnabled: true });
  const [countUp, setCountUp] = useState(false);
  useEffect(() => {
    let live = true;
    preferences
      .loadSettings()
      .then((s) => {
        if (!live) return;
        setCueSettings({ signalStyle: s.signalStyle, signalVolume: s.signalVolume, visualCuesEnabled: s.visualCuesEnabled });
        setCountUp(s.showElapsedTime);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const { session, send, pulse } = useIntervalSession(config, recovered, cueSettings);
  const [confirm, setConfirm] = useState<null | 'end' | 'discard'>(null);
  const [editing, setEditing] = useState<null | { interval: number; bIdx: number }>(null);
  const selectCell = useCallback((interval: number, bIdx: number) => setEditing({ interval, bIdx }), []);
  // Notes and activities ride beside the scoring; handlers read the latest session through a reference.
  const current = useRef(session);
  current.current = session;
  const side = useRecordingSide(recovered as Record<string, unknown> | null, config, {
    moment: () => {
      const c = current.current.run.clock;
      return { elapsed: c.elapsed, interval: current.current.grid.currentInterval, started: c.started, startTime: c.startTime, finished: c.phase === 'finished' };
    },
    autoStart: () => send({ kind: 'start' }),
  });
  const { notes, activities, aids, activitySet, logEntries, sessionNotes } = side;
  const openNote = notes.open;
  const { grid, rules, run } = session;
  const clock = run.clock;
  const finished = clock.phase === 'finished';

  const { cancelPending, saveError } = useCrashSlotSave({
    build: () => ({ ...runSlotContent(current.current.run), ...intervalSlotContent(current.current), ...side.slotContent() }),
    config,
    finished,
    elapsed: clock.elapsed,
    deps: [grid.data, grid.peerData, run.pauses, clock.startTime, logEntries, sessionNotes, activities.log],
  });

  useHandOnWhenFinished(
    finished,
    () => {
      const s = current.current;
      const record = finishedIntervalRecord(s);
      const open = s.rules.totalIntervals === null;
      return {
        config,
        elapsed: s.run.clock.elapsed,
        observedSeconds: record.observedSeconds,
        startTime: s.run.clock.startTime,
        endTime: s.run.clock.endTime,
        pauses: [...s.run.pauses.closed],
        data: record.data,
        peerData: record.peerData,
        logEntries: notes.current(),
        activityLog: activities.closed(s.run.clock.elapsed),
        sessionNotes,
        ...(open ? { extra: { intervalCount: record.intervalCount, observationDuration: record.observedSeconds } } : {}),
      };
    },
    onRunFinished,
  );
  const prompt = grid.mtsPaused;
  const running = clock.phase === 'running';
  const activity = activities.current;
  const phoneBody = useMemo(() => {
    const picture = intervalPhoneState(grid, rules, clock.elapsed);
    if (picture.state === 'mts_pause') return picture;
    // The countdown and the marks of the interval mean something only while the clock runs.
    const { interval_remaining_s, marked_targets, ...still } = picture as Record<string, unknown>;
    return runningStateBody(running ? picture : still, {
      elapsed: clock.elapsed,
      paused: clock.started && !running,
      activity: activity?.activity ?? null,
      activityText: activity?.text ?? null,
    });
  }, [grid, rules, clock.elapsed, clock.started, running, activity]);
  const voiceClip = useVoiceClipTracker({
    logTag: 'RecordingScreen',
    clock: () => current.current.run.clock,
    interval: () => current.current.grid.currentInterval,
    finished,
    sessionToken: run.sessionToken,
    notes,
  });
  const relay = useIntervalCompanionRelay(
    {
      method: String(rules.method === 'MOMENTARY_TIME_SAMPLING' ? 'MOMENTARY_TIME' : rules.method),
      behaviors: config.behaviors,
      totalMin: ((rules.totalIntervals ?? 0) * rules.intervalSec) / 60,
      intervalSec: rules.intervalSec,
      peerEnabled: !!rules.peerEnabled,
      peerEveryN: rules.peerEveryN ?? 0,
      promptEachInterval: !!rules.promptEachInterval,
      activitySet: side.tracksActivity ? activitySet : null,
      continuous: rules.totalIntervals === null,
    },
    {
      sessionToken: run.sessionToken,
      dispatchInput: (command) => voiceClip(command) || send({ kind: 'command', command }),
      onRemoteEnd: () => send({ kind: 'end' }),
      onAnswerDropped: (interval) => {
        if (interval < current.current.grid.data.length) send({ kind: 'answerDropped', interval });
      },
      started: clock.started,
      finished,
      paused: clock.started && !running,
      body: phoneBody,
    },
  );
  useKeepScreenAwake(running);
  const keys = useMemo(() => assignBehaviorKeys(config.behaviors), [config.behaviors]);
  const names = useMemo(() => config.behaviors.map((b) => b.name), [config.behaviors]);
  const prompted = promptedMethod(rules);
  const [yes, no] = answerLabels(rules.method, prompted);
  const momentary = rules.method === 'MOMENTARY_TIME' || rules.method === 'MOMENTARY_TIME_SAMPLING';
  const scoringInterval = prompt ? grid.mtsInterval : grid.currentInterval;
  const peer = peerIntervalOf(rules, scoringInterval);
  const total = rules.totalIntervals;
  const planned = total === null ? null : total * rules.intervalSec;
  const into = clock.elapsed % rules.intervalSec;
  const left = rules.intervalSec - into;
  const shownTime = prompt ? 0 : countUp ? into : left;
  const warning = running && !prompt && left <= 3;
  const preview: ScoreCell = prompted ? (rules.method === 'WHOLE_INTERVAL' ? true : false) : rules.method === 'WHOLE_INTERVAL' ? true : 'defaulted_no';

  // Long grids scroll: keep the interval being scored in view in every lane.
  const lanesRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    lanesRef.current?.querySelectorAll<HTMLElement>('[data-current]').forEach((el) => el.scrollIntoView?.({ block: 'nearest', inline: 'center' }));
  }, [scoringInterval]);

  const extras = useFrameExtras(config.studentName);
  const { onFrameAction } = extras;
  const frameDialog = extras.dialog !== null;

  useEffect(() => {
    if (finished || confirm || frameDialog) return undefined;
    const onKey = (event: KeyboardEvent) => {
      const inText = isTextField(event.target);
      const target = event.target as HTMLElement | null;
      const onSwitch = !!target?.closest?.('[role="switch"]');
      const inDialog = !!target?.closest?.('[role="dialog"], [role="alertdialog"]');
      if (prompt && !inText && !inDialog && !event.ctrlKey && !event.altKey) {
        if ((event.key === 'Enter' && !onSwitch && !keepsOwnEnter(target)) || (event.key === ' ' && !onSwitch)) {
          event.preventDefault();
          send({ kind: 'continue' });
          return;
        }
      }
      if (event.key === 'Escape' && editing) {
        event.preventDefault();
        setEditing(null);
        return;
      }
      const meaning = interpretKey(
        keyPressOf(event, inText),
        { behaviorKeys: keys, behaviorNames: names, running },
      );
      if (!meaning) return;
      if (meaning.kind === 'command') {
        event.preventDefault();
        send({ kind: 'command', command: meaning.command });
        return;
      }
      switch (meaning.action) {
        case 'undo':
        case 'redo':
          event.preventDefault();
          send({ kind: 'command', command: { v: 1, cmd: meaning.action } });
          break;
        case 'end':
          event.preventDefault();
          setConfirm('end');
          break;
        case 'addNote':
          event.preventDefault();
          openNote();
          break;
        default:
          if (onFrameAction(meaning.action)) event.preventDefault();
          break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [finished, confirm, frameDialog, prompt, keys, names, running, send, editing, openNote, onFrameAction]);

  if (finished) return <EndedSummary elapsed={clock.elapsed} count={finishedIntervalRecord(session).intervalCount} one="interval" many="intervals" />;

  const transport = prompt ? 'Continue' : running ? ' Pause' : clock.started ? 'Resume' : 'Start';
  const onTransport = () => send({ kind: prompt ? 'continue' : running ? 'pause' : 'start' });
  // An open-ended session shows three upcoming intervals past the current one.
  const rows: readonly (readonly ScoreCell[])[] =
    total === null
      ? Array.from({ length: scoringInterval + 4 }, (_, i) => grid.data[i] ?? EMPTY_ROW)
      : grid.data;

  return (
    <FrameExtrasLayer extras={extras} own={intervalShortcuts(keys, names, prompt)} behaviors={definedBehaviors(config.behaviors)}>
    <section className="cv-screen cv-rec" aria-label="Recording" data-peer={peer || undefined} data-pulse={pulse % 2 === 1 ? 'a' : pulse > 0 ? 'b' : undefined} {...extras.rootProps}>
      <RecordingTopBar extras={extras} method={methodLabel(rules.method)} elapsed={clock.elapsed} plannedSec={planned} paused={clock.started && !running && !prompt} finished={finished} onOpenSettings={onOpenSettings} />
      <SaveErrorBanner error={saveError} />
      <PhoneLinkLostBanner shown={relay.linkLost} onDismiss={relay.dismissLinkLost} />

      <div className="cv-rec-head">
        <div className="cv-rec-interval">
          Int {scoringInterval + 1}
          {total !== null ? <span className="cv-rec-total"> / {total}</span> : null}
        </div>
        <div className="cv-rec-timer" data-warning={warning || undefined} aria-label={countUp ? 'Seconds into interval' : 'Seconds left in interval'}>
          {formatClock(shownTime)}
        </div>
        {peer && <div className="cv-rec-peer">Comparison peer</div>}
      </div>
      {editing && (
        <div className="cv-rec-edit" role="group" aria-label={`Editing ${editing.interval + 1}`}>
          <span className="cv-rec-edit-title">
            Editing {editing.interval + 1} · {names[editing.bIdx]} <span className="cv-rec-edit-esc">· Esc</span>
          </span>
          {([['Occurred', true], ['Did not occur', false], ['Clear score', null]] as const).map(([label, value]) => (
            <button key={label} type="button" onClick={() => {
              send({ kind: 'popover', interval: editing.interval, bIdx: editing.bIdx, value });
              setEditing(null);
            }}>
              {label}
            </button>
          ))}
          <button type="button" onClick={() => setEditing(null)}>Return to current interval</button>
        </div>
      )}
      <p className="cv-rec-prompt" aria-live="assertive">
        {prompt ? `Interval ${grid.mtsInterval + 1} ended. Score it, then press Continue.` : ''}
      </p>

      <div className="cv-rec-lanes" ref={lanesRef}>
        {config.behaviors.map((b, bIdx) => {
          const inactive = momentary && !prompt;
          return (
            <div className="cv-rec-lane" key={bIdx}>
              <div className="cv-rec-name">
                {keys[bIdx] && <kbd>{keys[bIdx] === ' ' ? 'Space' : keys[bIdx]}</kbd>}
                <span>{b.name}</span>
              </div>
              <div className="cv-rec-answers">
                <button type="button" className="cv-rec-yes" disabled={inactive} title={inactive ? 'Scored at the bell' : undefined}
                  onClick={() => send({ kind: 'screenScore', bIdx, value: true })}>
                  {yes}
                </button>
                <button type="button" className="cv-rec-no" disabled={inactive} title={inactive ? 'Scored at the bell' : undefined}
                  onClick={() => send({ kind: 'screenScore', bIdx, value: false })}>
                  {no}
                </button>
              </div>
              <div className="cv-rec-cells" role="list" aria-label={`${b.name} intervals`}>
                {rows.map((row, i) => (
                  <Cell key={i} index={i} bIdx={bIdx} value={row[bIdx]} current={i === scoringInterval} upcoming={i > scoringInterval && row[bIdx] === null}
                    peer={peerIntervalOf(rules, i)} preview={preview} selected={editing?.interval === i && editing.bIdx === bIdx} onSelect={selectCell} />
                ))}
              </div>
            </div>
          );
        })}
      </div>
      {rules.peerEnabled && <p className="cv-rec-legend"><span className="cv-rec-cell" data-peer /> Peer-comparison interval</p>}
      {config.trackActivity !== false && <ActivityBar tracker={activities} set={activitySet} />}
      <NotesPanel notes={notes} aids={aids} keyboard={false} />

      <footer className="cv-rec-bar">
        <button type="button" className="cv-rec-primary" onClick={onTransport} data-rec-transport>
          {transport}
        </button>
        <button type="button" onClick={() => setConfirm('end')}> End</button>
        <button type="button" onClick={() => setConfirm('discard')}>Discard</button>
        <span className="cv-rec-hint"><kbd>N</kbd> add note · <kbd>Ctrl+/</kbd> all shortcuts</span>
      </footer>

      <ConfirmDialog
        wording={confirm === 'end' ? END_WORDING : confirm === 'discard' ? DISCARD_WORDING : null}
        onClose={() => setConfirm(null)}
        onConfirm={() => {
          if (confirm === 'discard') {
            cancelPending();
            send({ kind: 'pause' });
            onDiscard();
          } else send({ kind: 'end' });
          setConfirm(null);
        }}
      />
    </section>
    </FrameExtrasLayer>
  );
}

/** The interval screen's own keys; at a scoring prompt Enter and Space continue. */
function intervalShortcuts(keys: readonly (string | null)[], names: readonly string[], prompt: boolean): ScreenShortcut[] {
  const own = behaviorShortcuts(keys, names);
  return prompt ? [...own, { keys: 'Enter', description: 'Continue' }] : own;
}
