// Check-out: sending a prepared observation to the phone, the observations
// out on the phone, and the notices of those deleted there.
export { default as SendToPhone, type SendToPhoneProps } from './SendToPhone';
export { default as PendingCheckoutRow, type PendingCheckoutRowProps } from './PendingCheckoutRow';
export { useCheckoutReclaimToasts } from './useCheckoutReclaimToasts';
export type { SendSetup } from './checkoutPacket';
export type { SendToPhoneDeps } from './useSendToPhone';
