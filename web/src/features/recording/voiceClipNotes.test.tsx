// The phone's voice notes on the recording screens, against a stand-in shell:
// the phone announces a clip, the bridge hands over its audio, the audio
// engine's transcript becomes one note at the press, and the phone is told
// each step over the live session's channel.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, resetFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { markCompanionConfigured, VOICE_CLIP_STATUSES } from '../companion';
import { voiceClipClaims } from '../dictation';
import { audioModelsStatus } from '../speechModels/testing/statusFixture';
import AbcRecordingScreen from './AbcRecordingScreen';
import FrequencyRecordingScreen from './FrequencyRecordingScreen';
import IntervalRecordingScreen from './IntervalRecordingScreen';
import NarrativeRecordingScreen from './NarrativeRecordingScreen';
import type { FinishedRecording, RecordingScreenProps, SessionConfig } from '../../domain/recording/recordingScreen';

const T0 = Date.UTC(2026, 11, 19, 9);
let shell: FakeShell;
let replies: Record<string, (args: unknown) => unknown>;

beforeAll(() => {
  shell = installFakeShell((command, args) => replies[command]?.(args) ?? null);
});
beforeEach(() => {
  vi.useFakeTimers({ now: T0, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  localStorage.clear();
  markCompanionConfigured();
  resetFakeShell(shell);
  replies = {
    'plugin:path|resolve_directory': () => '/home/ada/.local/share/com.corvane.app',
    check_audio_models: () => audioModelsStatus({ voice_ready: true, voice_engine: 'whisper' }),
    preload_voice_model: () => 1,
    process_voice_clip: (args) => `heard clip ${(args as { clipId: number }).clipId}`,
  };
});
afterEach(() => {
  // Whatever a screen told the phone of a clip is a status the bridge reads.
  for (const [, status] of voiceStatuses()) expect(VOICE_CLIP_STATUSES).toContain(status);
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Lets every answer already given by the stand-in reach the page. */
const settle = () =>
  act(async () => {
    for (let i = 0; i < 200; i++) await Promise.resolve();
  });
const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const phone = (cmd: Record<string, unknown>) => act(() => shell.emit('companion:cmd', { v: 2, ...cmd }));
const audio = (clipId: number) => act(() => shell.emit('companion:l2cap_audio', { clip_id: clipId, data: 'AAAA', gatt_ms: 9 }));
const calls = (command: string) => shell.calls.filter((c) => c.command === command);
const voiceStatuses = () =>
  calls('companion_update_state')
    .map((c) => (c.args as { body: Record<string, unknown> }).body)
    .filter((b) => b.state === 'voice_status')
    .map((b) => [b.clip_id, b.status]);

const behaviors = [{ name: 'Calling out' }];
const base = { studentName: 'Robin Example', studentId: 's1', behaviors, totalMin: 5, intervalSec: null, totalIntervals: null };
const opener = (Shown: (props: RecordingScreenProps) => React.JSX.Element, config: Partial<SessionConfig>) => (done: (r: FinishedRecording) => void) =>
  render(<Shown config={{ ...base, ...config } as SessionConfig} initialState={null} onRunFinished={done} onDiscard={() => {}} onOpenSettings={() => {}} />);
const logNotes = (r: FinishedRecording) => r.logEntries ?? [];
const screens = [
  { name: 'anecdotal', open: opener(NarrativeRecordingScreen, { method: 'ANECDOTAL', behaviors: [] }), notes: (r: FinishedRecording) => r.narrativeEntries ?? [], role: 'primary', interval: null },
  { name: 'frequency', open: opener(FrequencyRecordingScreen, { method: 'FREQUENCY' }), notes: logNotes, role: 'note', interval: null },
  // The interval the observer was in when the phone announced the clip.
  { name: 'partial-interval', open: opener(IntervalRecordingScreen, { method: 'PARTIAL_INTERVAL', intervalSec: 15 }), notes: logNotes, role: 'note', interval: 4 },
  { name: 'ABC', open: opener(AbcRecordingScreen, { method: 'ABC', totalMin: null }), notes: logNotes, role: 'note', interval: null },
];

/** A screen started from the phone and run for 65 seconds. */
async function running(open: (done: (r: FinishedRecording) => void) => unknown) {
  const done = vi.fn<(r: FinishedRecording) => void>();
  open(done);
  await settle();
  phone({ seq: 1, cmd: 'resume', ts_ms: T0 });
  await advance(65_000);
  return done;
}

describe('voice notes from the phone on the recording screens', () => {
  test.each(screens)('$name: a transcribed clip becomes one note at the moment it was pressed', async ({ open, notes, role, interval }) => {
    const done = await running(open);
    // The voice model was loaded when the screen came up.
    expect(calls('preload_voice_model').map((c) => c.args)).toEqual([
      { modelDir: '/home/ada/.local/share/com.corvane.app/corvane-data/audio-models/whisper' },
    ]);
    phone({ seq: 2, cmd: 'voice_clip_start', clip_id: '7', press_ts_ms: T0 + 40_000 });
    phone({ seq: 3, cmd: 'voice_clip_sent', clip_id: '7', byte_count: 3 });
    await advance(2_000);
    audio(7);
    await settle();
    expect(calls('process_voice_clip')).toHaveLength(1);
    expect(voiceStatuses()).toEqual([['7', 'receiving'], ['7', 'transcribing'], ['7', 'entry_added']]);
    // The watchdog of the sent clip does not fire once its audio came.
    await advance(6_000);
    expect(voiceStatuses()).toHaveLength(3);

    phone({ seq: 4, cmd: 'end' });
    await settle();
    expect(done).toHaveBeenCalledTimes(1);
    expect(notes(done.mock.calls[0][0])).toEqual([
      expect.objectContaining({ text: 'heard clip 7', elapsed: 40, interval, timestamp: T0 + 40_000, role, _source: 'voice_companion', _clipId: '7' }),
    ]);
  });

  test('a clip delivered twice is transcribed once: the second copy hears "transcribing" while the first runs, "entry_added" after', async () => {
    let answer: (text: string) => void = () => {};
    replies.process_voice_clip = () => new Promise<string>((resolve) => (answer = resolve));
    const done = await running(screens[0].open);
    phone({ seq: 2, cmd: 'voice_clip_start', clip_id: '12', press_ts_ms: T0 + 10_000 });
    audio(12);
    await settle();
    audio(12);
    await settle();
    answer('one note');
    await settle();
    audio(12);
    await settle();
    expect(calls('process_voice_clip')).toHaveLength(1);
    expect(voiceStatuses()).toEqual([['12', 'receiving'], ['12', 'transcribing'], ['12', 'transcribing'], ['12', 'entry_added'], ['12', 'entry_added']]);
    phone({ seq: 3, cmd: 'end' });
    await settle();
    expect(done.mock.calls[0][0].narrativeEntries).toEqual([expect.objectContaining({ text: 'one note', elapsed: 10, _clipId: '12' })]);
  });

  test('a clip delivered again to the screen mounted anew for the same session is not transcribed twice', async () => {
    // The run as a crash slot kept it, saved before the clip's note was.
    const slot = { sessionToken: 'k3v9q2xz', startTime: T0, timestamp: T0, elapsed: 0 };
    const mount = (done: (r: FinishedRecording) => void) =>
      render(<NarrativeRecordingScreen config={{ ...base, method: 'ANECDOTAL', behaviors: [] } as SessionConfig} initialState={slot} onRunFinished={done} onDiscard={() => {}} onOpenSettings={() => {}} />);
    const first = vi.fn<(r: FinishedRecording) => void>();
    const shown = mount(first);
    await settle();
    phone({ seq: 1, cmd: 'resume', ts_ms: T0 });
    phone({ seq: 2, cmd: 'voice_clip_start', clip_id: '21', press_ts_ms: T0 });
    audio(21);
    await settle();
    expect(voiceStatuses()).toEqual([['21', 'receiving'], ['21', 'transcribing'], ['21', 'entry_added']]);
    shown.unmount();

    const again = vi.fn<(r: FinishedRecording) => void>();
    mount(again);
    await settle();
    audio(21);
    await settle();
    expect(calls('process_voice_clip')).toHaveLength(1);
    expect(voiceStatuses().at(-1)).toEqual(['21', 'entry_added']);
    phone({ seq: 3, cmd: 'end' });
    await settle();
    expect(again).toHaveBeenCalledTimes(1);
    expect(again.mock.calls[0][0].narrativeEntries).toEqual([]);
    expect(first).not.toHaveBeenCalled();
    // A finished session's clips are forgotten.
    expect(voiceClipClaims.has('k3v9q2xz')).toBe(false);
  });

  test('without a voice model the phone is told so, nothing is transcribed and no model is loaded', async () => {
    replies.check_audio_models = () => audioModelsStatus({ voice_ready: false, voice_engine: null });
    const done = await running(screens[1].open);
    phone({ seq: 2, cmd: 'voice_clip_start', clip_id: '3' });
    audio(3);
    await settle();
    expect(voiceStatuses()).toEqual([['3', 'receiving'], ['3', 'voice_model_unavailable']]);
    expect(calls('process_voice_clip')).toEqual([]);
    expect(calls('preload_voice_model')).toEqual([]);
    phone({ seq: 3, cmd: 'end' });
    await settle();
    expect(done.mock.calls[0][0].logEntries).toEqual([]);
  });

  test('a clip announced as sent whose audio never comes is reported "send_failed" after 5 seconds', async () => {
    await running(screens[0].open);
    phone({ seq: 2, cmd: 'voice_clip_start', clip_id: '5' });
    phone({ seq: 3, cmd: 'voice_clip_sent', clip_id: '5' });
    await advance(4_900);
    expect(voiceStatuses()).toEqual([['5', 'receiving']]);
    await advance(200);
    await settle();
    expect(voiceStatuses()).toEqual([['5', 'receiving'], ['5', 'send_failed']]);
  });
});
