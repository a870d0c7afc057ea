// The inference engine's crashes and recoveries, told across the whole
// application: a banner while the engine cools down after repeated crashes
// (with a restart when the engine allows one), a notice on a crash, and a
// notice when it runs again.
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
    const { readSidecarStateChange } = await import('./sidecarEvents');
    const change = readSidecarStateChange(event.payload);
    if (!change) {
      console.error('[sidecar] state-change payload failed validation', event.payload);
      return;
    }
    const fromTrouble = recovering.current || change.previous_state === 'crashed' || change.previous_state === 'cooldown';
    if (change.state === 'crashed' || change.state === 'cooldown') recovering.current = true;
    if (change.state === 'running') recovering.current = false;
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
            <span>{change.message}</span>
            {change.can_restart && (
              <button type="button" className="cv-banner-button" onClick={() => void restart()}>
                Restart
              </button>
            )}
          </span>
        ),
      });
    } else if (change.state === 'crashed') {
      toast(change.message || 'Local AI stopped unexpectedly.');
    } else if (change.state === 'running' && fromTrouble) {
      dismissNotification(ENGINE_BANNER_ID);
      toast('Local AI restarted successfully.');
    }
  });
}
