// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { clipKey, createVoiceClipTracker, type ClipStatus, type VoiceClipDeps, type VoiceNote } from './voiceClips';

let sessions = 0;

function harness(options: { ready?: boolean | null; transcribe?: (clipId: number) => Promise<string> } = {}) {
  let now = 1_000_000;
  let timers: { at: number; run: () => void }[] = [];
  const sent: [number, ClipStatus][] = [];
  const entries: VoiceNote[] = [];
  const asked: { clipId: number; byteCount: number | null }[] = [];
  let finished = false;
  const deps: VoiceClipDeps = {
    sessionToken: `session-${++sessions}`,
    sendStatus: (id, status) => sent.push([id, status]),
    sessionPoint: (at) => ({ elapsedMs: (at ?? now) - 1_000_000 + 5_000, interval: 2 }),
    now: () => now,
    sessionFinished: () => finished,
    voiceReady: async () => (options.ready === undefined ? true : options.ready),
    modelDir: async () => '/data/corvane-data/audio-models/whisper',
    transcribe: async (request) => {
      asked.push({ clipId: request.clipId, byteCount: request.byteCount });
      return options.transcribe ? options.transcribe(request.clipId) : `note ${request.clipId}`;
    },
    addEntry: (note) => entries.push(note),
    timers: {
      set(run, ms) {
        const timer = { at: now + ms, run };
        timers.push(timer);
        return () => {
          timers = timers.filter((t) => t !== timer);
        };
      },
    },
    log: () => {},
  };
  const advance = (ms: number) => {
    now += ms;
    for (const due of timers.filter((t) => t.at <= now)) {
      timers = timers.filter((t) => t !== due);
      due.run();
    }
  };
  return { tracker: createVoiceClipTracker(deps), sent, entries, asked, advance, finish: () => (finished = true) };
}

describe('voice clips from the phone', () => {
  test.each([
    [7, 7],
    ['7', 7],
    ['07', 7],
    ['+17', 17],
    ['4294967295', 4294967295],
    ['4294967296', null],
    ['17a', null],
    ['+', null],
    ['-3', null],
    [-1, null],
    [2 ** 32, null],
    [1.5, null],
    ['x', null],
  ])('clip id %j is the key %j', (value, key) => expect(clipKey(value)).toBe(key));

  test('a clip becomes a voice note at the moment of its press, whichever form its id came in', async () => {
    const h = harness();
    h.tracker.clipStarted({ clip_id: '12', press_ts_ms: 1_002_000 });
    h.tracker.clipSent({ clip_id: '12', byte_count: 4321 });
    h.advance(3_000);
    await h.tracker.audioArrived({ clip_id: 12, data: 'AAAA', gatt_ms: 90 });
    expect(h.entries).toEqual([{ text: 'note 12', elapsedMs: 7_000, interval: 2, timestamp: 1_002_000, source: 'voice_companion', clipId: 12 }]);
    expect(h.asked).toEqual([{ clipId: 12, byteCount: 4321 }]);
    expect(h.sent).toEqual([
      [12, 'receiving'],
      [12, 'transcribing'],
      [12, 'entry_added'],
    ]);
    // The watchdog was cleared by the audio.
    h.advance(10_000);
    expect(h.sent.filter(([, s]) => s === 'send_failed')).toEqual([]);
    // The same clip again adds nothing.
    await h.tracker.audioArrived({ clip_id: 12, data: 'AAAA' });
    expect(h.entries).toHaveLength(1);
    expect(h.sent.at(-1)).toEqual([12, 'entry_added']);
  });

  test('audio that never comes after the send is reported as failed after five seconds', () => {
    const h = harness();
    h.tracker.clipStarted({ clip_id: 3 });
    h.tracker.clipSent({ clip_id: 3 });
    h.advance(4_999);
    expect(h.sent.at(-1)).toEqual([3, 'receiving']);
    h.advance(1);
    expect(h.sent.at(-1)).toEqual([3, 'send_failed']);
  });

  test.each<[string, Parameters<typeof harness>[0], ClipStatus]>([
    ['the voice model is missing', { ready: false }, 'voice_model_unavailable'],
    ['the transcription fails', { transcribe: () => Promise.reject(new Error('Blank audio — nothing to transcribe')) }, 'transcribe_failed'],
  ])('when %s the phone is told and no note is added', async (_name, options, status) => {
    const h = harness(options);
    h.tracker.clipStarted({ clip_id: 5 });
    await h.tracker.audioArrived({ clip_id: 5, data: 'AAAA' });
    expect(h.sent.at(-1)).toEqual([5, status]);
    expect(h.entries).toEqual([]);
  });

  test('a clip that takes longer than a minute fails, and sent again it is processed again', async () => {
    let calls = 0;
    const h = harness({ transcribe: () => (++calls === 1 ? new Promise<string>(() => {}) : Promise.resolve('second try')) });
    h.tracker.clipStarted({ clip_id: 8 });
    const first = h.tracker.audioArrived({ clip_id: 8, data: 'AAAA' });
    await Promise.resolve();
    await Promise.resolve();
    // While it runs, the same clip is only told it is being transcribed.
    await h.tracker.audioArrived({ clip_id: 8, data: 'AAAA' });
    expect(h.sent.at(-1)).toEqual([8, 'transcribing']);
    h.advance(60_000);
    await first;
    expect(h.sent.at(-1)).toEqual([8, 'transcribe_failed']);
    await h.tracker.audioArrived({ clip_id: 8, data: 'AAAA' });
    expect(h.entries.map((e) => e.text)).toEqual(['second try']);
  });

  test('a clip with no recorded press is refused', async () => {
    const h = harness();
    await h.tracker.audioArrived({ clip_id: 4, data: 'AAAA' });
    expect(h.sent.at(-1)).toEqual([4, 'transcribe_failed']);
    expect(h.entries).toEqual([]);
  });

  test('a reopened session knows its clips, and a finished one sends nothing to the engine', async () => {
    const h = harness();
    h.tracker.restore([{ clipId: 6 }, {}]);
    h.tracker.clipStarted({ clip_id: 6 });
    await h.tracker.audioArrived({ clip_id: 6, data: 'AAAA' });
    expect(h.sent.at(-1)).toEqual([6, 'entry_added']);
    expect(h.asked).toEqual([]);
    h.finish();
    await h.tracker.audioArrived({ clip_id: 9, data: 'AAAA' });
    expect(h.sent.at(-1)).toEqual([9, 'send_failed']);
  });
});
