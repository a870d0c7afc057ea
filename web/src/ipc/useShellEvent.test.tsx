import { act, render } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import type { ShellEvent } from './shell';
import { installFakeShell, removeFakeShell } from './testing/fakeShell';
import { useShellEvent } from './useShellEvent';

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

function Listener({ event, onEvent }: { event: string; onEvent: (e: ShellEvent) => void }) {
  useShellEvent(event, onEvent);
  return null;
}

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

const subscribed = (shell: ReturnType<typeof installFakeShell>, event: string) => shell.listeners.get(event)?.size ?? 0;

test('a component that unmounts before its subscription completes leaves none behind', async () => {
  const gate = deferred();
  const shell = installFakeShell(undefined, () => gate.promise);
  const handler = vi.fn();
  const view = render(<Listener event="db-restored" onEvent={handler} />);
  view.unmount();

  await act(async () => gate.resolve());
  expect(subscribed(shell, 'db-restored')).toBe(0);
  shell.emit('db-restored', null);
  expect(handler).not.toHaveBeenCalled();
});

test('delivers events to the latest handler and unsubscribes on unmount', async () => {
  const shell = installFakeShell();
  const first = vi.fn();
  const second = vi.fn();
  const view = render(<Listener event="llm-token" onEvent={first} />);
  await act(async () => {});
  expect(subscribed(shell, 'llm-token')).toBe(1);

  view.rerender(<Listener event="llm-token" onEvent={second} />);
  expect(subscribed(shell, 'llm-token')).toBe(1);
  shell.emit('llm-token', { request_id: 'r1', token: 'a' });
  expect(first).not.toHaveBeenCalled();
  expect(second).toHaveBeenCalledWith(expect.objectContaining({ event: 'llm-token', payload: { request_id: 'r1', token: 'a' } }));

  view.unmount();
  expect(subscribed(shell, 'llm-token')).toBe(0);
});

test('a new event name moves the subscription', async () => {
  const shell = installFakeShell();
  const view = render(<Listener event="a-event" onEvent={() => {}} />);
  await act(async () => {});
  view.rerender(<Listener event="b-event" onEvent={() => {}} />);
  await act(async () => {});
  expect([subscribed(shell, 'a-event'), subscribed(shell, 'b-event')]).toEqual([0, 1]);
});

test('a failed subscription is logged with the event name and nothing else happens', async () => {
  const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  installFakeShell(undefined, () => Promise.reject(new Error('no bus')));
  const view = render(<Listener event="menu://zoom" onEvent={() => {}} />);
  await act(async () => {});
  expect(consoleError).toHaveBeenCalledWith('[ipc] failed to listen for "menu://zoom":', expect.any(Error));
  view.unmount();
});

test('outside the shell nothing is subscribed and nothing fails', () => {
  const consoleError = vi.spyOn(console, 'error');
  const view = render(<Listener event="db-restored" onEvent={() => {}} />);
  view.unmount();
  expect(consoleError).not.toHaveBeenCalled();
});
