// The frequency recording screen: one large counter per behaviour (two with a
// comparison peer) with its key beside it, the running counts, and a track of
// the marks of the current five minutes from which a mistaken mark can be
// removed. Every key, tap and phone command goes through the session's one
// command interpretation.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useShellEvent } from '../../ipc';
import { runningStateBody, useIntervalCompanionRelay } from '../companion';
import { methodLabel } from '../../data/records/methods';
import { useCrashSlotSave } from './crashSlot';
import { frequencyPhoneFields, frequencySlotContent, peerHereNotice, type EventSubject, type FrequencyEvent } from '../../domain/recording/frequency';
import {
  frequencyRulesOf,
  newFrequencySession,
  recoverFrequencySession,
  stepFrequency,
  transportCommand,
  type FrequencyInput,
  type FrequencySession,
} from './frequencySession';
import { MarkLane, TimeRuler, useTrackWidth, type TrackView } from './FrequencyTrack';
import { clusterRemovalTitle, frameOf, trackFrameSec, trackTime } from './frequencyTrack';
import { behaviorShortcuts, definedBehaviors, FrameExtrasLayer, useFrameExtras } from './frameExtras';
import { assignBehaviorKeys, interpretKey, keyPressOf } from '../../domain/recording/input';
import { playEndCue } from './intervalCues';
import { useVoiceClipTracker } from './useVoiceClipTracker';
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
  useCueSettings,
  useHandOnWhenFinished,
  useLiveRecording,
  useTicker,
  type ConfirmWording,
} from './RecordingFrame';
import type { RecordingScreenProps } from '../../domain/recording/recordingScreen';
import { runSlotContent } from '../../domain/recording/run';
import { RecordingSideContent, useRecordingSide } from './RecordingSide';
import { PhoneLinkLostBanner } from './PhoneLinkLostBanner';

/** The frame slides to the next one over this long, unless the system asks for reduced motion (the stylesheet's part). */
export const FRAME_SLIDE_MS = 420;

interface RemovalQuestion {
  bIdx: number;
  subject: EventSubject;
  marks: FrequencyEvent[];
}

/** Whether the connected phone can count a peer: unknown until it says. */
type PeerSupport = 'unknown' | 'capable' | 'notCapable';

function usePhonePeerSupport(): { connected: boolean; support: PeerSupport } {
  const [state, setState] = useState<{ connected: boolean; support: PeerSupport }>({ connected: false, support: 'unknown' });
  useShellEvent('companion:connected', (event) => {
    const connected = (event.payload as { connected?: unknown } | null)?.connected === true;
    setState({ connected, support: 'unknown' });
  });
  useShellEvent('companion:capabilities', (event) => {
    const list = (event.payload as { capabilities?: unknown } | null)?.capabilities;
    if (!Array.isArray(list)) return;
    setState((s) => (s.connected ? { ...s, support: list.includes('frequency_peer') ? 'capable' : 'notCapable' } : s));
  });
  return state;
}

export default function FrequencyRecordingScreen({ config, initialState, onRunFinished, onDiscard, onOpenSettings }: RecordingScreenProps) {
  const [rules] = useState(() => frequencyRulesOf(config));
  const cueSettings = useCueSettings();
  const { state: session, send, ref } = useLiveRecording<FrequencySession, FrequencyInput>(
    () => (initialState ? recoverFrequencySession(rules, initialState) : newFrequencySession(rules)),
    stepFrequency,
    (before, after) => {
      if (after.endCues > before.endCues) playEndCue(cueSettings.signalStyle, cueSettings.signalVolume);
    },
  );
  const side = useRecordingSide(initialState, config, {
    moment: () => ({ elapsed: ref.current.run.clock.elapsed, interval: null, started: ref.current.run.clock.started, startTime: ref.current.run.clock.startTime, finished: ref.current.run.clock.phase === 'finished' }),
    // A note before Start starts the session, like the first mark.
    autoStart: () => {
      if (!ref.current.run.clock.started) send({ kind: 'start' });
    },
  });
  const { logEntries, sessionNotes } = side;
  const openNote = side.notes.open;
  const phone = usePhonePeerSupport();

  const { run, counts } = session;
  const clock = run.clock;
  const finished = clock.phase === 'finished';
  const running = clock.phase === 'running';
  const paused = clock.started && !running;
  const activity = side.activities.current;
  const voiceClip = useVoiceClipTracker({
    logTag: 'RecordingScreen',
    clock: () => ref.current.run.clock,
    finished,
    sessionToken: run.sessionToken,
    notes: side.notes,
  });
  const relay = useIntervalCompanionRelay(
    {
      method: 'FREQUENCY',
      behaviors: Array.isArray(config.behaviors) ? config.behaviors : [],
      totalMin: (rules.plannedSec ?? 0) / 60,
      intervalSec: 15,
      peerEnabled: rules.peerEnabled,
      activitySet: side.tracksActivity ? side.activitySet : null,
      continuous: rules.plannedSec === null,
    },
    {
      sessionToken: run.sessionToken,
      dispatchInput: (command) => voiceClip(command) || send({ kind: 'command', command }),
      onRemoteEnd: () => send({ kind: 'end' }),
      started: clock.started,
      finished,
      paused,
      body: useMemo(
        () =>
          runningStateBody(frequencyPhoneFields(counts, { elapsed: clock.elapsed, running, plannedSec: rules.plannedSec, peerEnabled: rules.peerEnabled }), {
            elapsed: clock.elapsed,
            paused,
            activity: activity?.activity ?? null,
            activityText: activity?.text ?? null,
          }),
        [counts, clock.elapsed, running, paused, rules, activity],
      ),
      // A phone count the desktop refused: the phone's count falls back to the desktop's.
      resendCount: session.refusedPhoneMarks,
    },
  );
  useKeepScreenAwake(running);
  useTicker(running, () => send({ kind: 'tick' }));

  const openEndedFinish = finished && rules.plannedSec === null ? { elapsed: clock.elapsed } : null;
  const { cancelPending, saveError } = useCrashSlotSave({
    build: () => ({ ...runSlotContent(ref.current.run), ...frequencySlotContent(ref.current.counts.events, { logEntries, sessionNotes }, openEndedFinish), ...side.slotContent() }),
    config,
    finished,
    elapsed: clock.elapsed,
    deps: [counts.events, run.pauses, clock.startTime, logEntries, sessionNotes, side.activities.log],
  });

  useHandOnWhenFinished(
    finished,
    () => {
      const { run: r, counts: c } = ref.current;
      return {
        config,
        elapsed: r.clock.elapsed,
        observedSeconds: r.clock.stopElapsedSec,
        startTime: r.clock.startTime,
        endTime: r.clock.endTime,
        pauses: [...r.pauses.closed],
        data: [],
        peerData: null,
        frequencyEvents: c.events,
        logEntries: side.notes.current(),
        activityLog: side.activities.closed(r.clock.elapsed),
        sessionNotes,
      };
    },
    onRunFinished,
  );

  const [confirm, setConfirm] = useState<ConfirmWording | null>(null);
  const [removal, setRemoval] = useState<RemovalQuestion | null>(null);
  const keys = useMemo(() => assignBehaviorKeys(Array.isArray(config.behaviors) ? config.behaviors : []), [config.behaviors]);
  const extras = useFrameExtras(config.studentName);
  const { onFrameAction } = extras;
  const frameDialog = extras.dialog !== null;

  useEffect(() => {
    if (finished || confirm || removal || frameDialog) return undefined;
    const onKey = (event: KeyboardEvent) => {
      const meaning = interpretKey(
        keyPressOf(event, isTextField(event.target)),
        { behaviorKeys: keys, behaviorNames: rules.behaviors, peerKeys: rules.peerEnabled, running },
      );
      if (!meaning) return;
      if (meaning.kind === 'command') {
        event.preventDefault();
        send({ kind: 'command', command: meaning.command });
        return;
      }
      if (meaning.action === 'undo' || meaning.action === 'redo') {
        event.preventDefault();
        send({ kind: 'command', command: { v: 1, cmd: meaning.action } });
      } else if (meaning.action === 'end') {
        event.preventDefault();
        setConfirm(END_WORDING);
      } else if (meaning.action === 'addNote') {
        event.preventDefault();
        openNote();
      } else if (onFrameAction(meaning.action)) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [finished, confirm, removal, frameDialog, keys, rules, running, send, openNote, onFrameAction]);

  // The track follows the frame of the current time; while a removal question is open the time it shows stands still.
  const frameSec = trackFrameSec(rules.plannedSec);
  const [frozenAt, setFrozenAt] = useState<number | null>(null);
  const shownSec = frozenAt ?? clock.elapsed;
  // The planned end itself belongs to the last frame, not to a new empty one.
  const nowFrame = frameOf(rules.plannedSec !== null ? Math.min(shownSec, Math.max(0, rules.plannedSec - 1)) : shownSec, frameSec);
  const [pinnedFrame, setPinnedFrame] = useState<number | null>(null);
  const frame = pinnedFrame ?? nowFrame;
  // Only a frame reached by the clock slides in; one the observer pages to appears at once.
  const lastFrame = useRef(frame);
  const slidIn = useRef<number | null>(null);
  if (frame !== lastFrame.current) {
    slidIn.current = frame > lastFrame.current && pinnedFrame === null ? frame : null;
    lastFrame.current = frame;
  }
  const slide = slidIn.current === frame;
  const { ref: trackRef, width } = useTrackWidth();
  const view: TrackView = { frame, frameSec, width, nowSec: frame === nowFrame ? shownSec : null, slide };

  const eventsBy = useMemo(() => {
    const lists = new Map<string, FrequencyEvent[]>();
    for (const e of counts.events) {
      const key = `${e.subject}:${e.behaviorIndex}`;
      const list = lists.get(key);
      if (list) list.push(e);
      else lists.set(key, [e]);
    }
    return lists;
  }, [counts.events]);
  const countOf = (subject: EventSubject, bIdx: number) => eventsBy.get(`${subject}:${bIdx}`)?.length ?? 0;
  const studentTotal = counts.events.filter((e) => e.subject === 'target').length;

  const openRemoval = useCallback(
    (pick: RemovalQuestion) => {
      setFrozenAt(ref.current.run.clock.elapsed);
      setRemoval(pick);
    },
    [ref],
  );
  const closeRemoval = () => {
    setRemoval(null);
    setFrozenAt(null);
  };

  if (finished) return <EndedSummary elapsed={clock.elapsed} count={studentTotal} one="mark" many="marks" />;

  const transport = running ? ' Pause' : clock.started ? 'Resume' : 'Start';
  const behaviorName = (bIdx: number) => rules.behaviors[bIdx] ?? '';
  const removalName = removal ? behaviorName(removal.bIdx) + (removal.subject === 'peer' ? ' (peer)' : '') : '';
  const count = (bIdx: number, subject: EventSubject) =>
    send({ kind: 'command', command: subject === 'peer' ? { v: 1, cmd: 'mark', target: bIdx + 1, subject: 'peer' } : { v: 1, cmd: 'mark', target: bIdx + 1 } });

  return (
    <FrameExtrasLayer extras={extras} own={behaviorShortcuts(keys, rules.behaviors, rules.peerEnabled)} behaviors={definedBehaviors(config.behaviors)}>
    <section className="cv-screen cv-rec cv-rec-freq" aria-label="Recording" {...extras.rootProps}>
      <RecordingTopBar
        extras={extras}
        method={methodLabel(config.method)}
        title={rules.peerEnabled ? 'vs Peer' : undefined}
        elapsed={clock.elapsed}
        plannedSec={rules.plannedSec}
        paused={paused}
        finished={finished}
        onOpenSettings={onOpenSettings}
      />
      <SaveErrorBanner error={saveError} />
      <PhoneLinkLostBanner shown={relay.linkLost} onDismiss={relay.dismissLinkLost} />
      {rules.peerEnabled && phone.connected && phone.support === 'notCapable' && (
        <p className="cv-rec-banner" role="status">{extras.maskText(peerHereNotice(config.studentName, false))}</p>
      )}

      <div className="cv-rec-head">
        <div className="cv-rec-timer" aria-hidden="true">{formatClock(clock.elapsed)}</div>
        <div className="cv-rec-total-count" aria-label="Total marks">
          {studentTotal} <span>{studentTotal === 1 ? 'mark' : 'marks'}</span>
        </div>
      </div>

      <div className="cv-rec-body">
        <div className="cv-rec-lanes cv-rec-freq-lanes" data-peer={rules.peerEnabled || undefined}>
          {rules.behaviors.map((name, bIdx) => (
            <div className="cv-rec-lane cv-rec-freq-lane" key={bIdx}>
              <div className="cv-rec-name">
                {keys[bIdx] && <kbd>{keys[bIdx]}</kbd>}
                <span>{name}</span>
              </div>
              <div className="cv-rec-counters">
                <button type="button" className="cv-rec-counter" aria-label={`Count ${name}`} disabled={paused} onClick={() => count(bIdx, 'target')}>
                  <span className="cv-rec-count" data-testid={`count-target-${bIdx}`}>{countOf('target', bIdx)}</span>
                  <span className="cv-rec-counter-label">{rules.peerEnabled ? 'Student' : '+1'}</span>
                </button>
                {rules.peerEnabled && (
                  <button type="button" className="cv-rec-counter cv-rec-counter-peer" aria-label={`Count ${name} for the peer`} disabled={paused}
                    title={keys[bIdx] ? `Alt+${keys[bIdx]}` : undefined} onClick={() => count(bIdx, 'peer')}>
                    <span className="cv-rec-count" data-testid={`count-peer-${bIdx}`}>{countOf('peer', bIdx)}</span>
                    <span className="cv-rec-counter-label">Peer</span>
                  </button>
                )}
              </div>
              <div className="cv-rec-track">
                <MarkLane behavior={name} bIdx={bIdx} subject="target" marks={eventsBy.get(`target:${bIdx}`) ?? []} view={view}
                  label={rules.peerEnabled ? 'Student' : undefined} onPick={openRemoval} />
                {rules.peerEnabled && (
                  <MarkLane behavior={name} bIdx={bIdx} subject="peer" marks={eventsBy.get(`peer:${bIdx}`) ?? []} view={view} label="Peer" onPick={openRemoval} />
                )}
              </div>
            </div>
          ))}
          <div className="cv-rec-lane cv-rec-freq-lane">
            <div className="cv-rec-frames">
              {frame > 0 && (
                <button type="button" className="cv-rec-small" onClick={() => setPinnedFrame(frame - 1)}>‹ Earlier</button>
              )}
              {pinnedFrame !== null && pinnedFrame < nowFrame && (
                <button type="button" className="cv-rec-small" onClick={() => setPinnedFrame(pinnedFrame + 1 >= nowFrame ? null : pinnedFrame + 1)}>Later ›</button>
              )}
              {pinnedFrame !== null && pinnedFrame !== nowFrame && (
                <button type="button" className="cv-rec-small" onClick={() => setPinnedFrame(null)}>Return to now</button>
              )}
            </div>
            <div />
            <div className="cv-rec-track">
              <TimeRuler view={view} plannedSec={rules.plannedSec} rulerRef={trackRef} labelled={rules.peerEnabled} />
            </div>
          </div>
        </div>
        <RecordingSideContent side={side} />
      </div>

      <RecordingBottomBar
        transport={transport}
        onTransport={() => send({ kind: 'command', command: transportCommand(ref.current) })}
        onEnd={() => setConfirm(END_WORDING)}
        onDiscard={() => setConfirm(DISCARD_WORDING)}
      />

      <ConfirmDialog
        wording={confirm}
        onClose={() => setConfirm(null)}
        onConfirm={() => {
          if (confirm === DISCARD_WORDING) {
            cancelPending();
            send({ kind: 'pause' });
            onDiscard();
          } else send({ kind: 'end' });
          setConfirm(null);
        }}
      />

      <ConfirmDialog
        wording={
          removal === null
            ? null
            : removal.marks.length === 1
              ? { title: 'Remove this mark?', description: `${removalName} at ${trackTime(removal.marks[0].elapsed)}`, confirm: 'Remove' }
              : { title: clusterRemovalTitle(removalName), description: `${removal.marks.length} marks near ${trackTime(removal.marks[0].elapsed)}`, confirm: '' }
        }
        onClose={closeRemoval}
        onConfirm={() => {
          if (removal && removal.marks.length === 1) send({ kind: 'remove', id: removal.marks[0].id });
          closeRemoval();
        }}
      >
        {removal && removal.marks.length > 1 && (
          <ul className="cv-rec-removal-list">
            {removal.marks.map((mark) => (
              <li key={mark.id}>
                <span>{trackTime(mark.elapsed)}</span>
                <button type="button" aria-label={`Remove ${removalName} mark at ${trackTime(mark.elapsed)}`} onClick={() => {
                  send({ kind: 'remove', id: mark.id });
                  closeRemoval();
                }}>
                  Remove
                </button>
              </li>
            ))}
          </ul>
        )}
      </ConfirmDialog>
    </section>
    </FrameExtrasLayer>
  );
}
