// Inside the desktop shell the window's chrome follows the page's theme: the
// preference (not the resolved mode) goes to the shell once start-up has read
// it and again at every change, so that "system" hands the chrome back to the desktop.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { installFakeShell } from '../ipc/testing/fakeShell';
import { ThemeProvider, useTheme, WINDOW_THEME_COMMAND, type ThemeState } from '../shared/theme';

const shell = installFakeShell();
const reported = () => shell.calls.filter((c) => c.command === WINDOW_THEME_COMMAND).map((c) => c.args);

afterEach(() => {
  cleanup();
  shell.calls.length = 0;
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });

test('the stored preference once start-up has it, then every change the practitioner makes', async () => {
  let theme!: ReturnType<typeof useTheme>;
  function Probe() {
    theme = useTheme();
    return null;
  }
  const frame = (initial: ThemeState | null, settled: boolean) => (
    <ThemeProvider initial={initial} settled={settled}>
      <Probe />
    </ThemeProvider>
  );
  const view = render(frame(null, false));
  await settle();
  // Nothing before start-up has read the stored theme: the shell started the window in it.
  expect(reported()).toEqual([]);
  view.rerender(frame({ preference: 'dark', contrast: 'normal', colorTheme: 'corvane' }, false));
  await settle();
  expect(reported()).toEqual([{ theme: 'dark' }]);

  await act(async () => void (await theme.setPreference('system')));
  await settle();
  await act(async () => void (await theme.toggle()));
  await settle();
  // A contrast or colour change leaves the chrome alone.
  await act(async () => void (await theme.setContrast('high')));
  await settle();
  expect(reported()).toEqual([{ theme: 'dark' }, { theme: 'system' }, { theme: theme.preference }]);
  expect(theme.preference).toBe(theme.mode);
});
