// What the student's page does with an observation out on the phone: the
// texts of its row, and what each answer to "Remove from phone" means.
import type { RevokeResult } from '../companion';
import { relativeTime } from '../../domain/sessions/history';
import type { PhoneLink } from './sendReadiness';

export const RECORDED_ON_PHONE = 'This observation has recorded data on the phone. Return it to Corvane before removing it.';
export const NO_RESPONSE_TRY_AGAIN = 'No response from the phone. Try again.';
export const UPDATE_TO_REMOVE = 'Update the companion app to remove observations from this phone.';
export const PHONE_NOT_IN_RANGE = 'Phone not in range';
export const UPDATE_COMPANION_TO_REMOVE = 'Update the companion app to remove observations';

export type RemoveEffect = { revoke: true } | { revoke: false; toast: string };

/** The answer to a removal, or the failure it threw, as what the page does next. */
export function removeEffect(answer: { result: RevokeResult } | { error: unknown }): RemoveEffect {
  if ('error' in answer) return { revoke: false, toast: String(answer.error).includes('does not support check-out') ? UPDATE_TO_REMOVE : NO_RESPONSE_TRY_AGAIN };
  switch (answer.result) {
    case 'revoked':
    case 'not_found':
      return { revoke: true };
    case 'refused_run_exists':
      return { revoke: false, toast: RECORDED_ON_PHONE };
    default:
      return { revoke: false, toast: NO_RESPONSE_TRY_AGAIN };
  }
}

/** Why "Remove from phone…" cannot run now, or null. */
export const removeBlocker = (link: PhoneLink): string | null => (!link.connected ? PHONE_NOT_IN_RANGE : !link.checkoutCapable ? UPDATE_COMPANION_TO_REMOVE : null);

export const removeQuestion = (label: string) => ({
  title: 'Remove from phone?',
  message: `"${label}" will be removed from the phone. You won’t be able to start this observation there.`,
  confirm: 'Remove from phone',
  cancel: 'Cancel',
  danger: true,
});

/** "Sent to phone 5 min ago", or without the time when it is not known. */
export const sentText = (sentAt: Date | null, nowMs: number) => (sentAt ? `Sent to phone ${relativeTime(sentAt.getTime(), nowMs)} ago` : 'Sent to phone');
