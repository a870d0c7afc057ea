import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import IntervalRecordingScreen from './IntervalRecordingScreen';
import { CLOSE_AFTER_TONE_MS, playEndCue, playIntervalCue, type SignalStyle } from './intervalCues';

// An audio output that records the tones asked of it.
interface Played {
  hz: number;
  type: string;
  startGain: number;
  rampTo: [number, number];
  start: number;
  stop: number;
}
function fakeAudio({ failAt }: { failAt?: 'construct' | 'oscillator' | 'start' } = {}) {
  const played: Played[] = [];
  const contexts: { closes: number; ended: () => void }[] = [];
  class FakeContext {
    currentTime = 0;
    destination = {};
    record = { closes: 0, ended: () => {} };
    constructor() {
      if (failAt === 'construct') throw new DOMException('no audio device', 'NotSupportedError');
      contexts.push(this.record);
    }
    createGain() {
      const gain = { startGain: 0, rampTo: [0, 0] as [number, number] };
      return {
        gain: {
          setValueAtTime: (v: number) => void (gain.startGain = v),
          exponentialRampToValueAtTime: (v: number, t: number) => void (gain.rampTo = [v, t]),
        },
        connect: () => {},
        state: gain,
      };
    }
    createOscillator() {
      if (failAt === 'oscillator') throw new Error('oscillator refused');
      const tone: Partial<Played> = {};
      const record = this.record;
      return {
        type: '',
        frequency: { value: 0 },
        onended: null as null | (() => void),
        connect(node: { state: { startGain: number; rampTo: [number, number] } }) {
          tone.startGain = node.state.startGain;
          tone.rampTo = node.state.rampTo;
        },
        start(t: number) {
          if (failAt === 'start') throw new Error('start refused');
          tone.start = t;
        },
        stop(t: number) {
          Object.assign(tone, { hz: this.frequency.value, type: this.type, stop: t });
          played.push(tone as Played);
          record.ended = () => this.onended?.();
        },
      };
    }
    close() {
      this.record.closes += 1;
      return Promise.resolve();
    }
  }
  return { Ctor: FakeContext as unknown as new () => AudioContext, played, contexts };
}

beforeEach(() => vi.useFakeTimers({ now: Date.UTC(2026, 2, 3, 9) }));
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('interval cue tones', () => {
  const cases: [string, (Ctor: new () => AudioContext) => void, [number, number, number][]][] = [
    // [hz, start after the cue (ms), length (ms)]
    ['beep', (C) => playIntervalCue('beep', 80, C), [[880, 0, 150]]],
    ['chime', (C) => playIntervalCue('chime', 80, C), [[523, 0, 200], [659, 120, 250]]],
    ['planned end', (C) => playEndCue('beep', 80, C), [[1000, 0, 100], [1200, 150, 200]]],
  ];
  test.each(cases)('%s', (_, play, tones) => {
    const audio = fakeAudio();
    play(audio.Ctor);
    vi.advanceTimersByTime(1000);
    expect(audio.played.map((t) => t.hz)).toEqual(tones.map(([hz]) => hz));
    for (const [i, [, , ms]] of tones.entries()) {
      const t = audio.played[i];
      expect(t.type).toBe('sine');
      expect(t.startGain).toBeCloseTo(0.24); // 80 / 100 * 0.3
      expect(t.rampTo).toEqual([0.001, ms / 1000]);
      expect([t.start, t.stop]).toEqual([0, ms / 1000]);
    }
    expect(audio.contexts).toHaveLength(tones.length); // each tone its own output
  });

  test('the second chime tone waits 120 ms', () => {
    const audio = fakeAudio();
    playIntervalCue('chime', 50, audio.Ctor);
    expect(audio.played.map((t) => t.hz)).toEqual([523]);
    vi.advanceTimersByTime(119);
    expect(audio.played).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(audio.played.map((t) => t.hz)).toEqual([523, 659]);
    expect(audio.played[1].startGain).toBeCloseTo(0.15);
  });

  test.each<[SignalStyle, number]>([['off', 80], ['beep', 0], ['chime', -5]])('style %s at volume %d plays nothing', (style, volume) => {
    const audio = fakeAudio();
    playIntervalCue(style, volume, audio.Ctor);
    playEndCue(style, volume, audio.Ctor);
    vi.advanceTimersByTime(1000);
    expect(audio.contexts).toHaveLength(0);
  });

  test('an output is closed once when its tone ends, and closed anyway when it never starts', () => {
    const audio = fakeAudio();
    playIntervalCue('chime', 80, audio.Ctor);
    vi.advanceTimersByTime(120);
    audio.contexts[0].ended();
    expect(audio.contexts.map((c) => c.closes)).toEqual([1, 0]);
    // The second never ends (no device): closed after its tone and the margin.
    vi.advanceTimersByTime(250 + CLOSE_AFTER_TONE_MS - 1);
    expect(audio.contexts[1].closes).toBe(0);
    vi.advanceTimersByTime(1);
    expect(audio.contexts.map((c) => c.closes)).toEqual([1, 1]);
    vi.advanceTimersByTime(5000);
    expect(audio.contexts.map((c) => c.closes)).toEqual([1, 1]);
  });

  test.each(['construct', 'oscillator', 'start'] as const)('a failure at %s is swallowed and leaves no output open', (failAt) => {
    const audio = fakeAudio({ failAt });
    expect(() => {
      playIntervalCue('chime', 80, audio.Ctor);
      playEndCue('beep', 80, audio.Ctor);
      vi.advanceTimersByTime(1000);
    }).not.toThrow();
    expect(audio.contexts.every((c) => c.closes === 1)).toBe(true);
  });
});

describe('a recording without audio', () => {
  test('an AudioContext that cannot be created never stops the clock or the scoring', () => {
    const constructed = vi.fn();
    vi.stubGlobal('AudioContext', function Broken() {
      constructed();
      throw new DOMException('The audio device could not be opened', 'NotSupportedError');
    });
    const behaviors = [{ name: 'Off task', key: 'o' }];
    const config = { method: 'PARTIAL_INTERVAL', behaviors, intervalSec: 10, totalMin: 1, studentName: 'Robin Example', signalEnabled: true };
    // The screen's props as they are and as they will be: extra ones are ignored.
    const props = { config, onLeave: vi.fn(), initialState: null, onRunFinished: vi.fn(), onDiscard: vi.fn() } as unknown as Parameters<typeof IntervalRecordingScreen>[0];
    render(<IntervalRecordingScreen {...props} />);
    const cell = (n: number) => screen.getByRole('list', { name: 'Off task intervals' }).children[n - 1];
    fireEvent.keyDown(window, { key: 'o' }); // starts the clock
    act(() => void vi.advanceTimersByTime(10_400)); // over the first interval's end: a cue
    expect(constructed).toHaveBeenCalled();
    expect(cell(1).getAttribute('aria-label')).toBe('Interval 1 occurred');
    fireEvent.keyDown(window, { key: 'o' });
    expect(cell(2).getAttribute('aria-label')).toBe('Interval 2 current, occurred');
    act(() => void vi.advanceTimersByTime(10_000));
    expect(cell(2).getAttribute('aria-label')).toBe('Interval 2 occurred');
    expect(screen.getByLabelText('Elapsed time').textContent).toBe('0:20 / 1:00');
  });
});
