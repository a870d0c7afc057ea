// The inference engine's crashes and recoveries, told across the whole
// application: a banner while the engine cools down after repeated crashes
// (with a restart when the engine allows one), after a crash until it runs
// again, and after a restart that failed; a notice when it runs again.
import { useRef } from 'react';
import { useShellEvent } from '../ipc';
import { useNotifications } from './notifications';
import { useToast } from '../shared/toasts';

export const ENGINE_BANNER_ID = 'sidecar-crash';

export function useEngineNotices(): void {
  const { requestNotification, dismissNotification } = useNotifications();
  const toast = useToast();
  // A crash or cooldown seen since the engine last ran; it may start again
  // through "starting", so the change to running alone does not tell.
  const recovering = useRef(false);

  useShellEvent('sidecar-state-change', async (event) => {
    // The validator loads with the first such event, off the first screen's path.
    const { readSidecarStateChange, engineNoticeText } = await import('./sidecarEvents');
    const change = readSidecarStateChange(event.payload);
    if (!change) {
      console.error('[sidecar] state-change payload failed validation', event.payload);
      return;
    }
    const fromTrouble = recovering.current || change.previous_state === 'crashed' || change.previous_state === 'cooldown';
    if (change.state === 'crashed' || change.state === 'cooldown') recovering.current = true;
    if (change.state === 'running') recovering.current = false;
    const text = engineNoticeText(change.state, change.message);
    const restartFailed = change.state === 'stopped' && (change.message ?? '').startsWith('Auto-restart failed: ');
    if (restartFailed) recovering.current = true;
    if (change.state === 'cooldown') {
      const restart = async () => {
        dismissNotification(ENGINE_BANNER_ID);
        const { restartSidecar } = await import('../features/llm/engineCommands');
        restartSidecar().catch((error: unknown) => {
          console.error('[sidecar] restart from the banner failed:', error);
          toast('Local AI couldn’t restart. Try again from Settings › AI Assistant.');
        });
      };
      requestNotification({
        id: ENGINE_BANNER_ID,
        type: 'banner',
        priority: 'critical',
        component: (
          <span className="cv-engine-banner">
            <span>{text}</span>
            {change.can_restart && (
              <button type="button" className="cv-banner-button" onClick={() => void restart()}>
                Restart
              </button>
            )}
          </span>
        ),
      });
    } else if (change.state === 'crashed' || restartFailed) {
      // In view until the engine runs again: a toast would fade before it is read.
      requestNotification({
        id: ENGINE_BANNER_ID,
        type: 'banner',
        priority: 'critical',
        component: <span className="cv-engine-banner">{text}</span>,
      });
    } else if (change.state === 'stopped') {
      // Stopped on purpose (AI turned off, a restart begun): nothing left to tell.
      dismissNotification(ENGINE_BANNER_ID);
    } else if (change.state === 'running' && fromTrouble) {
      dismissNotification(ENGINE_BANNER_ID);
      toast('Local AI restarted successfully.');
    }
  });
}
