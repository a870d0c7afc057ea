// What a pending checkout's row can do with the phone: remove it (asked
// first) or dismiss a lost one. Both mark the checked-out list stale.
import { useCallback, useState } from 'react';
import { useToast } from '../../shared/toasts';
import { invalidateCache } from '../../data/dataCache';
import { storage } from '../../data/storage';
import { companionRevokeCheckout } from '../companion';
import { removeEffect } from './pendingCheckout';

export interface CheckoutLinkDeps {
  revoke: (token: string) => Promise<Awaited<ReturnType<typeof companionRevokeCheckout>>>;
  setRevoked: (token: string) => Promise<unknown>;
}

const realDeps: CheckoutLinkDeps = {
  revoke: companionRevokeCheckout,
  setRevoked: (token) => storage.checkedOutObservations.updateStatus(token, 'revoked'),
};

export function useCheckoutLink(deps: CheckoutLinkDeps = realDeps) {
  const toast = useToast();
  const [busy, setBusy] = useState(false);

  const markRevoked = useCallback(
    async (token: string) => {
      try {
        await deps.setRevoked(token);
      } catch (error) {
        console.error('[useCheckoutLink] marking the checkout revoked failed:', error);
        toast('Couldn’t update this observation. Try again.');
      }
      invalidateCache('checkedOutObservations');
    },
    [deps, toast],
  );

  const remove = useCallback(
    async (token: string) => {
      setBusy(true);
      let answer;
      try {
        answer = { result: await deps.revoke(token) };
      } catch (error) {
        console.error('[PendingCheckoutRow] companionRevokeCheckout rejected:', error);
        answer = { error };
      }
      const effect = removeEffect(answer);
      if (effect.revoke) await markRevoked(token);
      else toast(effect.toast);
      setBusy(false);
    },
    [deps, markRevoked, toast],
  );

  return { busy, remove, dismiss: markRevoked };
}
