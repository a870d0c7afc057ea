// Whole-page figures of the built front end: the size of what the first paint
// needs (entry script, shared chunk, style sheets; brotli-compressed as the
// executable stores them) and the time from navigation start to the frame's
// first render in headless Chromium, against a blank page on the same server.
// Run from the repository root: node bench/web_first_render.mjs [runs]
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import { startFrontEnd } from '../web/tests/browser/support/frontEnd.mjs';

const runs = Number(process.argv[2] ?? 15);
const app = await startFrontEnd();
try {
  const html = await readFile(join(app.dist, 'index.html'), 'utf8');
  const firstPaint = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  let raw = 0;
  let brotli = 0;
  for (const file of firstPaint) {
    const bytes = await readFile(join(app.dist, file));
    raw += bytes.length;
    brotli += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  console.log(`first-paint files: ${firstPaint.join(', ')}`);
  console.log(`first-paint size: ${(raw / 1024).toFixed(1)} KiB raw, ${(brotli / 1024).toFixed(1)} KiB brotli`);

  await writeFile(join(app.dist, 'blank.html'), '<!doctype html><html lang="en"><body><p>blank</p></body></html>');
  // The frame's first render is the moment #root first gets content; the blank
  // page's is its first contentful paint. Both are read from the page's own clock.
  await app.context.addInitScript(() => {
    new MutationObserver((_, observer) => {
      const root = document.getElementById('root');
      if (root && root.childElementCount > 0) {
        window.__firstRender = performance.now();
        observer.disconnect();
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const measure = async (path, frame) => {
    const page = await app.context.newPage();
    await page.goto(app.origin + path, { waitUntil: 'load' });
    const time = frame
      ? await page.waitForFunction(() => window.__firstRender).then((handle) => handle.jsonValue())
      : await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime).then((h) => h.jsonValue());
    await page.close();
    return time;
  };
  const frameTimes = [];
  const blankTimes = [];
  await measure('/index.html', true); // warm the browser's own start-up once
  for (let i = 0; i < runs; i++) {
    frameTimes.push(await measure('/index.html', true));
    blankTimes.push(await measure('/blank.html', false));
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const frame = median(frameTimes);
  const blank = median(blankTimes);
  console.log(`navigation start to first render (median of ${runs}): frame ${frame.toFixed(1)} ms, blank page ${blank.toFixed(1)} ms, ratio ${(frame / blank).toFixed(2)}`);
} finally {
  await app.close();
}
