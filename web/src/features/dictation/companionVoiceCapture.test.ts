// The phone's clips on the page's real services, against a stand-in shell:
// the bridge's audio event becomes one process_voice_clip call with the
// clip's request, and its transcript a voice note at the press.
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { audioModelsStatus } from '../speechModels/testing/statusFixture';
import { startCompanionVoiceCapture, type CompanionVoiceCapture } from './companionVoiceCapture';
import type { ClipStatus, VoiceNote } from './voiceClips';

let shell: FakeShell;
let replies: Record<string, (args: unknown) => unknown>;
const settled = async () => {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
};

beforeAll(() => {
  shell = installFakeShell((command, args) => replies[command]?.(args) ?? null);
});

let capture: CompanionVoiceCapture | null = null;
let sent: [number, ClipStatus][];
let entries: VoiceNote[];
let finished: boolean;

beforeEach(() => {
  shell.calls.length = 0;
  shell.listeners.clear();
  sent = [];
  entries = [];
  finished = false;
  replies = {
    'plugin:path|resolve_directory': () => '/home/ada/.local/share/com.corvane.app',
    check_audio_models: () => audioModelsStatus({ voice_ready: true, voice_engine: 'whisper' }),
    process_voice_clip: (args) => `heard clip ${(args as { clipId: number }).clipId}`,
  };
});
afterEach(() => {
  capture?.finish();
  capture = null;
  vi.restoreAllMocks();
});

function start() {
  capture = startCompanionVoiceCapture({
    sessionToken: 'capture-test',
    sendStatus: (id, status) => sent.push([id, status]),
    sessionPoint: () => ({ elapsedMs: 42_000, interval: 4 }),
    sessionFinished: () => finished,
    addEntry: (note) => entries.push(note),
    logTag: 'RecordingScreen',
  });
  return capture;
}

/** A run that heard the phone press clip `id` and then got its audio. */
async function runWithClip(id: number) {
  const voice = start();
  await settled();
  voice.clipStarted({ clip_id: id });
  shell.emit('companion:l2cap_audio', { clip_id: id, data: 'AAAA' });
  await settled();
  return voice;
}

describe('the phone’s voice notes on the page', () => {
  test('a clip from the bridge is transcribed by the audio engine once and becomes a note at its press', async () => {
    const voice = start();
    await settled();
    voice.clipStarted({ clip_id: '+41', press_ts_ms: 1_700_000_000_000 });
    voice.clipSent({ clip_id: '41', byte_count: 1234 });
    shell.emit('companion:l2cap_audio', { clip_id: 41, data: 'AAAA', gatt_ms: 12 });
    await settled();
    const clipCalls = shell.calls.filter((c) => c.command === 'process_voice_clip');
    expect(clipCalls.map((c) => c.args)).toEqual([
      { clipId: 41, data: 'AAAA', modelDir: '/home/ada/.local/share/com.corvane.app/corvane-data/audio-models/whisper', gattMs: 12, byteCount: 1234 },
    ]);
    expect(entries).toEqual([
      { text: 'heard clip 41', elapsedMs: 42_000, interval: 4, timestamp: 1_700_000_000_000, source: 'voice_companion', clipId: 41 },
    ]);
    expect(sent).toEqual([
      [41, 'receiving'],
      [41, 'transcribing'],
      [41, 'entry_added'],
    ]);
    // Delivered again, the clip is not transcribed twice.
    shell.emit('companion:l2cap_audio', { clip_id: 41, data: 'AAAA' });
    await settled();
    expect(shell.calls.filter((c) => c.command === 'process_voice_clip')).toHaveLength(1);
    expect(sent.at(-1)).toEqual([41, 'entry_added']);
  });

  test.each([
    ['a clip id beyond 32 bits', { clip_id: 2 ** 32, data: 'AAAA' }],
    ['no audio', { clip_id: 3, data: '' }],
    ['audio that is no text', { clip_id: 3, data: 7 }],
  ])('%s is dropped as schema drift and nothing is transcribed', async (_name, payload) => {
    const drift = vi.spyOn(console, 'error').mockImplementation(() => {});
    const voice = start();
    await settled();
    voice.clipStarted({ clip_id: 3 });
    shell.emit('companion:l2cap_audio', payload);
    await settled();
    expect(drift).toHaveBeenCalledWith('[ipc] schema drift on "companion:l2cap_audio" event');
    expect(shell.calls.some((c) => c.command === 'process_voice_clip')).toBe(false);
    expect(sent).toEqual([[3, 'receiving']]);
  });

  test('without the voice model the phone is told so, and a failed transcription is reported with the screen’s tag', async () => {
    replies.check_audio_models = () => audioModelsStatus({ voice_ready: false });
    await runWithClip(5);
    expect(sent.at(-1)).toEqual([5, 'voice_model_unavailable']);
    expect(shell.calls.some((c) => c.command === 'process_voice_clip')).toBe(false);

    replies.check_audio_models = () => audioModelsStatus({ voice_ready: true });
    replies.process_voice_clip = () => Promise.reject(new Error('voice clip is not AAC audio (neither ADTS nor an MP4 container)'));
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => {});
    shell.emit('companion:l2cap_audio', { clip_id: 5, data: 'AAAA' });
    await settled();
    expect(sent.at(-1)).toEqual([5, 'transcribe_failed']);
    expect(warned).toHaveBeenCalledWith('[RecordingScreen] voice clip processing failed:', expect.any(Error));
    expect(entries).toEqual([]);
  });

  test('stopped while a clip is transcribed, the run gets no note and no longer hears the bridge', async () => {
    let answer!: (text: string) => void;
    replies.process_voice_clip = () => new Promise<string>((resolve) => (answer = resolve));
    const voice = await runWithClip(9);
    expect(sent.at(-1)).toEqual([9, 'transcribing']);
    voice.stop();
    capture = null;
    answer('too late');
    await settled();
    expect(entries).toEqual([]);
    expect(sent.at(-1)).toEqual([9, 'transcribing']);
    expect(shell.listeners.get('companion:l2cap_audio')?.size ?? 0).toBe(0);
  });
});
