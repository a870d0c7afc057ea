// The pairing panel's state while the page is open: the bridge status and the
// paired list read every two seconds and after every accepted pairing status,
// the pairing phase from the subscription, the local "incomplete" after a
// committed pairing that never finished, and the actions of its buttons.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  clearCompanionConfigured,
  companionCancelPairing,
  companionConfirmPairing,
  companionStatusRaw,
  forgetCall,
  listPairedCall,
  markCompanionConfigured,
  startPairingCall,
  subscribePairing,
} from '../../companion';
import { COMMITTED_GRACE_MS, keptCode, panelPhaseOf, REFRESH_PERIOD_MS, type PanelPhase, type PanelState } from './pairingView';

/** The message of a failed call, or its text form when it has none. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

export interface PairingPanelModel extends PanelState {
  errorText: string | null;
  cancelPending: boolean;
  start: () => void;
  confirm: () => void;
  cancel: () => void;
  forget: (id: string) => void;
}

export function usePairingPanel({ desktop, now = Date.now }: { desktop: boolean; now?: () => number }): PairingPanelModel {
  const [status, setStatus] = useState<unknown>(null);
  const [paired, setPaired] = useState<unknown[]>([]);
  const [phase, setPhase] = useState<PanelPhase | null>(null);
  const [lastCode, setLastCode] = useState<string | null>(null);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [cancelPending, setCancelPending] = useState(false);
  const refreshSeq = useRef(0);
  const lastRevision = useRef(-1);
  const mounted = useRef(false);
  const pairedRef = useRef(paired);
  pairedRef.current = paired;
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  const cancelling = useRef(false);
  const nowRef = useRef(now);
  nowRef.current = now;

  const refresh = useCallback(async () => {
    if (!desktop) return;
    const seq = ++refreshSeq.current;
    const revision = lastRevision.current;
    // A close of the page, a newer read or a newer pairing status makes this read stale.
    const current = () => mounted.current && refreshSeq.current === seq && lastRevision.current === revision;
    try {
      const nextStatus = await companionStatusRaw();
      const nextPaired = await listPairedCall();
      if (!current()) return;
      setStatus(nextStatus);
      setPaired(Array.isArray(nextPaired) ? nextPaired : []);
    } catch (error) {
      if (current()) setErrorText(errorMessage(error));
    }
  }, [desktop]);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const timer = desktop ? window.setInterval(() => void refresh(), REFRESH_PERIOD_MS) : undefined;
    return () => {
      mounted.current = false;
      refreshSeq.current += 1;
      window.clearInterval(timer);
    };
  }, [desktop, refresh]);

  useEffect(() => {
    lastRevision.current = -1;
    return subscribePairing((next) => {
      if (next.revision <= lastRevision.current) return;
      lastRevision.current = next.revision;
      setPhase(panelPhaseOf(next.phase, next.changed_at_ms, next.revision));
      setLastCode((kept) => keptCode(next.phase, kept));
      void refresh();
    });
  }, [refresh]);

  // A committed pairing whose phone never opened its first session.
  useEffect(() => {
    if (phase?.phase !== 'committed') return;
    const revision = phase.revision;
    const timer = window.setTimeout(() => {
      const shown = phaseRef.current;
      if (shown?.phase !== 'committed' || shown.revision !== revision) return;
      setPhase({ phase: 'incomplete', changedAtMs: nowRef.current() });
      setLastCode(null);
    }, Math.max(0, phase.changedAtMs + COMMITTED_GRACE_MS - nowRef.current()));
    return () => window.clearTimeout(timer);
  }, [phase]);

  const start = useCallback(() => {
    if (!desktop || cancelling.current) return;
    setErrorText(null);
    markCompanionConfigured();
    startPairingCall().catch((error: unknown) => setErrorText(errorMessage(error)));
  }, [desktop]);

  const confirm = useCallback(() => {
    companionConfirmPairing().catch((error: unknown) => setErrorText(errorMessage(error)));
  }, []);

  const cancel = useCallback(() => {
    if (!desktop || cancelling.current) return;
    setErrorText(null);
    cancelling.current = true;
    setCancelPending(true);
    companionCancelPairing()
      .catch((error: unknown) => setErrorText(errorMessage(error)))
      .finally(() => {
        cancelling.current = false;
        setCancelPending(false);
      });
  }, [desktop]);

  const forget = useCallback(
    (id: string) => {
      if (!desktop) return;
      const onlyPhone = pairedRef.current.length <= 1;
      forgetCall(id)
        .then(
          () => {
            if (onlyPhone) clearCompanionConfigured();
          },
          (error: unknown) => setErrorText(errorMessage(error)),
        )
        // A forget that failed part of the way may still have changed what is paired.
        .finally(() => void refresh());
    },
    [desktop, refresh],
  );

  return { status, paired, phase, lastCode, errorText, cancelPending, start, confirm, cancel, forget };
}
