// The product row of Settings › About: the running version and where updates
// stand, with "Check for updates" or, once an update waits, its restart.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { APP_VERSION } from '../../shared/buildFlags';
import { checkForUpdatesShared } from './updateCheck';
import { getUpdateDeliveryState, useUpdateDelivery, type UpdateDeliveryState } from './updateDelivery';
import { useRestartToUpdate } from './useRestartToUpdate';
import type { UpdateAboutRowProps } from '../../shared/updateSurfaces';

export type { RowComponent } from '../../shared/updateSurfaces';

/** What this section's own last check came to. */
export type SectionCheck = 'idle' | 'checking' | 'upToDate' | 'failed' | 'noUpdateServer';

export const CHECK_FAILED = "Couldn't check for updates";
export const UP_TO_DATE = "You're up to date";
/** A build that names no update server: nothing failed, there is nothing to ask. */
export const NO_UPDATE_SERVER = 'This build does not check for updates. Newer versions come from whoever gave you Corvane.';

/** The row's status text for a delivery state and this section's last check. */
export function aboutStatus(delivery: UpdateDeliveryState, check: SectionCheck): string | null {
  switch (delivery.kind) {
    case 'downloading':
      return 'Downloading update…';
    case 'ready':
      return `Corvane ${delivery.version} is ready`;
    case 'needsCopy':
      return 'Restart to set up updates';
    case 'installing':
      return 'Installing update…';
    case 'none':
      return check === 'upToDate' ? UP_TO_DATE : check === 'failed' ? CHECK_FAILED : check === 'noUpdateServer' ? NO_UPDATE_SERVER : null;
  }
}

/**
 * `checkRequest`, when set, is the menu's Check for Updates asking this
 * section to check; it is reported handled once the check has started, and a
 * request while a check runs joins that check.
 */
export function UpdateAboutRow({
  row: Row,
  checkRequest,
  onCheckRequestHandled,
}: UpdateAboutRowProps) {
  const delivery = useUpdateDelivery();
  const [check, setCheck] = useState<SectionCheck>('idle');
  const checking = useRef(false);
  const alive = useRef(true);
  const { restarting, restart } = useRestartToUpdate();

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const runCheck = async () => {
    if (checking.current) return;
    checking.current = true;
    setCheck('checking');
    const { result, download } = await checkForUpdatesShared();
    let outcome: SectionCheck = result.available
      ? 'idle'
      : result.error && result.noUpdateServer
        ? 'noUpdateServer'
        : result.error
          ? 'failed'
          : 'upToDate';
    if (download) {
      await download;
      // A download that this check started and that ended without an update ready.
      const after = getUpdateDeliveryState();
      if (!(after.kind === 'ready' && result.available && after.version === result.version)) outcome = 'failed';
    }
    checking.current = false;
    if (alive.current) setCheck(outcome);
  };

  useEffect(() => {
    if (!checkRequest) return;
    void runCheck();
    onCheckRequestHandled?.();
  }, [checkRequest]); // eslint-disable-line react-hooks/exhaustive-deps

  const isChecking = check === 'checking' && delivery.kind !== 'downloading';
  const label = delivery.kind === 'needsCopy' ? `Update ${delivery.version} available` : 'Corvane';
  const status = isChecking ? null : aboutStatus(delivery, check);

  let control: ReactNode;
  if (delivery.kind === 'ready' || delivery.kind === 'needsCopy') {
    control = (
      <button type="button" className="cv-button" disabled={restarting} onClick={() => void restart('settings')}>
        {delivery.kind === 'ready' ? 'Restart to update' : 'Restart'}
      </button>
    );
  } else {
    const busy = check === 'checking' || delivery.kind === 'downloading' || delivery.kind === 'installing';
    control = (
      <button type="button" className="cv-button" disabled={busy} onClick={() => void runCheck()}>
        {check === 'checking' && delivery.kind !== 'downloading' ? 'Checking…' : 'Check for updates'}
      </button>
    );
  }
  return (
    <Row label={label} hint={`Version ${APP_VERSION}`}>
      <span className="cv-update-about-status" role="status">
        {status}
      </span>
      {control}
    </Row>
  );
}
