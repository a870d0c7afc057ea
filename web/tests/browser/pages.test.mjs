import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

let app;
before(async () => {
  app = await startFrontEnd();
});
after(async () => app?.close());

test('each page loads its own entry script and the one shared chunk, with no inline script', async () => {
  const scripts = {};
  for (const page of ['index.html', 'recovery.html']) {
    const html = await readFile(join(app.dist, page), 'utf8');
    assert.match(html, /<div id="root"><\/div>/);
    const tags = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    for (const [, attributes, body] of tags) {
      assert.equal(body.trim(), '', `${page} has no inline script`);
      assert.match(attributes, /src="\/[^"]+"/);
    }
    const modules = tags.filter(([, attributes]) => /type="module"/.test(attributes));
    assert.equal(modules.length, 1, `${page} has exactly one module script`);
    const preloads = [...html.matchAll(/<link rel="modulepreload"[^>]*href="([^"]+)"/g)].map((m) => m[1]);
    scripts[page] = { entry: modules[0][1].match(/src="([^"]+)"/)[1], preloads };
  }
  assert.match(scripts['index.html'].entry, /^\/assets\/index-[\w-]{8}\.js$/);
  assert.match(scripts['recovery.html'].entry, /^\/assets\/recovery-[\w-]{8}\.js$/);
  assert.deepEqual(scripts['index.html'].preloads, scripts['recovery.html'].preloads);
  // Besides the shared chunk, a page may preload only the bundler's module loader (well under 1 KB),
  // which the bundler keeps apart once screens load as chunks of their own.
  const [shared, ...others] = [...scripts['index.html'].preloads].sort((a, b) => (a.includes('/shared-') ? -1 : b.includes('/shared-') ? 1 : 0));
  assert.match(shared, /^\/assets\/shared-[\w-]{8}\.js$/);
  for (const other of others) assert.match(other, /^\/assets\/rolldown-runtime-[\w-]{8}\.js$/);
  assert.ok(others.length <= 1);
});

test('the recovery page boots in a plain browser under the page policy', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/recovery.html`);
  // Outside the desktop shell there is no start-up failure to read: the page
  // says so and still offers its way out.
  await page.waitForFunction(() => document.querySelector('#root h1') !== null);
  assert.equal(await page.locator('h1').innerText(), "Corvane can't start");
  assert.equal(await page.locator('.cv-recovery-message').innerText(),
    'Corvane could not read why it failed to start. Please quit and try again.');
  assert.deepEqual(await page.getByRole('button').allInnerTexts(), ['Quit']);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Quit');
  assert.deepEqual(problems, []);
  await page.close();
});
