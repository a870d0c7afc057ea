// The download bar and the notice of a download that ended while a screen hid the bar.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, expect, test } from 'vitest';
import { removeFakeShell } from '../../ipc/testing/fakeShell';
import { DownloadBar, finishedText, unfinishedText } from './DownloadBar';
import { DownloadProvider, useDownload, type DownloadState } from './downloadState';
import { installNativeStandIn, type NativeStandIn } from './testing/nativeStandIn';

let native: NativeStandIn;
beforeAll(() => (native = installNativeStandIn()));
afterAll(() => removeFakeShell());
beforeEach(() => native.reset([]));
afterEach(cleanup);

let downloads: DownloadState;
function Capture() {
  downloads = useDownload();
  return null;
}
const mount = (hidden: boolean) => (
  <DownloadProvider>
    <Capture />
    <DownloadBar hidden={hidden} />
  </DownloadProvider>
);

test.each([
  ['finished while hidden', true, 'complete', finishedText('Corvane Lookout')],
  ['failed while hidden', true, 'failed', unfinishedText('Corvane Lookout')],
  ['cancelled while hidden', true, 'cancelled', null],
  ['finished in sight', false, 'complete', null],
] as const)('a download %s is told once the bar shows: %s', (_case, hiddenAtEnd, outcome, told) => {
  const view = render(mount(false));
  let id = 0;
  act(() => void (id = downloads.startDownload('qwen3.5:4b', { displayName: 'Corvane Lookout' })));
  expect(screen.getByRole('status').textContent).toBe('Downloading Corvane Lookout: 0%');
  view.rerender(mount(hiddenAtEnd));
  act(() => downloads.endDownload(id, outcome));
  view.rerender(mount(false));
  expect(document.querySelector('.cv-download-notice span')?.textContent ?? null).toBe(told);
  expect(document.querySelector('.cv-download-bar')).toBeNull();
  if (told) {
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(document.querySelector('.cv-download-notice')).toBeNull();
  }
});

test('the texts are the product\'s', () => {
  expect(unfinishedText('Corvane Lookout')).toBe('Corvane Lookout didn’t finish downloading. Retry in Settings › AI Assistant to continue where it stopped.');
  expect(finishedText('Corvane Lookout')).toBe('Corvane Lookout has finished downloading.');
});
