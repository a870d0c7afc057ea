// The window's notice that a connected phone's voice connection is down: one
// toast per outage, held back while a recording screen shows (its phone menu
// says so there) and given when the recording ends, unless the voice
// connection came back meanwhile.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useToast } from '../../shared/toasts';
import type { VoiceTransport } from '../companion';
import { PHONE_TEXTS } from './phoneMenuState';
import { recordingMarkActive, subscribeRecordingMarks } from './recordingMark';

export const OUTAGE_NOTICE_MS = 8000;

/** Whether an outage is to be announced now: the rule, apart from the toast. */
export function outageToAnnounce(connected: boolean, transport: VoiceTransport | null, recording: boolean, lastAnnounced: number): number | null {
  if (!connected || !transport || recording) return null;
  return transport.state === 'unavailable' && transport.outage_id > lastAnnounced ? transport.outage_id : null;
}

export function useVoiceOutageNotice(): void {
  const toast = useToast();
  const [connected, setConnected] = useState(false);
  const [transport, setTransport] = useState<VoiceTransport | null>(null);
  const recording = useSyncExternalStore(subscribeRecordingMarks, recordingMarkActive);
  const lastAnnounced = useRef(0);
  const dismiss = useRef<(() => void) | null>(null);

  // The companion client loads after the first paint; the notice follows it from then on.
  useEffect(() => {
    let alive = true;
    const stops: (() => void)[] = [];
    void import('../companion').then(
      ({ subscribeConnected, subscribeVoiceTransport }) => {
        if (!alive) return;
        try {
          stops.push(subscribeConnected(setConnected));
        } catch (error) {
          console.warn('[voice transport] connection subscription failed:', error);
        }
        stops.push(subscribeVoiceTransport(setTransport));
      },
      (error: unknown) => console.warn('[voice transport] connection subscription failed:', error),
    );
    return () => {
      alive = false;
      stops.forEach((stop) => stop());
    };
  }, []);

  useEffect(() => {
    if (recording) {
      dismiss.current?.();
      dismiss.current = null;
      return;
    }
    const outage = outageToAnnounce(connected, transport, recording, lastAnnounced.current);
    if (outage === null) return;
    lastAnnounced.current = outage;
    dismiss.current = toast(PHONE_TEXTS.voiceUnavailableLabel, OUTAGE_NOTICE_MS);
  }, [connected, transport, recording, toast]);
}
