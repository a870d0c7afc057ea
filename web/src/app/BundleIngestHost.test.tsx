// View on a returned observation while a recording runs: the student opens
// only when the practitioner agrees to lose the recording.
import { beforeEach, expect, test } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { issueAndLand, withIngestHost, type IngestHost } from '../features/bundleIngest/testing';
import BundleIngestHost, { RECORDING_IN_PROGRESS_TEXT, RECORDING_IN_PROGRESS_TITLE } from './BundleIngestHost';
import { ObservationActivityProvider, useMarkObservationActive } from '../shared/observationActivity';
import { ToastHost } from '../shared/toasts';

let host: IngestHost;
const manifest = { kind: 'timed', method: 'DURATION', buttons: [{ id: 1, label: 'Crying' }] };

function Recording() {
  useMarkObservationActive(true);
  return null;
}

const currentHost = withIngestHost();
beforeEach(() => {
  cleanup();
  host = currentHost();
});

test.each([
  ['declined', false, []],
  ['agreed', true, ['stu-1']],
])('while recording, View asks first; %s', async (_name, answer, expected) => {
  const opened: string[] = [];
  host.askAnswer = answer;
  render(
    <ObservationActivityProvider>
      <ToastHost>
        <Recording />
        <BundleIngestHost selectStudent={(student) => opened.push(String(student.id))} />
      </ToastHost>
    </ObservationActivityProvider>,
  );
  await issueAndLand(host, { token: 'tok-host-001', studentId: 'stu-1', manifest, commands: [{ cmd: 'timed_toggle', target: 1 }] });
  await waitFor(() => expect(host.shell.listeners.get('companion:bundle_landed')?.size).toBe(1));
  host.shell.calls.length = 0;
  host.shell.emit('companion:bundle_landed', { token: 'tok-host-001' });
  fireEvent.click(await screen.findByRole('button', { name: 'View' }));
  await waitFor(() => expect(host.shell.calls.some((c) => c.command === 'plugin:dialog|ask')).toBe(true));
  const ask = host.shell.calls.find((c) => c.command === 'plugin:dialog|ask');
  expect(ask?.args).toEqual({ title: RECORDING_IN_PROGRESS_TITLE, message: RECORDING_IN_PROGRESS_TEXT, kind: 'warning' });
  if (answer) await waitFor(() => expect(opened).toEqual(expected));
  else {
    // Let the declined answer run its course: no student is read or opened.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const afterAsk = host.shell.calls.slice(host.shell.calls.findIndex((c) => c.command === 'plugin:dialog|ask') + 1);
    expect(afterAsk.map((c) => c.command)).toEqual([]);
    expect(opened).toEqual(expected);
  }
});
