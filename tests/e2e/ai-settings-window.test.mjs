// Settings › AI Assistant's engine card and the AI setup in the real window
// under real X input, against the real engine beside the executable: the
// switch starts and stops it, "Restart engine" restarts it without showing a
// problem on the way, and the AI setup walks from the engine check to where
// the model's file goes in a build without a model server.
// Screenshots in the light and the dark theme go to CORVANE_SCREENSHOTS.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { join, resolve } from 'node:path';

import { INVOKE, endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const running = [];
after(async () => {
  for (const app of running) await endApp(app).catch(() => {});
});

const labelShown = (text) => `return [...document.querySelectorAll('.cv-settings-label')].some((l) => l.textContent === ${JSON.stringify(text)})`;
const dialogTitle = (text) => `return document.querySelector('.cv-ai-setup h2')?.textContent === ${JSON.stringify(text)}`;
const CARD = `const rows = [...document.querySelectorAll('[role=dialog][aria-label=Settings] .cv-settings-row')].slice(0, 2);
  return rows.map((r) => [...r.querySelectorAll('.cv-settings-label, .cv-settings-hint, button:not(.cv-switch)')].map((e) => e.textContent));`;

test('the engine card and the AI setup under real keys and clicks, in both themes', async () => {
  const { home, env } = isolatedHome('corvane-ai-settings-e2e-');
  const xenv = { ...env, GDK_BACKEND: 'x11', CORVANE_INFER_THREADS: '1' };
  const { driver, session } = await startSeeded({ driverPath, binary, env: xenv, seed: 'async () => null' });
  const app = { driver, session, home };
  running.push(app);
  const x = xWindow({ env: xenv, current: () => ({ driver, session }) });
  const id = await x.findWindow();
  const engineRunning = async () => (await session.executeAsync(INVOKE, 'sidecar_status', {})).value?.running;

  await x.xdo('windowfocus', '--sync', id);
  await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await x.realClick(id, '.cv-settings-nav-item', 'AI Assistant');
  await x.poll(labelShown('AI is off'), 'the AI switch, off');
  assert.equal(await engineRunning(), false, 'nothing starts the engine while AI is off');

  // Turned on by a click: the real engine starts, and the card says so.
  await x.realClick(id, '[role=dialog] .cv-switch');
  await x.poll(labelShown('Local AI engine is running'), 'the engine running', 60_000);
  // This build has no model server: the card names the real folder the file goes in, and offers no download.
  const hint = `Copy the model file into ${join(env.XDG_DATA_HOME, 'com.corvane.app', 'models')}, then choose Use under Models to draft summaries and write-up sections.`;
  await x.poll(`${CARD.replace('return rows', 'return JSON.stringify(rows').replace(/;$/, ')')} === ${JSON.stringify(JSON.stringify([['Local AI'], ['Local AI engine is running', hint, 'Restart engine']]))}`, 'the card of a build without a model server');
  assert.deepEqual(await session.execute(CARD), [
    ['Local AI'],
    ['Local AI engine is running', hint, 'Restart engine'],
  ]);
  assert.equal(await engineRunning(), true);
  await x.screenshot('ai-engine-light');

  // Every notice from here on is kept: a restart or a stop asked for is no crash.
  await session.execute(`window.__toasts = [];
    new MutationObserver(() => document.querySelectorAll('.cv-toasts li').forEach((t) => window.__toasts.includes(t.textContent) || window.__toasts.push(t.textContent)))
      .observe(document.body, { subtree: true, childList: true, characterData: true });`);

  // A restart: every card state on the way is recorded; none is a problem.
  await session.execute(`window.__cardLabels = new Set();
    const sheet = document.querySelector('[role=dialog][aria-label=Settings]');
    window.__cardWatch = new MutationObserver(() => sheet.querySelectorAll('.cv-settings-label').forEach((l) => window.__cardLabels.add(l.textContent)));
    window.__cardWatch.observe(sheet, { subtree: true, childList: true, characterData: true });`);
  await x.realClick(id, '[role=dialog] button', 'Restart engine');
  await x.poll(`return document.activeElement?.getAttribute('role') === 'switch'`, 'the focus back on the switch');
  await x.poll(`return window.__cardLabels.has('Starting your AI…')`, 'the restart shown as a start');
  await x.poll(labelShown('Local AI engine is running'), 'the engine running again', 60_000);
  const seen = await session.execute(`window.__cardWatch.disconnect(); return [...window.__cardLabels];`);
  assert.ok(!seen.includes('AI couldn’t start'), `no problem shown during the restart: ${seen.join(', ')}`);

  // The keyboard: the focused switch turned off with Space stops the engine, and on again starts it.
  await x.xdo('key', '--clearmodifiers', 'space');
  await x.poll(labelShown('AI is off'), 'AI off by the keyboard');
  await x.poll(`return document.activeElement?.getAttribute('role') === 'switch'`, 'the focus kept on the switch');
  assert.equal(await engineRunning(), false, 'turning AI off stopped the engine');
  await x.xdo('key', '--clearmodifiers', 'space');
  await x.poll(labelShown('Local AI engine is running'), 'the engine running after Space', 60_000);

  const toasts = await session.execute('return window.__toasts');
  assert.deepEqual(toasts.filter((t) => /crash|restarted/i.test(t)), [], `no crash told for what the practitioner asked: ${toasts.join(' | ')}`);

  // The AI setup: the engine check, then, this build naming no model server, where the model's file goes.
  const models = join(env.XDG_DATA_HOME, 'com.corvane.app', 'models');
  await x.realClick(id, '[role=dialog] button', 'Set up AI');
  await x.poll(dialogTitle('Add the AI model file'), 'the file to put in place', 60_000);
  const texts = `return [...document.querySelectorAll('.cv-ai-setup p, .cv-ai-setup button')].map((e) => e.textContent)`;
  const asked = [
    'This build of Corvane has no model server to download AI models from. Corvane drafts summaries and write-up sections on your computer, from a model file you copy there once.',
    `Copy the file Qwen_Qwen3.5-4B-Q4_K_M.gguf into ${models}, then come back here: Corvane finds it there.`,
    'Skip for now',
    'Check again',
    'Open models folder',
  ];
  assert.deepEqual(await session.execute(texts), asked, 'no download and no retry that cannot succeed');
  await x.screenshot('ai-setup-offer-light');

  // "Check again" by the keyboard: the file is not there, and the setup says so again, not that the AI is ready.
  await x.poll(`return document.activeElement?.closest('.cv-ai-setup') !== null`, 'the focus inside the setup');
  await x.poll(`const b = [...document.querySelectorAll('.cv-ai-setup button')].find((e) => e.textContent === 'Check again'); b?.focus(); return document.activeElement === b`, 'Check again focused');
  await x.xdo('key', '--clearmodifiers', 'Return');
  await x.poll(`return document.activeElement?.textContent === 'Check again'`, 'the focus kept on Check again');
  assert.equal(await session.execute(`return document.querySelector('.cv-ai-setup h2')?.textContent`), 'Add the AI model file');
  assert.deepEqual(await session.execute(texts), asked);
  await x.poll(`return document.querySelector('.cv-download-bar') === null`, 'no download shown');
  await x.xdo('key', '--clearmodifiers', 'Escape');
  await x.poll(`return document.querySelector('.cv-ai-setup') === null && document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the setup closed, the settings still open');

  // The same screens in the dark theme.
  await x.realClick(id, '.cv-settings-nav-item', 'General');
  await x.realClick(id, '.cv-segment', 'Dark');
  await x.poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  await x.realClick(id, '.cv-settings-nav-item', 'AI Assistant');
  await x.poll(labelShown('Local AI engine is running'), 'the engine card again');
  await x.screenshot('ai-engine-dark');
  await x.realClick(id, '[role=dialog] button', 'Set up AI');
  await x.poll(dialogTitle('Add the AI model file'), 'the file to put in place, dark', 60_000);
  await x.screenshot('ai-setup-offer-dark');
});
