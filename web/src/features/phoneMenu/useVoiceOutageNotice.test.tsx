// The window's voice-outage notice: one toast per outage of a connected
// phone, quiet while a recording screen holds its mark, given when the
// recording ends unless the voice came back, and never twice for one outage.
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { ToastHost } from '../../shared/toasts';
import { installFakeShell, resetFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import type { VoiceTransport } from '../companion/companionSchemas';
import { companionStatusReply } from '../companion/testing';
import { useRecordingActiveMark } from './recordingMark';
import { outageToAnnounce, useVoiceOutageNotice } from './useVoiceOutageNotice';

const NOTICE = 'Phone connected. Voice notes unavailable.';
const voice = (state: VoiceTransport['state'], outage_id: number, revision: number): VoiceTransport => ({ state, retrying: false, revision, outage_id });

describe('the rule', () => {
  test.each<[string, boolean, VoiceTransport | null, boolean, number, number | null]>([
    ['a new outage of a connected phone', true, voice('unavailable', 3, 1), false, 2, 3],
    ['the outage already announced', true, voice('unavailable', 3, 1), false, 3, null],
    ['while recording', true, voice('unavailable', 3, 1), true, 0, null],
    ['no phone connected', false, voice('unavailable', 3, 1), false, 0, null],
    ['no transport known yet', true, null, false, 0, null],
    ['a voice connection that is recovering', true, voice('recovering', 4, 1), false, 0, null],
  ])('%s', (_name, connected, transport, recording, last, expected) => {
    expect(outageToAnnounce(connected, transport, recording, last)).toBe(expected);
  });
});

let shell: FakeShell;
beforeAll(() => {
  shell = installFakeShell((command) => (command === 'companion_status' ? companionStatusReply({ connected: true, session_established: true }) : null));
});
beforeEach(() => resetFakeShell(shell));
afterEach(cleanup);

let setRecording: (on: boolean) => void = () => {};
function Window() {
  useVoiceOutageNotice();
  const [recording, set] = useState(false);
  setRecording = set;
  return recording ? <Recording /> : null;
}
function Recording() {
  useRecordingActiveMark(true);
  return <p>Recording</p>;
}
const emit = (payload: VoiceTransport) => act(() => shell.emit('companion:voice_transport', payload));
const noticeShown = () => screen.queryByText(NOTICE) !== null;

test('an outage during a recording waits for its end, is shown once, and one that recovered first is not shown', async () => {
  render(<ToastHost><Window /></ToastHost>);
  await waitFor(() => expect(shell.listeners.get('companion:voice_transport')?.size).toBe(1));
  await waitFor(() => expect(shell.listeners.get('companion:connected')?.size).toBe(1));
  act(() => shell.emit('companion:connected', { connected: true }));
  emit(voice('unavailable', 1, 1));
  await waitFor(() => expect(noticeShown()).toBe(true));
  // A recording starts: the notice goes, and a new outage waits.
  act(() => setRecording(true));
  await waitFor(() => expect(noticeShown()).toBe(false));
  emit(voice('unavailable', 2, 2));
  expect(noticeShown()).toBe(false);
  act(() => setRecording(false));
  await waitFor(() => expect(noticeShown()).toBe(true));
  // The same outage again, after another recording, is not announced twice.
  act(() => setRecording(true));
  await waitFor(() => expect(noticeShown()).toBe(false));
  act(() => setRecording(false));
  expect(noticeShown()).toBe(false);
  // An outage that recovered before the recording ended is not announced.
  act(() => setRecording(true));
  emit(voice('unavailable', 3, 3));
  emit(voice('ready', 3, 4));
  act(() => setRecording(false));
  expect(noticeShown()).toBe(false);
});
