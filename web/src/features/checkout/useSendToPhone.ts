// The send popover's state: the label being typed, the phase of the send
// (idle, sending, failed, no_response) and the send held for a retry. The
// label survives a failure and a closed popover; it is proposed afresh only
// after a send went through or was cancelled.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useToast } from '../../shared/toasts';
import { invalidateCache } from '../../data/dataCache';
import { companionEnsureBridge } from '../companion';
import { cutLabel, defaultLabel, type SendSetup } from './checkoutPacket';
import { cancelHeldSend, sendToPhone, type PreparedSend, type SendDeps } from './sendCheckout';
import { PHONE_OUTCOME_FAILURES, rememberFailure, type FailureEntry } from './sendFailures';

export type SendPhase = 'idle' | 'sending' | 'failed' | 'no_response';

export type SendToPhoneDeps = SendDeps & { revoke: (token: string) => Promise<unknown> };

export interface SendToPhoneOptions {
  getSetup: () => SendSetup;
  isDemo: boolean;
  ready: boolean;
  deps: SendToPhoneDeps;
}

export function useSendToPhone({ getSetup, isDemo, ready, deps }: SendToPhoneOptions) {
  const toast = useToast();
  const [open, setOpen] = useState(false);
  const [phase, setPhase] = useState<SendPhase>('idle');
  const [label, setLabelText] = useState('');
  const [failure, setFailure] = useState<FailureEntry | null>(null);
  const typed = useRef(false);
  const held = useRef<PreparedSend | null>(null);
  const latest = useRef({ getSetup, isDemo, deps });
  latest.current = { getSetup, isDemo, deps };

  useEffect(() => {
    companionEnsureBridge().catch((error: unknown) => console.warn('[SetupScreen] companion_ensure_bridge failed:', error));
  }, []);

  const openPopover = useCallback(() => {
    if (!typed.current && !held.current) setLabelText(defaultLabel(latest.current.getSetup()));
    setOpen(true);
  }, []);

  const setLabel = useCallback((text: string) => {
    typed.current = true;
    setLabelText(cutLabel(text));
  }, []);

  const show = useCallback((entry: FailureEntry, next: SendPhase) => {
    rememberFailure(entry);
    setFailure(entry);
    setPhase(next);
  }, []);

  const send = useCallback(async () => {
    const trimmed = label.trim();
    if (phase === 'sending' || trimmed === '' || !ready) return;
    setPhase('sending');
    setFailure(null);
    const { getSetup: setupNow, isDemo: demo, deps: using } = latest.current;
    const result = await sendToPhone({ setup: setupNow(), label: trimmed, isDemo: demo }, held.current, using);
    held.current = result.kind === 'outcome' ? result.prepared : null;
    if (result.kind !== 'aborted') invalidateCache('checkedOutObservations');
    if (result.kind === 'aborted') {
      setPhase('idle');
      setOpen(false);
    } else if (result.kind === 'failed') show(result.failure, 'failed');
    else if (result.outcome === 'accepted') {
      toast(`Sent to phone: ${trimmed}`);
      typed.current = false;
      setPhase('idle');
      setOpen(false);
    } else if (result.outcome === 'no_response') show(PHONE_OUTCOME_FAILURES.no_response, 'no_response');
    else if (result.outcome in PHONE_OUTCOME_FAILURES) show(PHONE_OUTCOME_FAILURES[result.outcome], 'failed');
    else setPhase('idle');
  }, [label, phase, ready, toast, show]);

  /** Cancel: an unanswered send is withdrawn from the phone and its record revoked. */
  const cancel = useCallback(() => {
    const holding = held.current;
    held.current = null;
    if (holding) {
      typed.current = false;
      void cancelHeldSend(holding, latest.current.deps).then(() => invalidateCache('checkedOutObservations'));
    }
    setFailure(null);
    setPhase('idle');
    setOpen(false);
  }, []);

  /** Closing without Cancel keeps an unanswered send for a later Retry. */
  const close = useCallback(() => {
    setPhase((p) => (p === 'failed' ? 'idle' : p));
    setOpen(false);
  }, []);

  return { open, phase, label, failure, openPopover, setLabel, send, cancel, close };
}
