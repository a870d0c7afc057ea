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
  // Besides the shared chunk only the bundler's small runtime, which the
  // screens' own chunks use as well.
  const shared = scripts['index.html'].preloads.filter((href) => !/^\/assets\/rolldown-runtime-[\w-]{8}\.js$/.test(href));
  assert.ok(scripts['index.html'].preloads.length <= 2);
  assert.equal(shared.length, 1);
  assert.match(shared[0], /^\/assets\/shared-[\w-]{8}\.js$/);
});

test('the recovery page boots in a plain browser under the page policy', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/recovery.html`);
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);
  assert.equal(await page.locator('#root').innerText(), 'Corvane recovery');
  assert.deepEqual(problems, []);
  await page.close();
});
