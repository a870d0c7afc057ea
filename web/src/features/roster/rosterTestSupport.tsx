// What the roster screen's tests share: the screen rendered as the app
// renders it, over the in-memory backend, and a way to let its promises settle.
import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import { DemoModeProvider } from '../demo';
import { ToastHost } from '../../shared/toasts';
import type { Navigation } from '../../shared/navigation';
import RosterScreen from './RosterScreen';

class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

export const rosterNav = { state: { pickerScope: 'students' }, selectStudent: vi.fn(), setPickerScope: vi.fn() } as unknown as Navigation;

export function renderRoster() {
  globalThis.ResizeObserver ??= NoResizeObserver as never;
  return render(
    <ToastHost>
      <DemoModeProvider storageReady>
        <RosterScreen nav={rosterNav} openSettings={() => {}} />
      </DemoModeProvider>
    </ToastHost>,
  );
}

export const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
