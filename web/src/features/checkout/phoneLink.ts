// The phone link the check-out screens follow, as a small state machine
// without React: every connection change starts a new epoch that forgets
// what was known of the phone; a status answer that arrives after a newer
// change is dropped, and an event heard during the connection wins over a
// status answer that comes later.
import type { CompanionStatus } from '../companion';
import { peerSupportOf, type PhoneLink } from './sendReadiness';

export const DISCONNECTED: PhoneLink = { connected: false, checkoutCapable: false, peerSupport: 'unknown' };

export class PhoneLinkTracker {
  private epoch = 0;
  private capabilitiesHeard = false;
  link: PhoneLink = DISCONNECTED;

  constructor(private readonly onChange: (link: PhoneLink) => void) {}

  private set(link: PhoneLink) {
    this.link = link;
    this.onChange(link);
  }

  /** A connection change; answers the epoch a status read for it belongs to. */
  connection(connected: boolean): number {
    this.epoch += 1;
    this.capabilitiesHeard = false;
    this.set({ connected, checkoutCapable: false, peerSupport: 'unknown' });
    return this.epoch;
  }

  /** The status read for `epoch`; dropped when the connection has changed since. */
  status(epoch: number, status: CompanionStatus | null): void {
    if (epoch !== this.epoch || !this.link.connected || !status) return;
    const listed = status.phone_capabilities;
    const peerSupport = this.capabilitiesHeard || !Array.isArray(listed) ? this.link.peerSupport : peerSupportOf(listed);
    this.set({ ...this.link, checkoutCapable: status.checkout_capable, peerSupport });
  }

  /** The phone's capability list, as it reports it while connected. */
  capabilities(list: readonly string[]): void {
    if (!this.link.connected) return;
    this.capabilitiesHeard = true;
    this.set({ ...this.link, peerSupport: peerSupportOf(list) });
  }
}
