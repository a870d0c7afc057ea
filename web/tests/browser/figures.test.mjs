// Graph figures as Chromium draws them, in both looks: a drafted three-row
// multiple baseline with trend, mean, PND/PEM and a goal, once with arrow
// labels and once with a legend. Every text stays inside the drawing and no
// two texts run into each other (the table widths are Helvetica's; the
// fallback font may overhang by its excess). With CORVANE_SCREENSHOTS naming
// a folder, each figure is also saved there as a PNG to look at.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { launchChromium } from './support/frontEnd.mjs';
import { measureSvgTexts } from './support/svgTexts.mjs';

const web = resolve(import.meta.dirname, '../..');
const shots = process.env.CORVANE_SCREENSHOTS;
let browser;
let figures = [];

before(async () => {
  const { createServer } = await import(pathToFileURL(createRequire(resolve(web, 'package.json')).resolve('vite')).href);
  const server = await createServer({ root: web, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
  try {
    const f = await server.ssrLoadModule('/src/features/graphs/figureDrawing.fixture.ts');
    const d = await server.ssrLoadModule('/src/features/graphs/figureData.ts');
    const s = await server.ssrLoadModule('/src/features/graphs/figureSvg.ts');
    for (const look of ['report', 'journal']) {
      const one = f.draftedFigure({ look });
      figures.push([`${look}-three-rows`, s.renderFigureSvg(one.figure, d.figureData(one.figure, one.sessions), { look })]);
      const two = f.draftedFigure({ look, lines: 2 });
      figures.push([`${look}-two-lines-arrows`, s.renderFigureSvg(two.figure, d.figureData(two.figure, two.sessions), { look })]);
      const legend = { ...two.figure, lineLabels: 'legend' };
      figures.push([`${look}-two-lines-legend`, s.renderFigureSvg(legend, d.figureData(legend, two.sessions), { look })]);
      const many = f.draftedFigure({ look, lines: 4, sessions: 100 });
      figures.push([`${look}-four-lines-100-sessions`, s.renderFigureSvg(many.figure, d.figureData(many.figure, many.sessions), { look })]);
    }
  } finally {
    await server.close();
  }
  browser = await launchChromium();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => browser?.close());

test('every figure keeps its texts inside the drawing and apart', async () => {
  const page = await browser.context.newPage();
  for (const [name, drawn] of figures) {
    const { svg, widthPt: w, heightPt: h } = drawn;
    await page.setViewportSize({ width: Math.ceil(w * 2), height: Math.ceil(h * 2) });
    await page.setContent(`<!doctype html><body style="margin:0;background:#fff">${svg.replace('<svg ', `<svg style="display:block;width:${w * 2}px;height:${h * 2}px" `)}</body>`);
    const measured = await page.evaluate(measureSvgTexts);
    assert.ok(measured.texts.length > 10, `${name}: too few texts`);
    for (const t of measured.texts) {
      assert.ok(t.left >= -1 && t.right <= measured.width + 1, `${name}: "${t.text}" runs out sideways (${t.left.toFixed(1)}–${t.right.toFixed(1)})`);
      assert.ok(t.top >= -1 && t.bottom <= measured.height + 1, `${name}: "${t.text}" runs out at the top or bottom`);
    }
    const shrunk = measured.texts.map((t) => (t.rotated ? t : { ...t, left: t.left + 1, right: t.right - 1, top: t.top + 2, bottom: t.bottom - 2 }));
    for (let i = 0; i < shrunk.length; i++) {
      for (let j = i + 1; j < shrunk.length; j++) {
        const a = shrunk[i];
        const b = shrunk[j];
        const overlaps = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        assert.ok(!overlaps, `${name}: "${a.text}" and "${b.text}" overlap`);
      }
    }
    if (shots) await page.screenshot({ path: join(shots, `figure-${name}.png`) });
  }
  await page.close();
});
