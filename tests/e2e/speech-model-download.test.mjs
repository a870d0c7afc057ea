// The voice model downloaded in Settings › Transcription of the real window,
// under real X input, from servers on loopback: corvane-loopback (the
// application pointed at this test's servers) fetches the Whisper Small.en
// file (the voice model the engine runs) as the test makes it, served by
// nginx over HTTPS with a certificate of the
// test's own authority, each connection held to a rate at which the progress
// can be watched. The row shows its size, the download shows "Downloading… N%"
// with Cancel, a cancel returns the row to its offer without a note, and a
// second download installs the export, which the row then reports as
// installed. Screenshots, light and dark, go to CORVANE_SCREENSHOTS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { fileDigest, startNginx, testAuthority, writeDeployment } from './loopback-servers.mjs';
import { endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_LOOPBACK_BINARY ?? 'build/native/corvane-loopback');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const FOLDER = 'whisper';
// The model's file as this test makes it: about 3.5 MB at 1 MB/s.
const FILES = [['ggml-small.en.bin', 3_509_384]];

const ROW_STATE = `const label = [...document.querySelectorAll('.cv-settings-label')].find((l) => l.textContent === 'Dictation and voice notes');
  const row = label?.closest('.cv-settings-row');
  if (!row) return { checking: [...document.querySelectorAll('.cv-settings-note')].some((n) => n.textContent === 'Checking models…') };
  return {
    hint: row.querySelector('.cv-settings-hint')?.textContent ?? null,
    states: [...row.querySelectorAll('.cv-speech-model-state')].map((s) => s.textContent),
    failures: [...row.querySelectorAll('.cv-speech-model-failure')].map((s) => s.textContent),
    buttons: [...row.querySelectorAll('button')].map((b) => ({ text: b.textContent, disabled: b.disabled })),
    progress: row.querySelector('progress')?.value ?? null,
  };`;

async function chooseTheme(x, id, label) {
  await x.realClick(id, '.cv-settings-nav-item', 'General');
  await x.realClick(id, '.cv-segment', label);
  await x.poll(`return document.documentElement.dataset.theme === '${label.toLowerCase()}'`, `the ${label} theme`);
  await x.realClick(id, '.cv-settings-nav-item', 'Transcription');
}

test('the voice model downloaded in Settings › Transcription: size, progress, cancel, installed', async (t) => {
  const cleanups = [];
  t.after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  });
  const { home, env } = isolatedHome('corvane-speech-model-download-e2e-');
  const authority = await testAuthority(join(home, 'authority'));
  const root = join(home, 'served');
  mkdirSync(join(root, 'hub', FOLDER), { recursive: true });
  const served = [];
  for (const [name, size] of FILES) {
    const path = join(root, 'hub', FOLDER, name);
    writeFileSync(path, randomBytes(size));
    const pin = await fileDigest(path);
    served.push({ relative_path: `${FOLDER}/${name}`, sha256: pin.sha256, size_bytes: pin.size });
  }
  const server = await startNginx({ authority, root, folder: join(home, 'nginx'), rate: '1m' });
  cleanups.push(server.stop);
  env.CORVANE_LOOPBACK_DEPLOYMENT = writeDeployment(join(home, 'deployment.json'), {
    model_base_url: server.url('/files'),
    speech_model_hub_url: server.url('/files/hub'),
    served_speech_files: served,
    certificate_authorities: authority.ca,
  });
  const xenv = { ...env, GDK_BACKEND: 'x11' };
  const { driver, session } = await startSeeded({ driverPath, binary, env: xenv, seed: 'async () => null' });
  cleanups.push(() => endApp({ driver, session, home }));
  const x = xWindow({ env: xenv, current: () => ({ driver, session }) });
  const id = await x.findWindow();
  const models = join(env.XDG_DATA_HOME, 'com.corvane.app', 'corvane-data', 'audio-models');
  const row = () => session.execute(ROW_STATE);

  // Settings › Transcription, opened with the keyboard and the mouse.
  await x.xdo('windowfocus', '--sync', id);
  await x.xdo('key', '--clearmodifiers', 'ctrl+comma');
  await x.poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await x.realClick(id, '.cv-settings-nav-item', 'Transcription');
  await x.poll(`const s = (() => { ${ROW_STATE} })(); return s.buttons ? s : null;`, 'the voice model row');
  const offered = await row();
  assert.equal(offered.hint, 'Dictate into text fields in Corvane and transcribe voice notes recorded in Companion.');
  // The served export's own size, in whole megabytes.
  assert.deepEqual(offered.states, ['~4 MB']);
  assert.deepEqual(offered.buttons, [{ text: 'Download', disabled: false }]);
  await x.screenshot('speech-model-offered-light');

  // Download: the progress moves, with Cancel beside it.
  await x.realClick(id, '.cv-settings-row button', 'Download');
  const moving = await x.poll(
    `const s = (() => { ${ROW_STATE} })();
     const percent = /^Downloading… (\\d+)%$/.exec(s.states?.[0] ?? '');
     if (!percent) return null;
     (window.__speechPercents ??= new Set()).add(Number(percent[1]));
     const seen = [...window.__speechPercents].filter((p) => p > 0);
     return seen.length >= 2 && Number(percent[1]) < 60 ? s : null;`,
    'the download progress to move',
    30_000,
  );
  assert.deepEqual(moving.buttons, [{ text: 'Cancel', disabled: false }]);
  assert.ok(moving.progress > 0 && moving.progress < 60, `the bar at ${moving.progress}`);
  // The focus went from Download to Cancel.
  assert.equal(await session.execute(`return document.activeElement?.textContent`), 'Cancel');
  await x.screenshot('speech-model-downloading-light');

  // Cancel: the row offers the download again, without a note, and nothing is installed.
  await x.realClick(id, '.cv-settings-row button', 'Cancel');
  const cancelled = await x.poll(
    `const s = (() => { ${ROW_STATE} })(); return s.buttons?.map((b) => b.text).join() === 'Download' ? s : null;`,
    'the row offering the download again',
  );
  assert.deepEqual(cancelled.failures, []);
  assert.deepEqual(cancelled.states, ['~4 MB']);
  assert.ok(!existsSync(join(models, FOLDER, FILES[0][0])), 'nothing installed by the cancelled download');
  // The native run ends at its next check and takes its staging folder with it.
  for (const deadline = Date.now() + 20_000; ; await new Promise((r) => setTimeout(r, 50))) {
    const staging = join(models, '.download-staging');
    if (!existsSync(staging) || readdirSync(staging).length === 0) break;
    assert.ok(Date.now() < deadline, 'the cancelled run left its staging folder');
  }

  // In the dark theme, the second download runs to the end and the row turns installed.
  await chooseTheme(x, id, 'Dark');
  await x.poll(`const s = (() => { ${ROW_STATE} })(); return s.buttons?.length === 1 ? s : null;`, 'the row in the dark theme');
  await x.realClick(id, '.cv-settings-row button', 'Download');
  await x.poll(`const s = (() => { ${ROW_STATE} })(); return /^Downloading… \\d+%$/.test(s.states?.[0] ?? '') ? s : null;`, 'the second download');
  await x.screenshot('speech-model-downloading-dark');
  const installed = await x.poll(
    `const s = (() => { ${ROW_STATE} })(); return s.states?.[0] === 'Installed' ? s : null;`,
    'the row turned installed',
    60_000,
  );
  // Installed, the row offers only the dictation key's Change link.
  assert.deepEqual(installed.buttons, [{ disabled: false, text: 'Change' }]);
  assert.deepEqual(installed.failures, []);
  await x.screenshot('speech-model-installed-dark');

  // What the row reports is on disk: the served file, private to this user.
  for (const file of served) {
    const path = join(models, file.relative_path);
    assert.deepEqual(await fileDigest(path), { sha256: file.sha256, size: file.size_bytes }, file.relative_path);
    assert.equal(statSync(path).mode & 0o777, 0o600, `${file.relative_path} is private`);
  }
  assert.equal(statSync(join(models, FOLDER)).mode & 0o777, 0o700);
  assert.deepEqual(readdirSync(join(models, '.download-staging')), []);

  await chooseTheme(x, id, 'Light');
  await x.poll(`const s = (() => { ${ROW_STATE} })(); return s.states?.[0] === 'Installed' ? s : null;`, 'the installed row, light');
  await x.screenshot('speech-model-installed-light');
});
