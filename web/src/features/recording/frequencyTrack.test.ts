// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { clusterLabel, clusterMarks, clusterRemovalTitle, frameOf, RULER_LABEL_PX, rulerLabelStep, rulerMinutes, rulerTicks, trackFrameSec, trackTime } from './frequencyTrack';

describe('frequency track', () => {
  test.each([
    [120, 120],
    [300, 300],
    [1200, 300],
    [null, 300],
    [0, 300],
  ])('a planned length of %s s gives frames of %i s', (planned, frame) => {
    expect(trackFrameSec(planned)).toBe(frame);
  });

  test('frames follow the time', () => {
    expect([0, 299, 300, 899].map((t) => frameOf(t, 300))).toEqual([0, 0, 1, 2]);
  });

  test('marks within 10 px of a run’s first mark are one cluster; others start a new one', () => {
    // 300 s over 600 px: 2 px a second, so 10 px is 5 s.
    const marks = [
      { id: 'c', elapsed: 304 },
      { id: 'a', elapsed: 300 },
      { id: 'd', elapsed: 305 },
      { id: 'e', elapsed: 306 },
      { id: 'f', elapsed: 400 },
      { id: 'x', elapsed: 299 },
      { id: 'y', elapsed: 600 },
    ];
    const clusters = clusterMarks(marks, 1, 300, 600);
    expect(clusters.map((c) => [c.x, c.marks.map((m) => m.id)])).toEqual([
      [0, ['a', 'c', 'd']],
      [12, ['e']],
      [200, ['f']],
    ]);
    expect(clusters.map((c) => clusterLabel(c, 'Out of seat'))).toEqual([
      '3 Out of seat marks near 5:00',
      'Out of seat at 5:06',
      'Out of seat at 6:40',
    ]);
    expect(clusterRemovalTitle('Out of seat')).toBe('Which Out of seat mark should be removed?');
  });

  test.each([
    [0, 300, null, [0, 1, 2, 3, 4, 5]],
    [1, 300, null, [5, 6, 7, 8, 9, 10]],
    [1, 300, 420, [5, 6, 7]],
    [0, 150, 150, [0, 1, 2]],
  ])('ruler of frame %i of %i s with a planned length of %s', (frame, frameSec, planned, minutes) => {
    expect(rulerMinutes(frame, frameSec, planned)).toEqual(minutes);
  });

  // Labelled minutes of a 20-minute plan's frames at the widths a window gives
  // the track: never two labels closer than a label's room.
  test.each([
    ['a wide track', 0, 300, 600, [0, 1, 2, 3, 4, 5]],
    ['a track of a narrow window', 0, 300, 240, [0, 2, 4]],
    ['the second frame, narrow', 1, 300, 240, [5, 7, 9]],
    ['a squeezed track', 3, 300, 100, [15, 20]],
    ['a track with room for one label', 0, 300, 40, [0]],
    ['a track with no room at all', 0, 300, 0, [0]],
  ])('%s labels the minutes it has room for', (_what, frame, frameSec, width, labelled) => {
    const ticks = rulerTicks(frame, frameSec, width, 1200);
    expect(ticks.map((t) => t.minute)).toEqual(rulerMinutes(frame, frameSec, 1200));
    expect(ticks.filter((t) => t.labelled).map((t) => t.minute)).toEqual(labelled);
    const step = rulerLabelStep(frameSec, width);
    if (labelled.length > 1) expect(((step * 60) / frameSec) * width).toBeGreaterThanOrEqual(RULER_LABEL_PX);
  });

  test('times read m:ss', () => {
    expect([0, 59.6, 65, 3600].map(trackTime)).toEqual(['0:00', '1:00', '1:05', '60:00']);
  });
});
