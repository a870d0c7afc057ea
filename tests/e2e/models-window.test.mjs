// Settings › AI Assistant in the real window under real X input: turning the
// local AI on shows the models list from the native catalogue, a Download
// click reaches download_model and its answer shows in the section, in the
// light and the dark theme. Screenshots go to CORVANE_SCREENSHOTS.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const running = [];
after(async () => {
  for (const app of running) await endApp(app).catch(() => {});
});

const ROWS = `return [...document.querySelectorAll('.cv-model-row')].map((r) => ({
  model: r.dataset.model,
  text: r.querySelector('.cv-settings-row-text').textContent,
  buttons: [...r.querySelectorAll('button')].map((b) => b.textContent),
}));`;

test('the models list under real clicks: listed from the catalogue, a download answered in the section', async () => {
  const { home, env } = isolatedHome('corvane-models-e2e-');
  const xenv = { ...env, GDK_BACKEND: 'x11' };
  const { driver, session } = await startSeeded({ driverPath, binary, env: xenv, seed: 'async () => null' });
  const app = { driver, session, home };
  running.push(app);
  const x = xWindow({ env: xenv, current: () => ({ driver, session }) });
  const id = await x.findWindow();

  await x.turnOnLocalAi(id);
  await x.poll(`return document.querySelectorAll('.cv-model-row').length === 2`, 'the two base models');

  const rows = await session.execute(ROWS);
  assert.deepEqual(rows.map((r) => r.model), ['qwen3.5:4b', 'qwen3.5:9b']);
  assert.match(rows[0].text, /^Corvane Lookout2\.9 GB · Fast, and runs well on computers with 8 GB of RAM\.$/);
  assert.match(rows[1].text, /^Corvane Compass6\.0 GB · /);
  assert.deepEqual(rows.map((r) => r.buttons), [['Download'], ['Download']]);
  await x.screenshot('models-light');

  // This build names no model server, so the native side refuses the download and says what to do instead.
  await x.realClick(id, '.cv-model-row[data-model="qwen3.5:9b"] button', 'Download');
  const refusal = "Download failed: This build of Corvane has no model server to download AI models from. Copy the model's file into the models folder of Corvane's data folder instead.";
  await x.poll(
    `return [...document.querySelectorAll('.cv-settings-note')].some((n) => n.textContent === ${JSON.stringify(refusal)})`,
    'the refusal in the section',
  );
  const after = await session.execute(ROWS);
  assert.deepEqual(after.map((r) => r.buttons), [['Download'], ['Download']], 'no download is left shown');

  // The same section in the dark theme.
  await x.realClick(id, '.cv-settings-nav-item', 'General');
  await x.realClick(id, '.cv-segment', 'Dark');
  await x.poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  await x.realClick(id, '.cv-settings-nav-item', 'AI Assistant');
  await x.poll(`return document.querySelectorAll('.cv-model-row').length === 2`, 'the models again');
  await x.screenshot('models-dark');
});
