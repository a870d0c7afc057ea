// Drawing a graph figure of 3 rows × 8 lines × 100 sessions (2,400 points,
// trend, mean and PND/PEM on every phase, arrow labels) in the report look:
// the whole road from stored sessions to the SVG (values, slots, layout,
// overlays, text), and the SVG alone from ready figure data. First call (in a
// fresh process) and warm median, each beside one bare pass that writes every
// point into a polyline under the same conditions.
//   node bench/figure_drawing.mjs [rounds]
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const rounds = Number(process.argv[2] ?? 31);
const web = resolve(import.meta.dirname, '../web');
const { createServer } = await import(pathToFileURL(createRequire(resolve(web, 'package.json')).resolve('vite')).href);
const server = await createServer({ root: web, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
try {
  const fixture = await server.ssrLoadModule('/src/features/graphs/figureDrawing.fixture.ts');
  const { figureData } = await server.ssrLoadModule('/src/features/graphs/figureData.ts');
  const { renderFigureSvg } = await server.ssrLoadModule('/src/features/graphs/figureSvg.ts');
  const { figure, sessions } = fixture.draftedFigure({ lines: 8, sessions: 100 });
  const time = (fn) => {
    const start = performance.now();
    const result = fn();
    return [performance.now() - start, result];
  };
  const whole = () => renderFigureSvg(figure, figureData(figure, sessions), { look: 'report' });
  // The bare pass: every point of every line into a polyline, values already known.
  const ready = figureData(figure, sessions);
  const bare = () => ready.rows.map((row) => row.lines.map((line) => line.points.map((p, i) => `${i},${p.value}`).join(' ')).join('')).join('').length;
  const svgOnly = () => renderFigureSvg(figure, ready, { look: 'report' });

  const [firstMs, first] = time(whole);
  const [bareFirstMs] = time(bare);
  const runs = { whole: [], svg: [], bare: [] };
  for (let i = 0; i < rounds; i++) {
    runs.whole.push(time(whole)[0]);
    runs.svg.push(time(svgOnly)[0]);
    runs.bare.push(time(bare)[0]);
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const points = ready.rows.reduce((n, r) => n + r.lines.reduce((m, l) => m + l.points.length, 0), 0);
  console.log(`figure: ${figure.tiers.length} rows, ${points} points, SVG ${(first.svg.length / 1024).toFixed(0)} KiB, ${first.widthPt}×${first.heightPt} pt`);
  console.log(`first call (sessions to SVG): ${firstMs.toFixed(2)} ms (baseline ${bareFirstMs.toFixed(3)} ms, ratio ${(firstMs / bareFirstMs).toFixed(0)})`);
  console.log(`warm median of ${rounds}, sessions to SVG: ${median(runs.whole).toFixed(2)} ms (baseline ${median(runs.bare).toFixed(3)} ms, ratio ${(median(runs.whole) / median(runs.bare)).toFixed(0)})`);
  console.log(`warm median of ${rounds}, SVG from figure data: ${median(runs.svg).toFixed(2)} ms (ratio ${(median(runs.svg) / median(runs.bare)).toFixed(0)})`);
  console.log('target: 100 ms');
} finally {
  await server.close();
}
