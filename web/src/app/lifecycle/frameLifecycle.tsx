// The frame's part in the application's life: the providers of the
// observation flag and the menu registries, the quit guard, the menu bridge
// and the Help items the frame answers itself.
import type { ReactNode } from 'react';
import { inDesktopShell, useShellEvent } from '../../ipc';
import type { Navigation } from '../../shared/navigation';
import type { useSettingsOverlay } from '../../shared/settingsOverlay';
import { NativeMenuBridge } from './menuBridge';
import { NativeMenuProvider } from '../../shared/nativeMenu';
import { ObservationActivityProvider } from '../../shared/observationActivity';
import { QuitGuard } from './quitGuard';
import { openHelpLink } from '../../shared/helpLinks';
import { useToast } from '../../shared/toasts';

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
  const toast = useToast();
  useShellEvent('menu://open-docs', () => openHelpLink('docs', toast));
  useShellEvent('menu://open-support', () => openHelpLink('support', toast));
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
