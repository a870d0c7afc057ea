// Check-out through the companion: handing a prepared observation's packet to
// the phone and withdrawing it again. Each answer is checked against the
// names the bridge sends; a missing answer (outside the desktop application)
// is the same as a phone that did not answer.
import { z } from 'zod';
import { invokeValidated } from '../../ipc';

export const checkoutSendResultSchema = z.enum(['accepted', 'cap_full', 'duplicate_token', 'invalid_packet', 'no_response']);
export type CheckoutSendResult = z.infer<typeof checkoutSendResultSchema>;

export const revokeResultSchema = z.enum(['revoked', 'refused_run_exists', 'not_found', 'no_response']);
export type RevokeResult = z.infer<typeof revokeResultSchema>;

/** Offers the packet text to the phone, exactly as given; the phone's answer or "no_response". */
export async function companionSendCheckout(packetRaw: string): Promise<CheckoutSendResult> {
  return (await invokeValidated('companion_send_checkout', { packetRaw }, checkoutSendResultSchema.nullable())) ?? 'no_response';
}

/** Asks the phone to drop the checkout with this token; its answer or "no_response". */
export async function companionRevokeCheckout(token: string): Promise<RevokeResult> {
  return (await invokeValidated('companion_revoke_checkout', { token }, revokeResultSchema.nullable())) ?? 'no_response';
}
