// The banner that says update checks have been failing for days, with the
// proxy explanation when a proxy is the cause. Dismissed, it stays away until
// the page reloads.
import { useEffect, useState } from 'react';
import { useNotifications } from '../notifications';
import { BannerNotice } from './BannerNotice';
import { updateHealthText, type UpdateHealthResult } from '../updateHealth';

export const UPDATE_HEALTH_BANNER = 'update-health-banner';

export function useUpdateHealthBanner(warning: UpdateHealthResult | null): void {
  const { requestNotification, dismissNotification } = useNotifications();
  const [dismissed, setDismissed] = useState(false);
  useEffect(() => {
    if (!warning?.shouldWarn || dismissed) {
      dismissNotification(UPDATE_HEALTH_BANNER);
      return;
    }
    requestNotification({
      id: UPDATE_HEALTH_BANNER,
      type: 'banner',
      priority: warning.kind === 'proxy' ? 'high' : 'normal',
      component: <BannerNotice className="cv-update-health" text={updateHealthText(warning)} onDismiss={() => setDismissed(true)} />,
    });
  }, [warning, dismissed, requestNotification, dismissNotification]);
}
