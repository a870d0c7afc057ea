// The session run of the written screens: the clock and pause log held in a
// reference so that keys, taps and phone commands arriving between two renders
// see every earlier change, with the tick running only while the clock runs.
import { useCallback, useEffect } from 'react';
import { useLiveRecording } from './RecordingFrame';
import { preciseElapsed, TICK_MS, type ClockAction } from '../../domain/recording/clock';
import { initialRun, recoverRun, runReducer, type RunSlot, type SessionRun } from '../../domain/recording/run';

export function useScreenRun(initialState: Record<string, unknown> | null, maxElapsed: number | null) {
  const { state: run, send, ref } = useLiveRecording<SessionRun, ClockAction['type']>(
    () => (initialState ? recoverRun(initialState as RunSlot, maxElapsed) : initialRun(maxElapsed)),
    (state, type, now) => runReducer(state, { type, now }),
  );
  const act = useCallback((type: ClockAction['type']) => {
    send(type);
    return ref.current;
  }, [send, ref]);

  const clock = run.clock;
  const running = clock.phase === 'running';
  useEffect(() => {
    if (!running) return undefined;
    const id = setInterval(() => act('tick'), TICK_MS);
    return () => clearInterval(id);
  }, [running, act]);

  return {
    run,
    clock,
    running,
    started: clock.started,
    finished: clock.phase === 'finished',
    start: useCallback(() => act('start'), [act]),
    pause: useCallback(() => act('pause'), [act]),
    togglePlayPause: useCallback(() => act(ref.current.clock.phase === 'running' ? 'pause' : 'start'), [act, ref]),
    /** Starts the clock when it has never started: the first entry starts the session. */
    autoStart: useCallback(() => {
      if (!ref.current.clock.started) act('start');
    }, [act, ref]),
    finish: useCallback(() => act('finish'), [act]),
    /** Whole seconds of recording time right now, between renders too. */
    elapsedNow: useCallback(() => Math.floor(preciseElapsed(ref.current.clock, Date.now())), [ref]),
    current: useCallback(() => ref.current, [ref]),
  };
}

export type ScreenRun = ReturnType<typeof useScreenRun>;
