// The phone menu's picture of the companion, rebuilt from the subscriptions
// each time a recording screen mounts it, with its two actions: reconnect and
// retry the voice connection.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useToast } from '../../shared/toasts';
import { voiceModelStore } from '../speechModels';
import { companionEnsureBridge, companionRetryVoiceConnection, isCompanionConfigured, subscribeConnected, subscribeSleepGuard, subscribeVoiceTransport, type VoiceTransport } from '../companion';
import { canReconnect, canRetryVoice, PHONE_TEXTS, voiceUnavailable, type PhoneMenuState } from './phoneMenuState';
import { useAttentionRows } from './useAttentionRows';

export const RECONNECT_HOLD_MS = 5000;
export const SLEEP_TOAST_MS = 8000;

function guarded(subscribe: () => () => void, warning: string): () => void {
  try {
    return subscribe();
  } catch (error) {
    console.warn(warning, error);
    return () => {};
  }
}

export function usePhoneMenuState(onOpenSettings?: () => void) {
  const toast = useToast();
  const [connected, setConnected] = useState(false);
  const [setUp, setSetUp] = useState(isCompanionConfigured);
  const [reconnecting, setReconnecting] = useState(false);
  const [transport, setTransport] = useState<VoiceTransport | null>(null);
  // The retry of this menu: running, and whether the last one failed.
  const [retry, setRetry] = useState({ running: false, failed: false });
  const [sleepNotPrevented, setSleepNotPrevented] = useState(false);
  const voiceModel = useSyncExternalStore(voiceModelStore.subscribe, voiceModelStore.getSnapshot);
  const rows = useAttentionRows();
  const reconnectTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let lastSleep = false;
    const stopConnected = guarded(
      () =>
        subscribeConnected((now) => {
          setConnected(now);
          if (now) {
            setSetUp(true);
            setReconnecting(false);
          }
        }),
      '[CompanionConnectedIndicator] subscribe failed:',
    );
    const stopSleep = guarded(
      () =>
        subscribeSleepGuard((failed) => {
          if (failed && !lastSleep) toast(PHONE_TEXTS.sleepMessage, SLEEP_TOAST_MS);
          lastSleep = failed;
          setSleepNotPrevented(failed);
        }),
      '[CompanionConnectedIndicator] sleep-guard subscribe failed:',
    );
    const stopTransport = subscribeVoiceTransport(setTransport);
    return () => {
      stopConnected();
      stopSleep();
      stopTransport();
      if (reconnectTimer.current) clearTimeout(reconnectTimer.current);
    };
  }, [toast]);

  // A new outage, or the voice coming back, forgets the retry of the one before.
  const unavailable = voiceUnavailable({ connected, transport });
  const outage = transport?.outage_id ?? 0;
  const retryEpoch = useRef(0);
  useEffect(() => {
    retryEpoch.current += 1;
    setRetry({ running: false, failed: false });
  }, [unavailable, outage]);

  const state: PhoneMenuState = {
    connected,
    setUp,
    reconnecting,
    transport,
    retryRunning: retry.running,
    retryFailed: retry.failed,
    attentionCount: rows.length,
    voiceModelMissing: voiceModel.known && !voiceModel.ready,
    sleepNotPrevented,
  };
  const latest = useRef(state);
  latest.current = state;

  const reconnect = useCallback(() => {
    if (!canReconnect(latest.current)) return;
    onOpenSettings?.();
    setReconnecting(true);
    companionEnsureBridge().then(
      () => {
        if (reconnectTimer.current) clearTimeout(reconnectTimer.current);
        reconnectTimer.current = setTimeout(() => setReconnecting(false), RECONNECT_HOLD_MS);
      },
      (error: unknown) => {
        console.warn('[CompanionConnectedIndicator] reconnect failed:', error);
        setReconnecting(false);
      },
    );
  }, [onOpenSettings]);

  const retryVoice = useCallback(() => {
    if (!canRetryVoice(latest.current)) return;
    const epoch = retryEpoch.current;
    setRetry({ running: true, failed: false });
    companionRetryVoiceConnection().then(
      () => epoch === retryEpoch.current && setRetry({ running: false, failed: false }),
      (error: unknown) => {
        if (epoch !== retryEpoch.current) return;
        console.warn('[CompanionConnectedIndicator] voice connection retry failed:', error);
        setRetry({ running: false, failed: true });
      },
    );
  }, []);

  return { state, rows, reconnect, retryVoice };
}
