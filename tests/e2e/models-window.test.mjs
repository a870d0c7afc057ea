// Settings › AI Assistant in the real window under real X input: turning the
// local AI on shows the models list from the native catalogue; in this build,
// which names no model server, each row says which file goes into which
// folder, and a file put there is found at the section's next look, named
// when it is the wrong one; in the light and the dark theme. Screenshots go
// to CORVANE_SCREENSHOTS.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, truncateSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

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

test('the models list under real clicks: listed from the catalogue, where each file goes, and a file put there found at the next look', async () => {
  const { home, env } = isolatedHome('corvane-models-e2e-');
  const xenv = { ...env, GDK_BACKEND: 'x11' };
  const { driver, session } = await startSeeded({ driverPath, binary, env: xenv, seed: 'async () => null' });
  const app = { driver, session, home };
  running.push(app);
  const x = xWindow({ env: xenv, current: () => ({ driver, session }) });
  const id = await x.findWindow();
  const models = join(env.XDG_DATA_HOME, 'com.corvane.app', 'models');

  await x.turnOnLocalAi(id);
  await x.poll(`return document.querySelectorAll('.cv-model-row').length === 2`, 'the two base models');

  // This build names no model server: each row says which file goes into which folder, and opens the folder.
  const place = (file) => `Copy the file ${file} into ${models}. Corvane finds it there.`;
  const rows = await session.execute(ROWS);
  assert.deepEqual(rows.map((r) => r.model), ['qwen3.5:4b', 'qwen3.5:9b']);
  assert.equal(rows[0].text, `Corvane Lookout2.9 GB · Fast, and runs well on computers with 8 GB of RAM.${place('Qwen_Qwen3.5-4B-Q4_K_M.gguf')}`);
  assert.match(rows[1].text, /^Corvane Compass6\.0 GB · /);
  assert.ok(rows[1].text.endsWith(place('Qwen_Qwen3.5-9B-Q4_K_M.gguf')), rows[1].text);
  assert.deepEqual(rows.map((r) => r.buttons), [['Open models folder'], ['Open models folder']], 'no download that cannot succeed is offered');
  await x.screenshot('models-light');

  // A file of the wrong size, found at the section's next look, is named as such and not used.
  mkdirSync(models, { recursive: true });
  writeFileSync(join(models, 'Qwen_Qwen3.5-9B-Q4_K_M.gguf'), 'not the model');
  const again = async () => {
    await x.realClick(id, '.cv-settings-nav-item', 'General');
    await x.realClick(id, '.cv-settings-nav-item', 'AI Assistant');
    await x.poll(`return document.querySelectorAll('.cv-model-row').length === 2`, 'the models again');
  };
  await again();
  const problem = await x.poll(`return document.querySelector('.cv-model-row[data-model="qwen3.5:9b"] .cv-model-problem')?.textContent ?? null`, 'the wrong file named');
  assert.equal(problem, `Qwen_Qwen3.5-9B-Q4_K_M.gguf in ${models} is the wrong file for Corvane Compass: it has 13 bytes instead of 6,169,341,984. Replace it with the model's own file, then try again.`);

  // A file of the pinned size is the model's (this build pins no digest): it can be used.
  truncateSync(join(models, 'Qwen_Qwen3.5-9B-Q4_K_M.gguf'), 6169341984);
  await again();
  await x.poll(`return document.querySelector('.cv-model-row[data-model="qwen3.5:9b"]')?.textContent.includes('Use') ?? false`, 'the model usable');
  const after = await session.execute(ROWS);
  assert.deepEqual(after.find((r) => r.model === 'qwen3.5:9b').buttons, ['Use', 'Delete']);

  // The same section in the dark theme.
  await x.realClick(id, '.cv-settings-nav-item', 'General');
  await x.realClick(id, '.cv-segment', 'Dark');
  await x.poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  await x.realClick(id, '.cv-settings-nav-item', 'AI Assistant');
  await x.poll(`return document.querySelectorAll('.cv-model-row').length === 2`, 'the models again');
  await x.screenshot('models-dark');
});
