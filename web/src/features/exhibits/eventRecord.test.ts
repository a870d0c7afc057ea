import { describe, expect, it } from 'vitest';
import {
  countScale, eventRecordChart, eventRecordGeometry, type EventRecordInput, eventRecordPrintParts, eventRecordSvg, eventRecordTitle, nearestMark,
  printPartSizes, thinMinuteTicks, thinTimeLabels, timeAxisTicks,
} from './eventRecord';
import { frequencySession, resultsOf } from './exhibitSessions.fixture';

const ev = (id: string, behaviorIndex: number, elapsed: number, subject = 'target') => ({ id, behaviorIndex, elapsed, subject });
const input = (over: Partial<EventRecordInput> = {}): EventRecordInput => ({
  events: [],
  behaviors: [{ name: 'Calling out' }, { name: 'Out of seat' }],
  totalSec: 600,
  width: 720,
  railPx: 100,
  gapPx: 0,
  ...over,
});

describe('event record geometry', () => {
  it('lays out target and peer lanes with their gaps', () => {
    const g = eventRecordGeometry(input({ peerBehaviorIdx: new Set([0, 1]), sweepRowPx: 10 }));
    expect(g.lanes.map((l) => [l.behaviorIndex, l.subject, l.y, l.height])).toEqual([
      [0, 'target', 34, 22],
      [0, 'peer', 59, 16],
      [1, 'target', 87, 22],
      [1, 'peer', 112, 16],
    ]);
    expect(g.lanes.map((l) => l.color)).toEqual(['#a86c53', '#a86c53', '#7990a9', '#7990a9']);
    expect([g.cumulativeTop, g.axisTop, g.height, g.eventsTitleY]).toEqual([128 + 32, 160 + 120, 280 + 24, 24]);
  });

  it('marks an event at exactly the total seconds not at all, one at 0 at the plot start', () => {
    const g = eventRecordGeometry(input({ events: [ev('a', 0, 0), ev('b', 0, 600), ev('c', 1, 300), ev('d', 1, 300, 'peer'), ev('e', 7, 10)] }));
    expect(g.marks.map((m) => [m.id, m.x])).toEqual([
      ['a', 100],
      ['c', 100 + 310],
    ]);
    expect(g.targetMarkCount).toBe(2);
  });

  it('keeps the running counts to the activity filter and reports the uncovered stretches', () => {
    const events = [ev('a', 0, 10), ev('b', 0, 200), ev('c', 0, 250), ev('d', 0, 590)];
    const g = eventRecordGeometry(input({ events, activitySpans: [{ start: 400, end: 900 }, { start: 100, end: 300 }, { start: 50, end: 50 }] }));
    expect(g.filterSpans).toEqual([
      { x1: g.xForElapsed(100), x2: g.xForElapsed(300) },
      { x1: g.xForElapsed(400), x2: g.xForElapsed(600) },
    ]);
    expect(g.filterGaps).toEqual([
      { x1: g.xForElapsed(0), x2: g.xForElapsed(100) },
      { x1: g.xForElapsed(300), x2: g.xForElapsed(400) },
    ]);
    expect(g.marks.map((m) => m.inFilter)).toEqual([false, true, true, true]);
    expect([g.targetMarkCount, g.inFilterTargetMarkCount, g.maxCumulative]).toEqual([4, 3, 3]);
  });

  it.each([
    [7, 2, 8, [0, 2, 4, 6, 8]],
    [0, 1, 1, [0, 1]],
    [5, 1, 5, [0, 1, 2, 3, 4, 5]],
    [26, 10, 30, [0, 10, 20, 30]],
    [6000, 6000, 6000, [0, 6000]],
  ])('scales a largest final count of %i in steps of %i up to %i', (most, step, top, ticks) => {
    expect(countScale(most)).toEqual({ step, top, ticks });
  });

  it('gives each behaviour its own count panel when asked', () => {
    const events = [ev('a', 0, 10), ev('b', 0, 20), ev('c', 0, 30), ev('d', 1, 40)];
    const g = eventRecordGeometry(input({ events, countPanels: true }));
    expect(g.countPanels.map((p) => [p.behaviorIndex, p.top, p.bottom, p.scale.ticks])).toEqual([
      [0, g.cumulativeTop + 16, g.cumulativeTop + 56, [0, 3]],
      [1, g.cumulativeTop + 80, g.cumulativeTop + 120, [0, 1]],
    ]);
    expect(g.cumulative[0].points.at(-1)!.y).toBe(g.cumulativeTop + 16);
    expect(g.height).toBe(g.cumulativeTop + 120 + 24);
  });

  it('finds the nearest mark of a lane, the earlier on a tie', () => {
    const g = eventRecordGeometry(input({ events: [ev('a', 0, 100), ev('b', 0, 200), ev('c', 1, 150)] }));
    const middle = (g.marks[0].x + g.marks[2].x) / 2;
    expect(nearestMark(g, 0, middle)!.id).toBe('a');
    expect(nearestMark(g, 1, 0)!.id).toBe('c');
    expect(nearestMark(g, 3, 0)).toBeNull();
  });
});

describe('time axis', () => {
  it.each([
    [1800, ['0:00', '5:00', '10:00', '15:00', '20:00', '25:00', '30:00']],
    [65, ['0:00', '0:30', '1:00']],
    [7200, ['0:00', '30:00', '60:00', '90:00', '120:00']],
  ])('ticks a record of %i s', (totalSec, labels) => {
    const ticks = timeAxisTicks(eventRecordGeometry(input({ totalSec })));
    expect(ticks.map((t) => t.label)).toEqual(labels);
    expect(ticks[0].anchor).toBe('start');
  });

  it('anchors the last tick at its end when it sits on the right edge', () => {
    const ticks = timeAxisTicks(eventRecordGeometry(input({ totalSec: 1800 })));
    expect(ticks.map((t) => t.anchor)).toEqual(['start', 'middle', 'middle', 'middle', 'middle', 'middle', 'end']);
  });

  it('thins labels that would crowd a narrow axis', () => {
    const wide = timeAxisTicks(eventRecordGeometry(input({ totalSec: 1800 })));
    expect(thinTimeLabels(wide)).toEqual([0, 300, 600, 900, 1200, 1500, 1800]);
    const narrow = timeAxisTicks(eventRecordGeometry(input({ totalSec: 1800, width: 290 })));
    expect(thinTimeLabels(narrow)).toEqual([0, 600, 1200, 1800]);
    const narrower = timeAxisTicks(eventRecordGeometry(input({ totalSec: 1800, width: 220 })));
    expect(thinTimeLabels(narrower)).toEqual([0, 1500]);
  });

  it('keeps whole-minute ticks that fit a recording screen', () => {
    const ticks = timeAxisTicks(eventRecordGeometry(input({ totalSec: 1800 })));
    expect(thinMinuteTicks(ticks, 600, 30).map((t) => t.sec)).toEqual([0, 300, 600, 900, 1200, 1500, 1800]);
    expect(thinMinuteTicks(ticks, 120, 30).map((t) => t.sec)).toEqual([0, 600, 1200, 1800]);
    expect(thinMinuteTicks(ticks, 0, 30)).toHaveLength(7);
  });
});

describe('event record drawing', () => {
  it('titles the record', () => {
    expect(eventRecordTitle(1, 1, 89)).toBe('Event record: 1 occurrence across 1 behavior over 1 minute');
    expect(eventRecordTitle(40, 2, 1800, 12)).toBe('Event record: 12 of 40 occurrences across 2 behaviors over 30 minutes');
  });

  it('draws end labels at least 13 units apart', () => {
    // Final counts 5 and 6 on a scale to 10 lie 12 units apart; their labels are pushed to 13.
    const events = [...Array.from({ length: 5 }, (_, i) => ev(`a${i}`, 0, i * 10)), ...Array.from({ length: 6 }, (_, i) => ev(`b${i}`, 1, i * 10))];
    const g = eventRecordGeometry(input({ events, countMax: 10 }));
    const doc = new DOMParser().parseFromString(eventRecordSvg(g, { by: 'behavior' }, 2), 'image/svg+xml');
    const ends = [...doc.getElementsByTagName('text')].filter((t) => /, \d+$/.test(t.textContent!));
    expect(ends.map((t) => t.textContent)).toEqual(['Calling out, 5', 'Out of seat, 6']);
    const [low, high] = ends.map((t) => Number(t.getAttribute('y')));
    expect(low - high).toBeCloseTo(13, 5);
    expect(low).toBeCloseTo(g.yForCount(5) - 5, 5);
  });

  it('marks its lanes, marks and axes for the screens that read them', () => {
    const svg = eventRecordChart(resultsOf(frequencySession({ peer: true, behaviors: ['Calling out'] })))!;
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
    const root = doc.documentElement;
    expect([root.getAttribute('width'), root.getAttribute('viewBox')?.split(' ')[2], root.getAttribute('role')]).toEqual(['720', '720', 'img']);
    expect(root.firstElementChild!.localName).toBe('title');
    expect([...doc.querySelectorAll('[data-lane]')].map((g) => g.getAttribute('data-subject'))).toEqual(['target', 'peer']);
    expect(doc.querySelectorAll('[data-event-mark]')).toHaveLength(60);
    expect(doc.querySelectorAll('[data-count-axis]')).toHaveLength(1);
    expect(doc.querySelector('[data-time-axis]')!.textContent).toContain('Session time');
    expect([...doc.querySelectorAll('[data-lane] text')].map((t) => t.textContent)).toEqual(['Avery', 'Peer']);
  });

  it('prints a record with a peer and seven behaviours as three parts of 3, 2 and 2 blocks', () => {
    expect(printPartSizes(7)).toEqual([3, 2, 2]);
    expect(printPartSizes(4)).toEqual([2, 2]);
    const seven = frequencySession({ peer: true, behaviors: ['A', 'B', 'C', 'D', 'E', 'F', 'G'], count: 140 });
    const parts = eventRecordPrintParts(resultsOf(seven))!;
    const blocks = parts.map((svg) => new DOMParser().parseFromString(svg, 'image/svg+xml').querySelectorAll('[data-behavior-block]').length);
    expect(blocks).toEqual([3, 2, 2]);
    const whole = new DOMParser().parseFromString(eventRecordChart(resultsOf(seven))!, 'image/svg+xml');
    expect(whole.querySelectorAll('[data-behavior-block]')).toHaveLength(7);
    // Only the last block carries the time title.
    expect([...whole.querySelectorAll('[data-time-axis]')].map((g) => g.textContent!.includes('Session time'))).toEqual([false, false, false, false, false, false, true]);
  });

  it('prints no parts for three blocks or fewer, or without a peer', () => {
    expect(eventRecordPrintParts(resultsOf(frequencySession({ peer: true, behaviors: ['A', 'B', 'C'] })))).toBeNull();
    expect(eventRecordPrintParts(resultsOf(frequencySession({ behaviors: ['A', 'B', 'C', 'D', 'E'] })))).toBeNull();
  });

  it('has no exhibit without observed seconds or events', () => {
    const none = frequencySession();
    none.observationDuration = 0;
    none.duration = 0;
    expect(eventRecordChart(resultsOf(none))).toBeNull();
    expect(eventRecordChart(resultsOf(frequencySession({ count: 0 })))).toBeNull();
  });
});
