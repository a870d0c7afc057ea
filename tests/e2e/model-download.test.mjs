// A model downloaded in Settings › AI Assistant of the real window, under
// real X input, from a model server on loopback: corvane-loopback (the
// application pointed at this test's servers) fetches the tiny model that the
// infer tests write first, served as the small built-in model by nginx over
// HTTPS with a certificate of this test's own authority, each connection held
// to a rate at which the progress can be watched. The download shows its
// progress, is cancelled, resumes from what it kept, completes with the
// served file's digest, becomes the model in use, and the real engine answers
// on it. Screenshots, light and dark, go to CORVANE_SCREENSHOTS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { fileDigest, startNginx, testAuthority, writeDeployment } from './loopback-servers.mjs';
import { INVOKE, endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_LOOPBACK_BINARY ?? 'build/native/corvane-loopback');
const tinyModel = resolve(process.env.CORVANE_INFER_TINY_MODEL ?? 'build/test-tmp/infer/tiny.gguf');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const MODEL_FILE = 'Qwen_Qwen3.5-4B-Q4_K_M.gguf';
const ROW = '.cv-model-row[data-model="qwen3.5:4b"]';

// The small model's row as the page shows it.
const ROW_STATE = `const row = document.querySelector('${ROW}');
  if (!row) return null;
  return {
    text: row.querySelector('.cv-settings-row-text').textContent,
    progress: row.querySelector('.cv-model-progress span')?.textContent ?? null,
    buttons: [...row.querySelectorAll('button')].map((b) => ({ text: b.textContent, disabled: b.disabled })),
    notes: [...document.querySelectorAll('.cv-settings-note')].map((n) => n.textContent),
  };`;

// Where the small model's row and the sidebar behind the Settings sheet are
// drawn while a download shows: the lines the model's name takes, the widths
// and rects of the row's text and controls, the sidebar's and its last
// entry's rects, and the download bar's rect.
const LAYOUT = `const rect = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width }; };
  const row = document.querySelector('${ROW}');
  const name = document.createRange();
  name.selectNodeContents(row.querySelector('.cv-settings-label').firstChild);
  const lineTops = new Set([...name.getClientRects()].map((r) => Math.round(r.top)));
  const sidebar = document.querySelector('.cv-sidebar');
  const entries = sidebar ? sidebar.querySelectorAll('.cv-nav-button') : [];
  const last = entries[entries.length - 1];
  const bar = document.querySelector('.cv-download-bar');
  return {
    window: { width: window.innerWidth, height: window.innerHeight },
    nameLines: lineTops.size,
    text: rect(row.querySelector('.cv-settings-row-text')),
    actions: rect(row.querySelector('.cv-model-actions')),
    sidebar: sidebar && rect(sidebar),
    last: last && { text: last.textContent, ...rect(last) },
    bar: bar && rect(bar),
  };`;

const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// While the row shows a download: the model's name stays on one line in a
// readable column that the progress and Cancel do not cover, and the download
// bar leaves the whole sidebar, its last entry included, in view above it.
function assertRoomBesideTheDownload(layout, when) {
  const seen = `${when}: ${JSON.stringify(layout)}`;
  assert.equal(layout.nameLines, 1, `the name on one line, ${seen}`);
  assert.ok(layout.text.width >= 200, `the name and description at least 200 px wide, ${seen}`);
  assert.ok(!overlap(layout.text, layout.actions), `the controls beside or below the text, ${seen}`);
  assert.ok(layout.bar && layout.sidebar && layout.last, `the bar and the sidebar, ${seen}`);
  assert.equal(layout.last.text, 'Try demo mode', seen);
  assert.ok(layout.sidebar.bottom <= layout.bar.top + 0.5, `the sidebar ends above the bar, ${seen}`);
  assert.ok(!overlap(layout.last, layout.bar), `the last entry clear of the bar, ${seen}`);
}

// Settings › General › Theme chosen with the mouse, then back to AI Assistant.
async function chooseTheme(x, id, label) {
  await x.realClick(id, '.cv-settings-nav-item', 'General');
  await x.realClick(id, '.cv-segment', label);
  await x.poll(`return document.documentElement.dataset.theme === '${label.toLowerCase()}'`, `the ${label} theme`);
  await x.realClick(id, '.cv-settings-nav-item', 'AI Assistant');
}

// The requests nginx answered: range asked for, status, body bytes sent.
const served = (log) =>
  readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((line) => {
    const [range, status, bytes] = line.split(' ');
    return { range, status: Number(status), bytes: Number(bytes) };
  });

// Asks `check` until it answers something, within a deadline.
async function waitFor(check, what, deadlineMs = 20_000) {
  for (const deadline = Date.now() + deadlineMs; Date.now() < deadline; await new Promise((r) => setTimeout(r, 50))) {
    const value = await check();
    if (value) return value;
  }
  throw new Error(`timed out waiting for ${what}`);
}

/**
 * The tiny model served as the small built-in model by nginx on loopback, and
 * corvane-loopback started on a fresh home with that server as its model
 * server; its deployment names the server's authority only when `trusted`.
 * The application and the server end with the test `t`.
 */
async function startServedApplication(t, prefix, { trusted }) {
  const cleanups = [];
  t.after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  });
  const { home, env } = isolatedHome(prefix);
  const authority = await testAuthority(join(home, 'authority'));
  const root = join(home, 'served');
  mkdirSync(root);
  copyFileSync(tinyModel, join(root, MODEL_FILE));
  const pin = await fileDigest(tinyModel);
  // Four chunks of about 9 MB, each at 1 MB/s: the whole file takes about nine seconds.
  const server = await startNginx({ authority, root, folder: join(home, 'nginx'), rate: '1m' });
  cleanups.push(server.stop);
  env.CORVANE_LOOPBACK_DEPLOYMENT = writeDeployment(join(home, 'deployment.json'), {
    model_base_url: server.url('/files'),
    served_models: [{ name: 'qwen3.5:4b', sha256: pin.sha256, size_bytes: pin.size }],
    ...(trusted ? { certificate_authorities: authority.ca } : {}),
  });
  // One engine thread: the desktop tests run beside others.
  env.CORVANE_INFER_THREADS = '1';
  const xenv = { ...env, GDK_BACKEND: 'x11' };

  const { driver, session } = await startSeeded({ driverPath, binary, env: xenv, seed: 'async () => null' });
  cleanups.push(() => endApp({ driver, session, home }));
  const x = xWindow({ env: xenv, current: () => ({ driver, session }) });
  const id = await x.findWindow();
  const models = join(env.XDG_DATA_HOME, 'com.corvane.app', 'models');
  return { pin, session, x, id, models, accessLog: join(home, 'nginx', 'access.log') };
}

test('a model downloaded from the loopback server in Settings: progress, cancel, resume, in use', async (t) => {
  const { pin, session, x, id, models, accessLog } = await startServedApplication(t, 'corvane-model-download-e2e-', { trusted: true });
  const row = () => session.execute(ROW_STATE);

  // What the native side tells the page about the download, kept in the page.
  await session.executeAsync(`const done = arguments[0];
    window.__downloadStatus = [];
    window.__CORVANE_SHELL__.listen('download-status', (e) => window.__downloadStatus.push(e.payload)).then(() => done());`);

  await x.turnOnLocalAi(id);
  await x.poll(`return document.querySelector('${ROW}') !== null`, 'the small model');
  const listed = await row();
  // The row tells the size of the file this server holds, in decimal megabytes.
  assert.match(listed.text, /^Corvane Lookout36 MB · Fast, and runs well on computers with 8 GB of RAM\.$/);
  assert.deepEqual(listed.buttons, [{ text: 'Download', disabled: false }]);

  // Download: the progress moves.
  await x.realClick(id, `${ROW} button`, 'Download');
  const seenMoving = await x.poll(
    `const label = document.querySelector('${ROW} .cv-model-progress span')?.textContent ?? '';
     const percent = /^(\\d+)% /.exec(label);
     if (!percent) return null;
     (window.__percents ??= new Set()).add(Number(percent[1]));
     const moving = [...window.__percents].filter((p) => p > 0);
     return moving.length >= 2 && Number(percent[1]) < 70 ? { label, moving } : null;`,
    'the download progress to move',
    30_000,
  );
  assert.match(seenMoving.label, /^\d+% \d+\.\d MB\/s$/, 'percent and speed');
  const during = await row();
  assert.deepEqual(during.buttons, [{ text: 'Cancel', disabled: false }]);
  assert.deepEqual(await session.execute(`return [...document.querySelectorAll('.cv-model-row:not([data-model="qwen3.5:4b"]) button')].map((b) => [b.textContent, b.disabled])`),
    [['Download', true]], 'no second download while one is shown');
  assertRoomBesideTheDownload(await session.execute(LAYOUT), 'the download, in the window as it opens');
  await x.screenshot('model-download-progress-light');

  // Cancel: the download stops where it is, without a note.
  await x.realClick(id, `${ROW} button`, 'Cancel');
  const cancelled = await x.poll(
    `const s = window.__downloadStatus.find((p) => p.status === 'cancelled');
     const row = document.querySelector('${ROW}');
     const back = [...row.querySelectorAll('button')].map((b) => b.textContent).join() === 'Download';
     return s && back ? s : null;`,
    'the cancelled download',
  );
  assert.ok(cancelled.bytes_completed > 0 && cancelled.bytes_completed < pin.size, `kept ${cancelled.bytes_completed} bytes`);
  // The reply to the download was "Download cancelled": any other failure leaves a note in the section.
  assert.deepEqual((await row()).notes, []);
  assert.ok(existsSync(join(models, `${MODEL_FILE}.part`)), 'the part file stays for the resume');
  assert.ok(!existsSync(join(models, MODEL_FILE)));
  const kept = await session.executeAsync(INVOKE, 'check_download_progress', { name: 'qwen3.5:4b' });
  assert.equal(kept.ok, true, JSON.stringify(kept));
  assert.ok(kept.value > 0 && kept.value <= cancelled.bytes_completed, `the manifest keeps ${kept.value} bytes`);
  // The first attempt's requests, each logged once its connection is closed: the probe and four chunks.
  const first = await waitFor(() => {
    const lines = existsSync(accessLog) ? served(accessLog) : [];
    return lines.length >= 5 ? lines : null;
  }, "the first attempt's requests in the server's log");
  assert.deepEqual(first.map((r) => r.status), [206, 206, 206, 206, 206], JSON.stringify(first));

  // The resume is watched in the dark theme and in the narrowest window.
  await chooseTheme(x, id, 'Dark');
  const opened = await x.xdo('getwindowgeometry', '--shell', id);
  const size = (name) => Number(opened.match(new RegExp(`^${name}=(\\d+)$`, 'm'))[1]);
  const openedSize = await session.execute('return { width: window.innerWidth, height: window.innerHeight }');
  // The page's least size is 680 × 540; the window around it adds its title bar.
  await x.xdo('windowsize', '--sync', id, 680 + size('WIDTH') - openedSize.width, 540 + size('HEIGHT') - openedSize.height);
  await x.poll(`return window.innerWidth <= 690 && window.innerHeight <= 550`, 'the narrowest window');

  // Download again: it resumes from what it kept.
  await x.realClick(id, `${ROW} button`, 'Download');
  const resuming = await x.poll(
    `const label = document.querySelector('${ROW} .cv-model-progress span')?.textContent ?? '';
     return label.startsWith('Resuming... ') ? label : null;`,
    'the resuming download',
  );
  assert.match(resuming, /^Resuming\.\.\. \d+%/);
  assert.ok(Number(/(\d+)%/.exec(resuming)[1]) >= Math.floor((kept.value / (36 * 1048576)) * 100) - 1, resuming);
  assertRoomBesideTheDownload(await session.execute(LAYOUT), 'the resume, in the narrow window');
  await x.screenshot('model-download-resuming-narrow-dark');
  await x.xdo('windowsize', '--sync', id, size('WIDTH'), size('HEIGHT'));
  await x.poll(`return window.innerWidth === ${openedSize.width} && window.innerHeight === ${openedSize.height}`, 'the window at its first size');
  const resumed = await x.poll(`return window.__downloadStatus.find((p) => p.status === 'resuming') ?? null`, 'the native resume');
  assert.equal(resumed.bytes_completed, kept.value, 'the native side resumes from the kept bytes');

  // It completes, is checked, and becomes the model in use.
  const done = await x.poll(
    `const row = document.querySelector('${ROW}');
     const buttons = [...row.querySelectorAll('button')].map((b) => b.textContent + (b.disabled ? ':disabled' : ''));
     return row.querySelector('.cv-model-badge')?.textContent === 'Active' && buttons.join() === 'Delete:disabled' ? buttons : null;`,
    'the downloaded model, active',
    90_000,
  );
  assert.deepEqual(done, ['Delete:disabled']);
  const statuses = await session.execute(`return window.__downloadStatus.map((p) => p.status)`);
  assert.deepEqual(statuses.slice(-3), ['resuming', 'verifying', 'complete'], statuses.join());
  assert.deepEqual((await row()).notes, []);
  assert.deepEqual(await fileDigest(join(models, MODEL_FILE)), pin, 'the installed file is the served file');
  assert.ok(!existsSync(join(models, `${MODEL_FILE}.part`)) && !existsSync(join(models, `${MODEL_FILE}.part.json`)));
  // The resume asked only for what was missing: a probe and ranges, answered 206, the missing bytes and no more.
  const resent = served(accessLog).slice(first.length);
  assert.ok(resent.length >= 2 && resent.every((r) => r.status === 206 && r.range.startsWith('bytes=')), JSON.stringify(resent));
  const resentBytes = resent.reduce((sum, r) => sum + r.bytes, 0);
  assert.ok(resentBytes >= pin.size - kept.value && resentBytes <= pin.size - kept.value + 1,
    `resent ${resentBytes} bytes for the ${pin.size - kept.value} missing`);
  await x.screenshot('model-download-active-dark');

  // The settings keep it as the model, and the real engine answers on the downloaded file.
  const settings = await waitFor(async () => {
    const read = await x.inPage(`async (storage) => storage.get('prefs:llm')`);
    assert.equal(read.failed, undefined, read.failed);
    return read.value?.model === 'qwen3.5:4b' ? read.value : null;
  }, 'the stored AI settings to name the model');
  assert.equal(settings.enabled, true);
  await session.setScriptTimeout(120_000);
  const answer = await session.executeAsync(INVOKE, 'generate', {
    prompt: 'Once upon a time', model: settings.model, maxTokens: 8, temperature: 0, minP: 0, topP: 1,
    repeatPenalty: 1, repeatLastN: 0, stopTokens: [], requestId: 'downloaded-model',
  });
  assert.equal(answer.ok, true, `generate failed: ${JSON.stringify(answer)}`);
  assert.ok(answer.value.text.length > 0, 'the engine wrote text');
  assert.deepEqual(await session.executeAsync(INVOKE, 'sidecar_status', {}), { ok: true, value: { running: true } });
  await x.poll(`return document.querySelector('${ROW} .cv-model-badge')?.textContent === 'Active'`, 'the row, still in use');

  // The same section in the light theme.
  await chooseTheme(x, id, 'Light');
  await x.poll(`return document.querySelector('${ROW} .cv-model-badge')?.textContent === 'Active'`, 'the models again');
  await x.screenshot('model-download-active-light');
});

test('a model server whose certificate this copy does not trust is refused before any request', async (t) => {
  const { session, x, id, models, accessLog } = await startServedApplication(t, 'corvane-model-untrusted-e2e-', { trusted: false });
  await x.turnOnLocalAi(id);
  await x.realClick(id, `${ROW} button`, 'Download');
  const refused = await x.poll(
    `const notes = [...document.querySelectorAll('.cv-settings-note')].map((n) => n.textContent);
     const back = [...document.querySelectorAll('${ROW} button')].map((b) => b.textContent).join() === 'Download';
     return notes.length && back ? notes : null;`,
    'the refused download',
    60_000,
  );
  assert.deepEqual(refused, ['Download failed: The AI model could not be downloaded. Retry the download.']);
  await x.screenshot('model-download-untrusted-light');
  // The handshake failed: nginx answered no request, and nothing was written.
  assert.ok(!existsSync(accessLog) || readFileSync(accessLog, 'utf8') === '', 'no request reached the server');
  assert.ok(!existsSync(join(models, MODEL_FILE)) && !existsSync(join(models, `${MODEL_FILE}.part`)));
  const kept = await session.executeAsync(INVOKE, 'check_download_progress', { name: 'qwen3.5:4b' });
  assert.deepEqual(kept, { ok: true, value: 0 });
});
