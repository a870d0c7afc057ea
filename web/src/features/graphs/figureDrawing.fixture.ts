// Frequency sessions whose rate per minute is exactly their count (one
// observed minute), and a drafted three-row figure over them, for the drawing
// tests, the Chromium check and the benchmark.
import type { Row } from '../../data/runtime';
import { baselinePhase, fixtureFigure, fixtureLine, fixtureRow, interventionPhase } from '../../data/records/figure.fixture';
import type { FigureDefinition, FigureLine, FigureLook } from './figure';

export function rateSession(id: string, date: string, count: number, behaviors: readonly string[] = ['Hitting'], time = '09:00:00'): Row {
  return {
    id,
    method: 'FREQUENCY',
    date: `${date}T${time}`,
    behaviors: behaviors.map((name) => ({ name })),
    frequencyEvents: behaviors.flatMap((name, b) =>
      Array.from({ length: count + b }, (_, k) => ({ id: `${id}-${b}-${k}`, subject: 'target', behaviorIndex: b, behaviorName: name, elapsed: k % 60, timestamp: '', source: 'keyboard' })),
    ),
    observationDuration: 60,
    duration: 60,
    intervalSec: 15,
  };
}

const day = (i: number) => {
  const d = new Date(Date.UTC(2026, 1, 2 + i));
  return d.toISOString().slice(0, 10);
};

const on = { trend: true, mean: true, pndPem: true, pathBreak: true };

/**
 * Three rows drafted as a multiple baseline across behaviours: staggered
 * intervention starts, overlays on, a goal, and `perLine` sessions on each
 * of `lines` lines per row. Values wander so the trends are not flat.
 */
export function draftedFigure(options: { look?: FigureLook; lines?: number; sessions?: number; names?: string[] } = {}): { figure: FigureDefinition; sessions: Row[] } {
  const lineCount = options.lines ?? 1;
  const count = options.sessions ?? 14;
  const rowNames = options.names ?? ['Hitting', 'Calling out', 'Leaving seat'];
  const sessions: Row[] = [];
  const rows = rowNames.map((name, r) => {
    const behaviors = Array.from({ length: lineCount }, (_, l) => (l === 0 ? name : `${name} ${l + 1}`));
    const ids: string[] = [];
    for (let i = 0; i < count; i++) {
      const id = `r${r}-s${i}`;
      const start = 4 + r * 3;
      const value = i < start ? 6 + ((i * 7 + r) % 5) : Math.max(0, 5 - Math.floor((i - start) / 2) + ((i * 3) % 3));
      sessions.push(rateSession(id, day(i), value, behaviors));
      ids.push(id);
    }
    const lines: FigureLine[] = behaviors.map((b, l) => fixtureLine(`f-l${r * lineCount + l + 1}`, b, { sessionIds: ids, goal: l === 0 && r === 0 ? 2 : null }));
    const phases = [
      { ...baselinePhase(`f-t${r + 1}-p1`), overlays: on },
      { ...interventionPhase(`f-t${r + 1}-p2`, day(4 + r * 3), 'label:cico'), sourceLabel: 'Check-in/check-out', overlays: on },
    ];
    return fixtureRow(`f-t${r + 1}`, lines, { displayLabel: name, phases });
  });
  const figure = fixtureFigure(rows, {
    name: 'Hitting, Calling out, and Leaving seat, multiple baseline across behaviors',
    style: options.look ?? 'report',
    measure: { method: 'FREQUENCY', measure: 'ratePerMinute' },
    lineLabels: 'arrows',
    caption: 'Rates of three behaviors across baseline and check-in/check-out; the intervention started one row at a time.',
    captionIsAuto: false,
  });
  return { figure, sessions };
}
