// @vitest-environment node
// The rules for correcting duration episodes and latency trials after the fact.
import { describe, expect, it } from 'vitest';
import type { Row } from '../../data/runtime';
import { editTrial, episodeBehaviorIndex, episodeProblem, newEpisode, newTrial, overlapMessage, parseMinutesSeconds, restoreInOrder, retimeEpisode } from './entryEdits';

const ep = (behaviorIndex: number, start: number, end: number | null, extra: Row = {}): Row => ({
  behaviorIndex,
  behaviorName: behaviorIndex === 0 ? 'Out of seat' : 'Crying',
  startElapsed: start,
  endElapsed: end,
  duration: end === null ? null : end - start,
  ...extra,
});

describe('duration episodes', () => {
  const episodes = [ep(0, 90, 150), ep(1, 60, 200), ep(0, 400, 400), ep(0, 500, null)];
  it.each([
    ['1:00–2:00 over an episode of 1:30–2:30', 60, 120, overlapMessage('Out of seat', 90)],
    ['a span holding a zero-length episode strictly inside', 300, 450, overlapMessage('Out of seat', 400)],
    ['a span touching a zero-length episode at its end', 300, 400, null],
    ['a span after an episode that never ended', 550, 580, overlapMessage('Out of seat', 500)],
    ['a span that only meets the end of another', 150, 160, null],
    ['an end before the start', 200, 190, 'Enter a start and an end between 0:00 and 10:00, the end not before the start.'],
    ['an end past the session', 200, 601, 'Enter a start and an end between 0:00 and 10:00, the end not before the start.'],
  ])('%s', (_name, start, end, problem) => {
    expect(episodeProblem(episodes, 0, start, end, 600, null)).toBe(problem);
  });

  it.each([
    ['a name alone', 1, { behaviorName: 'Crying' }],
    ['a name and a stale index', 1, { behaviorName: 'Crying', behaviorIndex: 0 }],
    ['an index alone', 1, { behaviorIndex: 1 }],
    ['a name no behaviour has, with an index', 0, { behaviorName: 'Humming', behaviorIndex: 0 }],
    ['neither', null, {}],
  ])('an episode with %s belongs to the behaviour at %s', (_what, index, episode) => {
    expect(episodeBehaviorIndex(episode as Row, ['Out of seat', { name: 'Crying' }])).toBe(index);
  });

  it('finds the overlap with an episode that carries only its behaviour\'s name', () => {
    const named = [{ behaviorName: 'Crying', startElapsed: 60, endElapsed: 200, duration: 140 }];
    expect(episodeProblem(named, 1, 100, 120, 600, null, ['Out of seat', 'Crying'])).toBe(overlapMessage('Crying', 60));
    expect(episodeProblem(named, 0, 100, 120, 600, null, ['Out of seat', 'Crying'])).toBeNull();
  });

  it('lets an episode be retimed over its own old span', () => {
    expect(episodeProblem(episodes, 0, 80, 160, 600, 0)).toBeNull();
  });

  it('retimes one side and drops what only held for it', () => {
    const clipped = ep(0, 0, 150, { durationWindowClip: { start: true, end: true }, endTimestamp: 'x', timestamp: 't' });
    expect(retimeEpisode(clipped, 0, 140)).toEqual({ ...ep(0, 0, 140), durationWindowClip: { start: true, end: false }, timestamp: 't' });
    expect(retimeEpisode(clipped, 10, 150)).toEqual({ ...ep(0, 10, 150), durationWindowClip: { start: false, end: true }, endTimestamp: 'x', timestamp: 't', retimed: true });
    expect(retimeEpisode({ ...ep(0, 10, 150), retimed: true }, 10, 160).retimed).toBe(true);
  });

  it('adds a manual episode and restores a deleted one in start order', () => {
    expect(newEpisode(1, 'Crying', 30, 45, Date.UTC(2026, 0, 1))).toEqual({
      behaviorIndex: 1,
      behaviorName: 'Crying',
      startElapsed: 30,
      endElapsed: 45,
      duration: 15,
      timestamp: '2026-01-01T00:00:00.000Z',
      _source: 'manual',
    });
    const list = [ep(0, 10, 20), ep(0, 90, 100)];
    expect(restoreInOrder(list, ep(0, 50, 60), 'startElapsed').map((e) => e.startElapsed)).toEqual([10, 50, 90]);
  });

  it.each([
    ['1:05', 65],
    ['0:09', 9],
    ['75', 75],
    ['1:5', null],
    ['1:60', null],
    ['', null],
  ])('reads %j as %j seconds', (text, seconds) => expect(parseMinutesSeconds(text)).toBe(seconds));
});

describe('latency trials', () => {
  const behaviors = [{ name: 'Starts work' }, 'Answers'];
  const trial: Row = { behaviorIndex: 0, behaviorName: 'Starts work', trialNumber: 1, promptElapsed: 30, responseElapsed: 32.5, latency: 2.5, noResponse: false, promptDetail: 'Open your book' };

  it.each([
    ['a latency of 0 is not written', { noResponse: false, latency: '0', behaviorIndex: 0, details: 'Open your book' }, null],
    ['a behaviour the session lacks is not written', { noResponse: false, latency: '3', behaviorIndex: 5, details: '' }, null],
    [
      '“No response” clears the latency and response time',
      { noResponse: true, latency: '2.5', behaviorIndex: 0, details: 'Open your book' },
      { ...trial, noResponse: true, responseElapsed: null, latency: null },
    ],
    [
      'a new latency and behaviour',
      { noResponse: false, latency: '4.04', behaviorIndex: 1, details: 'Open your book' },
      { ...trial, behaviorIndex: 1, behaviorName: 'Answers', latency: 4, responseElapsed: 34 },
    ],
    ['only the details, emptied, remove them', { noResponse: false, latency: '2.5', behaviorIndex: 0, details: '  ' }, (({ promptDetail: _d, ...rest }) => rest)(trial)],
  ])('%s', (_name, edit, expected) => {
    expect(editTrial(trial, edit, behaviors, '2.5')).toEqual(expected);
  });

  it('numbers a new trial above the highest and restores a deleted one in prompt order', () => {
    const trials = [trial, { ...trial, trialNumber: 4, promptElapsed: 90 }];
    expect(newTrial(trials, { prompt: 60, noResponse: false, latency: '1.5', behaviorIndex: 0, details: '' }, behaviors, Date.UTC(2026, 0, 1))).toEqual({
      behaviorIndex: 0,
      behaviorName: 'Starts work',
      trialNumber: 5,
      promptElapsed: 60,
      responseElapsed: 61.5,
      latency: 1.5,
      noResponse: false,
      timestamp: '2026-01-01T00:00:00.000Z',
      _source: 'manual',
    });
    expect(restoreInOrder(trials, { ...trial, promptElapsed: 60 }, 'promptElapsed').map((t) => t.promptElapsed)).toEqual([30, 60, 90]);
  });
});
