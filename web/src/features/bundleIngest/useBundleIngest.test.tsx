// The ingest as the window runs it: the bundles already in the inbox are taken
// in at mount without a word, a bundle that lands is taken in with a toast
// whose View opens its student, and an envelope failure is said once.
import { beforeEach, expect, test } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { ToastHost } from '../../shared/toasts';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { ingestQueueIdle, retainedBundles } from './ingestQueue';
import { issueAndLand, withIngestHost, type IngestHost } from './testing';
import { useBundleIngest } from './useBundleIngest';

const manifest = { kind: 'interval', method: 'FREQUENCY', buttons: [{ id: 1, label: 'Out of seat' }], total_duration_s: 300, interval_s: 15 };
let host: IngestHost;

function Ingest({ onOpenStudent }: { onOpenStudent: (id: string) => void }) {
  useBundleIngest(onOpenStudent);
  return null;
}

const currentHost = withIngestHost();
beforeEach(() => {
  cleanup();
  host = currentHost();
});

const sessionCount = async () => ((await handleInMemoryCommand('list_sessions', { isDemo: false })) as unknown[]).length;

test('a sweep at mount, then a landing with its toast and View', async () => {
  await issueAndLand(host, { token: 'tok-sweep-01', studentId: 'stu-1', manifest, commands: [{ cmd: 'mark', target: 1 }] });
  const opened: string[] = [];
  render(
    <ToastHost>
      <Ingest onOpenStudent={(id) => opened.push(id)} />
    </ToastHost>,
  );
  await waitFor(() => expect(host.inbox.size).toBe(0));
  await ingestQueueIdle();
  expect(await sessionCount()).toBe(1);
  expect(document.querySelector('.cv-toasts li')).toBeNull();

  await issueAndLand(host, { token: 'tok-live-002', studentId: 'stu-1', manifest, label: 'Reading', commands: [{ cmd: 'mark', target: 1 }, { cmd: 'mark', target: 1 }] });
  await waitFor(() => expect(host.shell.listeners.get('companion:bundle_landed')?.size).toBe(1));
  host.shell.emit('companion:bundle_landed', { token: 'tok-live-002' });
  const toast = () => document.querySelector('.cv-toasts li');
  await waitFor(() => expect(toast()?.firstChild?.textContent).toBe('Observation returned for Ana Ruiz. Reading'));
  fireEvent.click(screen.getByRole('button', { name: 'View' }));
  expect(toast()).toBeNull();
  expect(opened).toEqual(['stu-1']);
  expect(await sessionCount()).toBe(2);
});

test('an envelope failure is said once per token and kept nowhere', async () => {
  render(
    <ToastHost>
      <Ingest onOpenStudent={() => {}} />
    </ToastHost>,
  );
  await waitFor(() => expect(host.shell.listeners.get('companion:bundle-envelope-invalid')?.size).toBe(1));
  host.shell.emit('companion:bundle-envelope-invalid', { token: 'tok-forged-1' });
  host.shell.emit('companion:bundle-envelope-invalid', { token: 'tok-forged-1' });
  const text = "A returned observation came from a phone that isn't paired to this computer. Pair the phone again and it will send the observation back.";
  expect(await screen.findByText(text)).toBeTruthy();
  expect(screen.getAllByText(text)).toHaveLength(1);
  expect(retainedBundles()).toEqual([]);
});
