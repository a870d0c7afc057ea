// The frame's part in the application's life: the providers of the
// observation flag and the menu registries, the quit guard, the menu bridge
// and the Help items the frame answers itself.
import type { ReactNode } from 'react';
import { inDesktopShell, useShellEvent } from '../../ipc';
import { DOCS_URL, SUPPORT_EMAIL } from '../../features/telemetry/buildSettings';
import type { Navigation } from '../navigation';
import type { useSettingsOverlay } from '../settingsOverlay';
import { NativeMenuBridge } from './menuBridge';
import { NativeMenuProvider } from './nativeMenu';
import { ObservationActivityProvider } from './observationActivity';
import { QuitGuard } from './quitGuard';
import { openExternal } from './shellServices';

export function LifecycleProviders({ children }: { children: ReactNode }) {
  return (
    <ObservationActivityProvider>
      <NativeMenuProvider>{children}</NativeMenuProvider>
    </ObservationActivityProvider>
  );
}

export function FrameLifecycle({
  nav,
  settings,
  openWhatsNew,
}: {
  nav: Navigation;
  settings: ReturnType<typeof useSettingsOverlay>;
  openWhatsNew: () => void;
}) {
  useShellEvent('menu://open-docs', () => {
    if (DOCS_URL) openExternal(DOCS_URL).catch(() => {});
  });
  useShellEvent('menu://open-support', () => {
    if (SUPPORT_EMAIL) openExternal(`mailto:${SUPPORT_EMAIL}`).catch(() => {});
  });
  if (!inDesktopShell()) return null;
  return (
    <>
      <QuitGuard />
      <NativeMenuBridge
        level={nav.state.level}
        goToPicker={nav.goToPicker}
        selectStudent={nav.selectStudent}
        openSessionById={nav.openSessionById}
        openSettings={({ section, checkForUpdates }) => settings.requestSettings({ section: section ?? undefined, checkForUpdates })}
        openWhatsNew={openWhatsNew}
      />
    </>
  );
}
