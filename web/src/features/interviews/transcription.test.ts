// Interview audio from the page: the command wrappers through the desktop
// shell, the checks of the transcription events, the run that waits for the
// first of them, and what a transcript becomes in the interview record.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installFakeShell, removeFakeShell, type FakeShell } from '../../ipc/testing/fakeShell';
import { interviewTranscriptOf } from './transcriptResult';
import type { TranscriptionResult } from './transcriptionCommands';

vi.mock('../../shared/telemetry/crashReporting', () => ({ reportError: vi.fn() }));

afterEach(() => removeFakeShell());

async function load() {
  vi.resetModules();
  const commands = await import('./transcriptionCommands');
  const runner = await import('./transcriptionRunner');
  return { ...commands, ...runner };
}

const models = '/home/ada/.local/share/com.corvane.app/corvane-data/audio-models';
const args = { audioPath: '/data/interviews/interview_a.wav', modelDir: models, sortformerPath: null };
const transcript: TranscriptionResult = {
  segments: [{ speaker_id: 0, label: 'Speaker 1', text: 'hello', start_sec: 0, end_sec: 1.5 }],
  talk_time: [{ speaker_id: 0, label: 'Speaker 1', total_seconds: 1.5, percentage: 100 }],
  full_transcript: 'hello',
  total_duration_sec: 2,
};

// Waits until the run has subscribed to both events, as the shell would let it.
async function subscribed(shell: FakeShell) {
  await vi.waitFor(() => {
    expect(shell.listeners.get('audio-sidecar://complete')?.size).toBe(1);
    expect(shell.listeners.get('audio-sidecar://error')?.size).toBe(1);
  });
}

describe('the command wrappers', () => {
  test('send the arguments under the names the native side reads', async () => {
    const shell = installFakeShell((command) => (command === 'convert_interview_audio' ? '/data/interviews/interview_a.wav' : null));
    const { convertInterviewAudio, transcribeAudio, cancelTranscription } = await load();
    await expect(convertInterviewAudio('/home/ada/talk.m4a', 'a', '/data')).resolves.toBe('/data/interviews/interview_a.wav');
    await transcribeAudio(args);
    await cancelTranscription();
    expect(shell.calls.map(({ command, args }) => [command, args])).toEqual([
      ['convert_interview_audio', { srcPath: '/home/ada/talk.m4a', interviewId: 'a', appDataDir: '/data' }],
      ['transcribe_audio', args],
      ['cancel_transcription', {}],
    ]);
  });

  test.each(['convertInterviewAudio', 'transcribeAudio', 'cancelTranscription'] as const)(
    '%s outside the desktop application fails at once, saying where it works',
    async (name) => {
      const wrappers = await load();
      const call = () =>
        name === 'convertInterviewAudio'
          ? wrappers.convertInterviewAudio('/a.m4a', 'a', '/data')
          : name === 'transcribeAudio'
            ? wrappers.transcribeAudio(args)
            : wrappers.cancelTranscription();
      await expect(call()).rejects.toThrow('only be converted and transcribed in the Corvane desktop application');
    },
  );

  test.each([
    [{ diarization_supported: true, sortformer: true }, models, `${models}/sortformer/diar_streaming_sortformer_4spk-v2.1.onnx`],
    [{ diarization_supported: true, sortformer: true }, `${models}/`, `${models}/sortformer/diar_streaming_sortformer_4spk-v2.1.onnx`],
    [{ diarization_supported: true, sortformer: false }, models, null],
    [{ diarization_supported: false, sortformer: true }, models, null],
  ])('the speaker-separation model for %o in %s is %s', async (status, folder, expected) => {
    const { sortformerPathFor } = await load();
    expect(sortformerPathFor(folder, status)).toBe(expected);
  });
});

describe('the event checks', () => {
  test.each([
    [{ chunks_done: 2, chunks_total: 5 }, { done: 2, total: 5 }],
    [{ chunks_done: '2', chunks_total: 5 }, null],
    [{ chunks_done: 2 }, null],
    [null, null],
  ])('progress %o is recorded as %o', async (payload, expected) => {
    const { readTranscriptionProgress } = await load();
    expect(readTranscriptionProgress(payload)).toEqual(expected);
  });

  test.each([
    ['a segment without a number speaker', { ...transcript, segments: [{ ...transcript.segments[0], speaker_id: '0' }] }],
    ['a segment with a null label', { ...transcript, segments: [{ ...transcript.segments[0], label: null }] }],
    ['a talk-time entry without its share', { ...transcript, talk_time: [{ speaker_id: 0, label: null, total_seconds: 1 }] }],
    ['no full transcript', { ...transcript, full_transcript: undefined }],
  ])('a complete payload with %s fails its check', async (_label, payload) => {
    const { checkCompletePayload } = await load();
    expect(checkCompletePayload(payload).ok).toBe(false);
  });

  test('a talk-time entry with a null label and empty lists pass', async () => {
    const { checkCompletePayload } = await load();
    const nullLabel = { ...transcript, talk_time: [{ ...transcript.talk_time[0], label: null }] };
    expect(checkCompletePayload(nullLabel)).toEqual({ ok: true, value: nullLabel });
    expect(checkCompletePayload({ ...transcript, segments: [], talk_time: [] }).ok).toBe(true);
  });
});

describe('a transcription run', () => {
  test('settles with the first complete payload and ignores what comes later', async () => {
    let finish: () => void = () => undefined;
    const shell = installFakeShell((command) =>
      command === 'transcribe_audio' ? new Promise<null>((resolve) => (finish = () => resolve(null))) : null,
    );
    const { runTranscription, shellTranscriptionBridge } = await load();
    const run = runTranscription(shellTranscriptionBridge(), args);
    await subscribed(shell);
    shell.emit('audio-sidecar://complete', transcript);
    shell.emit('audio-sidecar://error', { message: 'late' });
    finish();
    await expect(run).resolves.toEqual(transcript);
    // Both listeners are gone once it settled.
    expect(shell.listeners.get('audio-sidecar://complete')?.size).toBe(0);
    expect(shell.listeners.get('audio-sidecar://error')?.size).toBe(0);
  });

  test.each([
    ['a malformed complete payload', 'audio-sidecar://complete', { segments: 'none' }, /^malformed transcription payload: /],
    ['an error payload', 'audio-sidecar://error', { message: 'The speech model is not installed.' }, /^The speech model is not installed\.$/],
    ['an error payload of the wrong shape', 'audio-sidecar://error', { text: 'x' }, /^transcription failed$/],
  ])('fails on %s', async (_label, event, payload, expected) => {
    const shell = installFakeShell((command) => (command === 'transcribe_audio' ? new Promise(() => undefined) : null));
    const { runTranscription, shellTranscriptionBridge } = await load();
    const run = runTranscription(shellTranscriptionBridge(), args);
    await subscribed(shell);
    shell.emit(event, payload);
    await expect(run).rejects.toThrow(expected);
  });

  test('fails when the command ends without either event, or with its error', async () => {
    let failure: string | null = null;
    installFakeShell(() => {
      if (failure) throw new Error(failure);
      return null;
    });
    const { runTranscription, shellTranscriptionBridge } = await load();
    await expect(runTranscription(shellTranscriptionBridge(), args)).rejects.toThrow('transcription ended without a result');
    failure = 'transcription already running';
    await expect(runTranscription(shellTranscriptionBridge(), args)).rejects.toThrow('transcription already running');
  });

  test('a cancel asks the native side to stop and fails the run at once with an abort error', async () => {
    const shell = installFakeShell((command) => (command === 'transcribe_audio' ? new Promise(() => undefined) : null));
    const { runTranscription, shellTranscriptionBridge } = await load();
    const controller = new AbortController();
    const run = runTranscription(shellTranscriptionBridge(), args, controller.signal);
    await subscribed(shell);
    controller.abort();
    await expect(run).rejects.toMatchObject({ name: 'AbortError', message: 'aborted' });
    expect(shell.calls.map((c) => c.command)).toEqual(['transcribe_audio', 'cancel_transcription']);

    // Already cancelled on entry: nothing is started.
    const before = shell.calls.length;
    await expect(runTranscription(shellTranscriptionBridge(), args, controller.signal)).rejects.toMatchObject({ name: 'AbortError' });
    expect(shell.calls.slice(before).map((c) => c.command)).toEqual(['cancel_transcription']);
  });
});

describe('what a transcript becomes in the interview record', () => {
  const segment = (label: string, start: number, end: number) => ({ speaker_id: 0, label, text: `${label} words`, start_sec: start, end_sec: end });
  const talk = (label: string | null, seconds: number) => ({ speaker_id: 0, label, total_seconds: seconds, percentage: 0 });
  const result = (segments: TranscriptionResult['segments'], talk_time: TranscriptionResult['talk_time']) => ({
    segments,
    talk_time,
    full_transcript: 'ignored',
    total_duration_sec: 99,
  });

  test('empty lists give no segments, no roles and status transcribed', () => {
    expect(interviewTranscriptOf(result([], []))).toEqual({
      segments: [],
      speakerRoles: null,
      status: 'transcribed',
      requiresConfirmation: false,
      marginLine: '[interview] speaker-role margin: teacher=none share=n/a requiresConfirm=false',
    });
  });

  test('the two longest of three labelled speakers become teacher and interviewer, to be confirmed', () => {
    const converted = interviewTranscriptOf(
      result(
        [segment('A', 0, 3), segment('B', 3, 10), segment('', 10, 11), segment('C', 11, 12), segment('B', 13, 12)],
        [talk('A', 3), talk(null, 50), talk('B', 7), talk('C', 1)],
      ),
    );
    expect(converted.speakerRoles).toEqual({ teacher: 'B', interviewer: 'A' });
    expect(converted.status).toBe('roles-pending');
    expect(converted.requiresConfirmation).toBe(true);
    // An empty label is no speaker; a segment ending before its start counts nothing.
    expect(converted.segments[2]).toEqual({ speaker: null, startSec: 10, endSec: 11, text: ' words' });
    expect(converted.marginLine).toBe('[interview] speaker-role margin: teacher=B share=0.636 requiresConfirm=true');
  });

  test('one labelled speaker is the teacher, with nothing to confirm', () => {
    const converted = interviewTranscriptOf(result([segment('Speaker 1', 0, 2)], [talk('Speaker 1', 2)]));
    expect(converted.speakerRoles).toEqual({ teacher: 'Speaker 1', interviewer: null });
    expect(converted.status).toBe('transcribed');
    expect(converted.segments).toEqual([{ speaker: 'Speaker 1', startSec: 0, endSec: 2, text: 'Speaker 1 words' }]);
    expect(converted.marginLine).toBe('[interview] speaker-role margin: teacher=Speaker 1 share=1.000 requiresConfirm=false');
  });
});
