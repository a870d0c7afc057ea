// Figures rasterised in Chromium as the exported documents do it: the PNG has
// the asked size at the scale, the drawing lands where its view box puts it,
// the background fills what the drawing leaves, and a broken SVG is refused.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/document-raster.html';
let app;
let page;
let problems;
before(async () => {
  app = await startFrontEnd([PAGE]);
  ({ page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`));
  await page.waitForSelector('body[data-ready="yes"]', { state: 'attached' });
});
after(async () => app?.close());

const probe = (svg, options, points) => page.evaluate(([s, o, p]) => window.rasterProbe(s, o, p), [svg, options, points]);
// A red left half and a transparent right half, sized only by its view box.
const HALF = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50"><rect x="0" y="0" width="50" height="50" fill="#ff0000"/></svg>';

test('draws at the display size times the scale, on the background', async () => {
  const out = await probe(HALF, { width: 200, height: 100, scale: 2, background: '#ffffff' }, [[10, 100], [390, 100], [199, 5], [201, 195]]);
  assert.equal(out.error, undefined);
  assert.deepEqual(out.signature, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual([out.width, out.height], [400, 200]);
  assert.deepEqual(out.pixels, [[255, 0, 0, 255], [255, 255, 255, 255], [255, 0, 0, 255], [255, 255, 255, 255]]);
});

test('rounds the pixel size and leaves the undrawn part clear without a background', async () => {
  const out = await probe(HALF, { width: 100.3, height: 50.2, scale: 1.5 }, [[140, 30]]);
  assert.deepEqual([out.width, out.height], [150, 75]);
  assert.equal(out.pixels[0][3], 0);
});

test('keeps the size an SVG states for itself', async () => {
  // A drawing that says it is 100 × 50 is still stretched onto the canvas it is given.
  const sized = HALF.replace('<svg ', '<svg width="100" height="50" ');
  const out = await probe(sized, { width: 100, height: 50, scale: 1, background: '#ffffff' }, [[25, 25], [75, 25]]);
  assert.deepEqual(out.pixels, [[255, 0, 0, 255], [255, 255, 255, 255]]);
});

test('refuses an SVG the page cannot load', async () => {
  const out = await probe('<svg xmlns="http://www.w3.org/2000/svg"><rect', { width: 10, height: 10 }, []);
  assert.equal(out.error, 'SVG failed to load into Image');
  assert.deepEqual(problems, []);
});
