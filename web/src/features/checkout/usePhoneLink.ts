// The phone link for a screen: connected or not, check-out support and
// peer-count support, kept current from the companion's events.
import { useEffect, useState } from 'react';
import { companionStatus, subscribeCapabilities, subscribeConnected } from '../companion';
import { DISCONNECTED, PhoneLinkTracker } from './phoneLink';
import type { PhoneLink } from './sendReadiness';

export function usePhoneLink(logTag: string, enabled = true): PhoneLink {
  const [link, setLink] = useState<PhoneLink>(DISCONNECTED);
  useEffect(() => {
    if (!enabled) return undefined;
    let alive = true;
    const tracker = new PhoneLinkTracker((next) => alive && setLink(next));
    const endConnected = subscribeConnected((connected) => {
      const epoch = tracker.connection(connected);
      if (!connected) return;
      companionStatus().then(
        (status) => alive && tracker.status(epoch, status),
        (error: unknown) => console.warn(`[${logTag}] companion_status failed:`, error),
      );
    });
    const endCapabilities = subscribeCapabilities(({ capabilities }) => {
      tracker.capabilities(capabilities);
      console.info('[peer support]', tracker.link.peerSupport);
    });
    return () => {
      alive = false;
      endConnected();
      endCapabilities();
    };
  }, [logTag, enabled]);
  return link;
}
