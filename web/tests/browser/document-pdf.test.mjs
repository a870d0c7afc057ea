// A report's PDF built in Chromium from the bundle, as the export builds it:
// the figures drawn on the page's canvas, the layout on its own thread, the
// two typefaces fetched from the built files (never the network) and
// embedded, then read back with poppler.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/document-pdf.html';
let app;
let page;
let problems;
let folder;
const requests = [];
before(async () => {
  folder = await mkdtemp(join(tmpdir(), 'corvane-document-pdf-'));
  app = await startFrontEnd([PAGE]);
  ({ page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`));
  page.on('request', (request) => requests.push(request.url()));
  await page.waitForSelector('body[data-ready="yes"]', { state: 'attached' });
});
after(async () => {
  await app?.close();
  if (folder) await rm(folder, { recursive: true, force: true });
});

test('the report is laid out with the bundled typefaces and the figures drawn on the page', async () => {
  const out = await page.evaluate(() => window.buildReport());
  assert.equal(out.error, undefined, out.error);
  assert.equal(out.figuresOmitted, 0);
  const path = join(folder, 'report.pdf');
  await writeFile(path, Buffer.from(out.base64, 'base64'));

  // Laid out on its own thread, so the page stays free while a report is made.
  assert.ok(page.workers().some((worker) => /pdfLayout\.worker/.test(worker.url())), page.workers().map((w) => w.url()).join(', '));

  // The typefaces came from the page's own origin, as files of the build.
  const fonts = requests.filter((url) => /\.(ttf|woff)(\?|$)/.test(url));
  assert.ok(fonts.length >= 4, `fonts fetched: ${fonts.join(', ')}`);
  for (const url of fonts) assert.ok(url.startsWith(app.origin), url);
  const built = (await readdir(join(app.dist, 'assets'))).filter((name) => /^(Tinos-|hanken-grotesk-latin-)/.test(name));
  // Tinos in four faces and Hanken Grotesk at 400, 500 and 600 for the PDF, and at 700 for the Word document's bold.
  assert.equal(built.length, 8, `built font files: ${built.join(', ')}`);

  // Every face the report uses is embedded: Tinos for the text, Hanken Grotesk for the interval matrix.
  const faces = execFileSync('pdffonts', [path], { encoding: 'utf8' });
  for (const face of ['Tinos', 'Tinos-Bold', 'Tinos-Italic', 'Tinos-BoldItalic', 'HankenGrotesk-Regular', 'HankenGrotesk-Medium', 'HankenGrotesk-SemiBold']) {
    assert.match(faces, new RegExp(`\\+${face}\\s`), faces);
  }
  assert.doesNotMatch(faces, /Helvetica|Times/, faces);
  for (const line of faces.split('\n').slice(2).filter(Boolean)) assert.match(line, /\byes\b/, `not embedded: ${line}`);

  const text = execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  for (const expected of ['Functional Behavior Assessment', 'Observation Report', 'Figure 2 (continued)', 'Intervals 1–30', 'Page 1 of ']) assert.ok(text.includes(expected), expected);
  // Three figure pictures (one free, two parts) at four pixels per point of their 468-point width.
  const images = execFileSync('pdfimages', ['-list', path], { encoding: 'utf8' })
    .split('\n')
    .slice(2)
    .filter((line) => line.trim().split(/\s+/)[2] === 'image');
  assert.equal(images.length, 3, images.join('\n'));
  for (const line of images) assert.equal(Number(line.trim().split(/\s+/)[3]), 468 * 4, line);
  assert.deepEqual(problems, []);
});
