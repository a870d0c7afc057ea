import { afterEach, describe, expect, test, vi } from 'vitest';
import { DictationController, type DictationDeps, type DictationPhase, type DictationRecording, type DictationReply, type Recorder, type RecorderStart } from './DictationController';
import { findDictationTarget } from './dictationTarget';

// A clock and timers the test moves by hand.
function manualTime() {
  let now = 0;
  let timers: { at: number; run: () => void; id: number }[] = [];
  let next = 0;
  return {
    now: () => now,
    timers: {
      set(run: () => void, ms: number) {
        const id = next++;
        timers.push({ at: now + ms, run, id });
        return () => {
          timers = timers.filter((t) => t.id !== id);
        };
      },
    },
    advance(ms: number) {
      now += ms;
      for (;;) {
        const due = timers.filter((t) => t.at <= now).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        due.run();
      }
    },
  };
}

class ScriptedRecorder implements Recorder {
  started = false;
  stopped = false;
  cancelled = false;
  constructor(private readonly outcome: RecorderStart, private readonly recording: DictationRecording | null) {}
  async start() {
    this.started = true;
    return this.outcome;
  }
  async stop() {
    this.stopped = true;
    return this.recording;
  }
  cancel() {
    this.cancelled = true;
  }
}

const RECORDING: DictationRecording = { wav: new Blob([new Uint8Array(44)], { type: 'audio/wav' }), durationMs: 1234.4, startDelayMs: 20.6, micOpenMs: 10.2 };

function setup(options: { reply?: DictationReply | Error; start?: RecorderStart; ready?: boolean | null; recording?: DictationRecording | null } = {}) {
  const input = document.createElement('input');
  document.body.appendChild(input);
  input.focus();
  const time = manualTime();
  const phases: DictationPhase[] = [];
  const recorders: ScriptedRecorder[] = [];
  const calls = { preload: 0, transcribe: [] as DictationRecording[], inserted: [] as string[] };
  const deps: DictationDeps = {
    keySpec: () => ({ kind: 'modifier', code: 'ControlRight' }),
    voiceModelReady: () => (options.ready === undefined ? true : options.ready),
    findTarget: () => findDictationTarget(),
    composing: () => false,
    createRecorder: () => {
      const recorder = new ScriptedRecorder(options.start ?? { kind: 'recording' }, options.recording === undefined ? RECORDING : options.recording);
      recorders.push(recorder);
      return recorder;
    },
    preload: () => {
      calls.preload += 1;
    },
    transcribe: async (recording) => {
      calls.transcribe.push(recording);
      const reply = options.reply ?? { kind: 'text', text: 'spoken words' };
      if (reply instanceof Error) throw reply;
      return reply;
    },
    clean: async (raw) => ({ text: raw, cleaned: false, notify: false }),
    insert: async (_pin, raw) => {
      calls.inserted.push(raw);
      return 'inserted';
    },
    caretRect: () => ({ left: 10, top: 10, height: 16 }),
    timers: time.timers,
    onPhase: (phase) => phases.push(phase),
  };
  const controller = new DictationController(deps);
  // A key event stamped with the time it happened, by default now on the test's clock.
  const key = (type: 'keydown' | 'keyup', code = 'ControlRight', extra: Partial<KeyboardEventInit> = {}, at = time.now()) => {
    const event = new KeyboardEvent(type, { code, ctrlKey: type === 'keydown' && code.startsWith('Control'), ...extra });
    Object.defineProperty(event, 'timeStamp', { value: at });
    return controller.handleKey(event);
  };
  const last = () => phases[phases.length - 1];
  const settled = () => vi.waitFor(() => expect(['idle', 'message']).toContain(controller.currentPhase().kind));
  return { controller, time, phases, recorders, calls, key, last, settled, input };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('push-to-talk dictation', () => {
  test('a hold records until release, preloads at 300 ms and inserts the text', async () => {
    const t = setup();
    expect(t.key('keydown')).toBe(true);
    await vi.waitFor(() => expect(t.last().kind).toBe('listening'));
    expect(t.key('keydown', 'ControlRight', { repeat: true })).toBe(true);
    t.time.advance(299);
    expect(t.calls.preload).toBe(0);
    t.time.advance(1);
    expect(t.calls.preload).toBe(1);
    t.time.advance(500);
    expect(t.key('keyup')).toBe(true);
    await vi.waitFor(() => expect(t.calls.inserted).toEqual(['spoken words']));
    expect(t.recorders).toHaveLength(1);
    expect(t.calls.transcribe[0]).toMatchObject({ durationMs: 1234, startDelayMs: 21, micOpenMs: 10 });
    expect(t.phases.map((p) => p.kind)).toEqual(['requesting', 'listening', 'working', 'idle']);
  });

  test('a tap records until the next clean press and release, and preloads at once', async () => {
    const t = setup();
    t.key('keydown');
    t.time.advance(100);
    expect(t.key('keyup')).toBe(true);
    expect(t.calls.preload).toBe(1);
    await vi.waitFor(() => expect(t.last().kind).toBe('listening'));
    t.time.advance(5000);
    // Pressing the key with another key keeps it recording.
    t.key('keydown');
    expect(t.key('keydown', 'KeyA', { ctrlKey: true })).toBe(false);
    t.key('keyup');
    expect(t.recorders[0].stopped).toBe(false);
    t.time.advance(1000);
    t.key('keydown');
    t.key('keyup');
    await vi.waitFor(() => expect(t.calls.inserted).toEqual(['spoken words']));
    expect(t.calls.preload).toBe(1);
  });

  test('a tap whose release is handled only after the microphone opened is still a tap', async () => {
    const t = setup();
    let open: (outcome: RecorderStart) => void = () => {};
    const recorder = new ScriptedRecorder({ kind: 'recording' }, RECORDING);
    recorder.start = () => new Promise((resolve) => (open = resolve));
    t.controller['deps'].createRecorder = () => recorder;
    t.key('keydown');
    const releasedAt = t.time.now() + 40;
    // The page is busy for a second opening the microphone; the release waits behind it.
    t.time.advance(1000);
    open({ kind: 'recording' });
    await vi.waitFor(() => expect(t.last().kind).toBe('listening'));
    expect(t.key('keyup', 'ControlRight', {}, releasedAt)).toBe(true);
    expect(recorder.stopped).toBe(false);
    expect(t.last().kind).toBe('listening');
    t.time.advance(2000);
    t.key('keydown');
    t.key('keyup');
    await vi.waitFor(() => expect(t.calls.inserted).toEqual(['spoken words']));
    expect(recorder.stopped).toBe(true);
  });

  test('another key while the dictation key is held cancels it, passes and swallows the release', async () => {
    const t = setup();
    t.key('keydown');
    await vi.waitFor(() => expect(t.last().kind).toBe('listening'));
    expect(t.key('keydown', 'KeyC', { ctrlKey: true })).toBe(false);
    expect(t.recorders[0].cancelled).toBe(true);
    expect(t.key('keyup')).toBe(true);
    expect(t.last().kind).toBe('idle');
    expect(t.calls.transcribe).toEqual([]);
    expect(t.calls.inserted).toEqual([]);
  });

  test('Escape discards while listening and while working, and nothing is said', async () => {
    const t = setup();
    t.key('keydown');
    await vi.waitFor(() => expect(t.last().kind).toBe('listening'));
    expect(t.key('keydown', 'Escape')).toBe(true);
    expect(t.recorders[0].cancelled).toBe(true);
    expect(t.last().kind).toBe('idle');

    let answer: (reply: DictationReply) => void = () => {};
    const slow = setup();
    slow.controller['deps'].transcribe = () => new Promise((resolve) => (answer = resolve));
    slow.key('keydown');
    slow.time.advance(400);
    slow.key('keyup');
    await vi.waitFor(() => expect(slow.last().kind).toBe('working'));
    await vi.waitFor(() => expect(slow.calls.transcribe.length + 1).toBeGreaterThan(0));
    expect(slow.key('keydown', 'Escape')).toBe(true);
    answer({ kind: 'text', text: 'late words' });
    await Promise.resolve();
    expect(slow.calls.inserted).toEqual([]);
    expect(slow.last().kind).toBe('idle');
  });

  test('the window losing focus while the key is held stops and transcribes; in tap mode it goes on', async () => {
    const held = setup();
    held.key('keydown');
    await vi.waitFor(() => expect(held.last().kind).toBe('listening'));
    held.controller.handleBlur();
    await vi.waitFor(() => expect(held.calls.inserted).toEqual(['spoken words']));

    const tapped = setup();
    tapped.key('keydown');
    tapped.key('keyup');
    await vi.waitFor(() => expect(tapped.last().kind).toBe('listening'));
    tapped.controller.handleBlur();
    expect(tapped.recorders[0].stopped).toBe(false);
  });

  test('with the model missing a tap shows the download message at once and records nothing', () => {
    const t = setup({ ready: false });
    t.key('keydown');
    t.key('keyup');
    expect(t.recorders).toEqual([]);
    expect(t.last()).toMatchObject({ kind: 'message', message: 'model_missing' });
    // It does not fade.
    t.time.advance(10_000);
    expect(t.last()).toMatchObject({ kind: 'message', message: 'model_missing' });
  });

  test('after five minutes the dictation stops by itself, inserts and says so', async () => {
    const t = setup();
    t.key('keydown');
    t.key('keyup');
    await vi.waitFor(() => expect(t.last().kind).toBe('listening'));
    t.time.advance(300_000);
    await vi.waitFor(() => expect(t.last()).toMatchObject({ kind: 'message', message: 'cap_reached' }));
    expect(t.calls.inserted).toEqual(['spoken words']);
    t.time.advance(5_000);
    expect(t.last().kind).toBe('idle');
  });

  test.each<[string, Parameters<typeof setup>[0], string]>([
    ['a refused microphone', { start: { kind: 'blocked' } }, 'mic_blocked'],
    ['a microphone that fails', { start: { kind: 'failed', message: 'no device' } }, 'mic_failed'],
  ])('%s ends with its message while the key is still held', async (_name, options, message) => {
    const t = setup(options);
    t.key('keydown');
    await vi.waitFor(() => expect(t.last()).toMatchObject({ kind: 'message', message }));
    t.key('keyup');
    expect(t.calls.transcribe).toEqual([]);
  });

  test.each<[string, Parameters<typeof setup>[0], string]>([
    ['an empty recording', { recording: null }, 'no_speech'],
    ['no speech in it', { reply: { kind: 'no_speech' } }, 'no_speech'],
    ['a failed transcription', { reply: new Error('Voice sidecar closed unexpectedly after retries') }, 'transcription_failed'],
  ])('%s ends with its message', async (_name, options, message) => {
    const t = setup(options);
    t.key('keydown');
    t.time.advance(400);
    t.key('keyup');
    await vi.waitFor(() => expect(t.last()).toMatchObject({ kind: 'message', message }));
    expect(t.calls.inserted).toEqual([]);
  });

  test('text that cannot be placed is offered for copying, the cleaned form when there is one', async () => {
    const t = setup();
    t.controller['deps'].clean = async () => ({ text: 'Spoken words.', cleaned: true, notify: false });
    t.controller['deps'].insert = async () => 'could_not_place';
    t.key('keydown');
    t.time.advance(400);
    t.key('keyup');
    await vi.waitFor(() => expect(t.last()).toMatchObject({ kind: 'message', message: 'could_not_place', copyText: 'Spoken words.' }));
  });

  test('a clean-up that asks for notice inserts the raw text and says so', async () => {
    const t = setup();
    t.controller['deps'].clean = async (raw) => ({ text: raw, cleaned: false, notify: true });
    t.key('keydown');
    t.time.advance(400);
    t.key('keyup');
    await vi.waitFor(() => expect(t.last()).toMatchObject({ kind: 'message', message: 'inserted_without_cleanup' }));
    expect(t.calls.inserted).toEqual(['spoken words']);
  });

  test('no dictation starts outside a text field', () => {
    const t = setup();
    t.input.blur();
    expect(t.key('keydown')).toBe(false);
    expect(t.recorders).toEqual([]);
  });
});
