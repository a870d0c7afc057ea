// The live interval recording: the pure session state held in a reference so
// that keys, taps and timers arriving between two renders each see every
// earlier input, with the tick running only while the clock runs.
import { useCallback, useEffect, useRef, useState } from 'react';
import { TICK_MS } from '../../domain/recording/clock';
import { playEndCue, playIntervalCue, type SignalStyle } from './intervalCues';
import { newIntervalSession, recoverIntervalSession, step, type IntervalSession, type IntervalSessionConfig, type IntervalSlot, type SessionInput } from './intervalSession';

export interface CueSettings {
  signalStyle: SignalStyle;
  signalVolume: number;
  visualCuesEnabled: boolean;
}

export function useIntervalSession(config: IntervalSessionConfig, recovered: IntervalSlot | null, cues: CueSettings) {
  const ref = useRef<IntervalSession | null>(null);
  if (ref.current === null) ref.current = recovered ? recoverIntervalSession(config, recovered) : newIntervalSession(config);
  const [session, setSession] = useState<IntervalSession>(ref.current);
  const [pulse, setPulse] = useState(0);
  const cuesRef = useRef(cues);
  cuesRef.current = cues;

  const send = useCallback((input: SessionInput) => {
    const before = ref.current!;
    const after = step(before, input, Date.now());
    if (after === before) return;
    const { signalStyle, signalVolume, visualCuesEnabled } = cuesRef.current;
    if (after.cues > before.cues) {
      playIntervalCue(signalStyle, signalVolume);
      if (visualCuesEnabled) setPulse((p) => p + 1);
    }
    if (after.endCues > before.endCues) playEndCue(signalStyle, signalVolume);
    ref.current = after;
    setSession(after);
  }, []);

  const running = session.run.clock.phase === 'running';
  useEffect(() => {
    if (!running) return undefined;
    const id = setInterval(() => send({ kind: 'tick' }), TICK_MS);
    return () => clearInterval(id);
  }, [running, send]);

  return { session, send, pulse };
}
