// "Needs attention" on the real ingest: bundles that the ingest could not take
// in are listed in the phone menu, exported into the chosen folder, discarded
// after asking (the phone told when the discard names a digest), and an
// orphaned one attached to a student is taken in as that student's session.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { enqueueBundleIngest, retainedBundles } from '../bundleIngest';
import { ingestQueueIdle } from '../bundleIngest/ingestQueue';
import { issueAndLand, withIngestHost, type IngestHost } from '../bundleIngest/testing';
import { sha256Hex } from '../sharing/sealed';
import { CompanionConnectedIndicator } from './CompanionConnectedIndicator';

const host = withIngestHost();
afterEach(cleanup);

// Commands a test answers itself; every other goes to the ingest's stand-in.
// The page binds its command call once, so the shell is wrapped once.
let replies: Record<string, (args: Record<string, unknown>) => unknown> = {};
beforeAll(() => {
  const h = host();
  const original = h.shell.invoke.bind(h.shell);
  h.shell.invoke = async (command, args, options) => {
    const reply = replies[command];
    if (!reply) return original(command, args, options);
    h.shell.calls.push({ command, args, options });
    return reply((args ?? {}) as Record<string, unknown>);
  };
});
beforeEach(() => {
  replies = { companion_status: () => null };
});
const answering = (_h: IngestHost, given: typeof replies) => Object.assign(replies, given);
const argsOf = (h: IngestHost, command: string) => h.shell.calls.filter((c) => c.command === command).map((c) => c.args);

/** An orphaned bundle (its checkout row is gone) and an unreadable one, as the ingest retains them. */
async function retainTwo(h: IngestHost) {
  await issueAndLand(h, { token: 'tok-orphan-0001', studentId: 'stu-1', label: 'Recess, Pushing', manifest: { kind: 'abc', behaviors: [{ id: 1, label: 'Pushing' }] }, commands: [] });
  // Its checkout record is gone (the in-memory database keeps it under this key).
  localStorage.removeItem('obs:checked-out-observations:tok-orphan-0001');
  h.inbox.set('tok-broken-0001', { manifest: { token: 'tok-broken-0001', members: [] }, manifestSha256: 'ef'.repeat(32), journal: '{not json\n', clips: {} });
  await act(async () => {
    void enqueueBundleIngest('tok-orphan-0001', 'live');
    void enqueueBundleIngest('tok-broken-0001', 'live');
    await ingestQueueIdle();
  });
}

const mount = () => render(<ToastHost><CompanionConnectedIndicator /></ToastHost>);
async function openMenu(name: string) {
  fireEvent.click(await screen.findByRole('button', { name }));
  return screen.findByRole('dialog', { name: 'Phone' });
}

/** Opens the attach dialog of the orphan, picks Ana Ruiz and presses Attach. */
async function attachToAna() {
  mount();
  const menu = await openMenu('2 observations need attention');
  fireEvent.click(within(menu).getByRole('button', { name: 'Attach to student…' }));
  const dialog = await screen.findByRole('dialog', { name: 'Attach “Recess, Pushing” to a student' });
  fireEvent.click(await within(dialog).findByRole('option', { name: 'Ana Ruiz' }));
  fireEvent.click(within(dialog).getByRole('button', { name: 'Attach' }));
  return dialog;
}

test('the retained bundles give the badge without a phone set up, and one is exported into the chosen folder', async () => {
  const h = host();
  answering(h, {
    companion_status: () => null,
    'plugin:dialog|open': () => '/home/me/Support',
    companion_export_retained_bundle: ({ destDir, token }) => `${String(destDir)}/observation-${String(token)}`,
  });
  await retainTwo(h);
  expect(retainedBundles().map((b) => b.classification).sort()).toEqual(['malformed', 'orphaned']);
  mount();
  const menu = await openMenu('2 observations need attention');
  const unreadable = within(menu).getByRole('listitem', { name: 'Unreadable observation' });
  within(menu).getByRole('listitem', { name: 'Recess, Pushing' });
  fireEvent.click(within(unreadable).getByRole('button', { name: 'Export for support…' }));
  await screen.findByText('Observation files exported to /home/me/Support/observation-tok-broken-0001');
  expect(argsOf(h, 'plugin:dialog|open')).toEqual([{ directory: true, multiple: false, title: 'Export observation files' }]);
  expect(argsOf(h, 'companion_export_retained_bundle')).toEqual([{ token: 'tok-broken-0001', destDir: '/home/me/Support' }]);
});

test('a failed export keeps the row and says to try again', async () => {
  const h = host();
  answering(h, {
    companion_status: () => null,
    'plugin:dialog|open': () => '/home/me/Support',
    companion_export_retained_bundle: () => {
      throw 'The folder is not one the folder chooser gave.';
    },
  });
  await retainTwo(h);
  mount();
  const menu = await openMenu('2 observations need attention');
  fireEvent.click(within(within(menu).getByRole('listitem', { name: 'Unreadable observation' })).getByRole('button', { name: 'Export for support…' }));
  await screen.findByText('Observation files couldn’t be exported. Try again.');
  expect(retainedBundles()).toHaveLength(2);
});

describe('discard', () => {
  test.each([
    { name: 'answers a digest: the phone is told', digest: 'ab'.repeat(32), acked: true },
    { name: 'answers null: removed without telling the phone', digest: null, acked: false },
  ])('a confirmed discard that $name', async ({ digest, acked }) => {
    const h = host();
    answering(h, { companion_status: () => null, companion_discard_retained_bundle: () => digest });
    await retainTwo(h);
    mount();
    const menu = await openMenu('2 observations need attention');
    fireEvent.click(within(within(menu).getByRole('listitem', { name: 'Unreadable observation' })).getByRole('button', { name: 'Discard…' }));
    const confirm = await screen.findByRole('alertdialog', { name: 'Discard this observation?' });
    fireEvent.click(within(confirm).getByRole('button', { name: 'Discard' }));
    await screen.findByRole('button', { name: '1 observation needs attention' });
    expect(retainedBundles().map((b) => b.token)).toEqual(['tok-orphan-0001']);
    expect(argsOf(h, 'companion_ack_bundle')).toEqual(acked ? [{ token: 'tok-broken-0001', manifestSha256: digest }] : []);
  });

  test('a failed discard keeps the row and says to try again; confirming for a row that has gone does nothing', async () => {
    const h = host();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    answering(h, {
      companion_status: () => null,
      companion_discard_retained_bundle: () => {
        if (fail) throw 'the inbox is locked';
        return null;
      },
    });
    await retainTwo(h);
    mount();
    let menu = await openMenu('2 observations need attention');
    fireEvent.click(within(within(menu).getByRole('listitem', { name: 'Unreadable observation' })).getByRole('button', { name: 'Discard…' }));
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Discard' }));
    await screen.findByText('This observation couldn’t be discarded. Try again.');
    expect(retainedBundles()).toHaveLength(2);
    fail = false;
    menu = await openMenu('2 observations need attention');
    fireEvent.click(within(within(menu).getByRole('listitem', { name: 'Unreadable observation' })).getByRole('button', { name: 'Discard…' }));
    const confirm = await screen.findByRole('alertdialog');
    const { dropRetainedBundle } = await import('../bundleIngest');
    act(() => dropRetainedBundle('tok-broken-0001'));
    const before = argsOf(h, 'companion_discard_retained_bundle').length;
    fireEvent.click(within(confirm).getByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull());
    expect(argsOf(h, 'companion_discard_retained_bundle')).toHaveLength(before);
  });
});

test('an orphaned bundle attached to a student gets a checkout record with the issued digest and is taken in as that student’s session', async () => {
  const h = host();
  answering(h, { companion_status: () => null });
  await retainTwo(h);
  const header = JSON.parse(h.inbox.get('tok-orphan-0001')!.journal.split('\n')[0]);
  await attachToAna();
  await waitFor(() => expect(screen.queryByRole('dialog', { name: /Attach/ })).toBeNull());
  await act(() => ingestQueueIdle());
  expect(retainedBundles().map((b) => b.token)).toEqual(['tok-broken-0001']);
  const row = (await handleInMemoryCommand('get_checked_out_observation', { token: 'tok-orphan-0001', isDemo: false })) as Record<string, unknown>;
  const issued = await sha256Hex(atob(header.packet_raw));
  expect(row).toMatchObject({ studentId: 'stu-1', status: 'returned', label: 'Recess, Pushing', issuedPacketSha: issued });
  const sessions = (await handleInMemoryCommand('list_sessions_for_student', { studentId: 'stu-1', isDemo: false })) as Record<string, unknown>[];
  expect(sessions.map((s) => s.source)).toEqual(['companion-untethered']);
});

test('an attach whose journal names another token is refused with the reason and creates no checkout record', async () => {
  const h = host();
  answering(h, { companion_status: () => null });
  await retainTwo(h);
  // The packet in the journal header was issued for another observation.
  const landed = h.inbox.get('tok-orphan-0001')!;
  const [first, ...rest] = landed.journal.split('\n');
  const header = JSON.parse(first);
  const packet = JSON.parse(atob(header.packet_raw));
  header.packet_raw = btoa(JSON.stringify({ ...packet, token: 'tok-someone-else' }));
  h.inbox.set('tok-orphan-0001', { ...landed, journal: [JSON.stringify(header), ...rest].join('\n') });
  const dialog = await attachToAna();
  const failure = await within(dialog).findByRole('alert');
  expect(failure.textContent).toContain('This observation couldn’t be added to the student.');
  expect(failure.textContent).toContain('packet blob token does not match this bundle');
  expect(await handleInMemoryCommand('get_checked_out_observation', { token: 'tok-orphan-0001', isDemo: false })).toBeNull();
});
