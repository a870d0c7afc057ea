// Session files in the real window under Xvfb, with real X input: two
// sessions are shared from a student's list into a password-sealed
// ".corvane" file through the desktop's save panel, and imported under a
// second data folder through the page's file picker; the sessions read back
// the same. The window is a secure context, so the page's cryptography runs.
// Screenshots go to CORVANE_SCREENSHOTS when set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

import { windowNamed, xdotool } from './recording.mjs';
import { endApp, isolatedHome, newSession, pollPage, reloadPage, removeTestHome, screenshotAfterPaint, startDriver, storageCaller, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PASSWORD = 'shared secret 2026';

async function openApp(prefix) {
  const { home, env } = isolatedHome(prefix);
  const driver = await startDriver({ driverPath, env });
  const session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  const poll = (script, what) => pollPage(session, script, what, 30_000);
  const inPage = storageCaller(session);
  const click = (text, selector = 'button, [role=menuitem]') =>
    poll(
      `const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled);
       if (el) el.click(); return !!el;`,
      text,
    );
  // A menu opens on a real key press on its focused button. A screen that
  // has just opened may still move the focus to its heading, so the press is
  // tried again until the menu shows.
  const openMenu = async (text) => {
    const focus = `const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled);
       if (el) el.focus(); return !!el && document.activeElement === el;`;
    for (let attempt = 0; ; attempt++) {
      await poll(focus, text);
      xdotool('windowfocus', '--sync', await windowNamed('Corvane'));
      await poll(focus, text);
      xdotool('key', '--clearmodifiers', 'Return');
      try {
        await pollPage(session, `return document.querySelector('[role=menu]') !== null`, `the menu of ${text}`, 3000);
        return;
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
  };
  // A real key press on a focused button (the page's file picker opens only for real input).
  const press = async (text) => {
    const focus = `const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled);
       if (el) el.focus(); return !!el && document.activeElement === el;`;
    await poll(focus, text);
    xdotool('windowfocus', '--sync', await windowNamed('Corvane'));
    await poll(focus, text);
    xdotool('key', '--clearmodifiers', 'Return');
  };
  const end = () => endApp({ session, driver, home });
  return { home, session, poll, inPage, click, openMenu, press, end };
}

/** The student's hub, opened from the roster as a user would. */
async function openHub(app, studentId, name) {
  await reloadPage(app.session);
  await app.poll(`const b = document.querySelector('tr[data-student-id="${studentId}"] .cv-name'); if (b) b.click(); return !!b;`, 'the student in the roster');
  await app.poll(`return document.querySelector('main[data-screen=hub] h1')?.textContent === ${JSON.stringify(name)}`, 'the hub');
}

/** Real keys into the focused field of the main window. */
function typeInto(window, text) {
  xdotool('windowfocus', '--sync', window);
  xdotool('type', '--delay', 20, text);
}

const SESSIONS = [
  { date: '2026-03-02T09:00:00.000Z', method: 'PARTIAL_INTERVAL', behaviors: [{ name: 'Calling out' }], intervalSec: 10, intervalCount: 3, data: [[true], [false], [true]], context: 'Math' },
  { date: '2026-03-03T10:30:00.000Z', method: 'FREQUENCY', behaviors: [{ name: 'Out of seat' }], duration: 600, frequencyEvents: [{ id: 'e1', behaviorIndex: 0, behaviorName: 'Out of seat', elapsed: 42, subject: 'target' }], context: 'Reading' },
];
const comparable = (list) =>
  list
    .map((s) => ({ date: s.date, method: s.method, context: s.context, behaviors: s.behaviors, data: s.method === 'FREQUENCY' ? undefined : s.data, events: s.frequencyEvents?.length ?? 0 }))
    .sort((a, b) => a.date.localeCompare(b.date));

test('two sessions travel in one sealed file from one data folder to another', async () => {
  const out = mkdtempSync(join(tmpdir(), 'corvane-session-file-'));
  const target = join(out, 'handover.corvane');
  let exported;

  const first = await openApp('corvane-session-files-a-');
  try {
    // WebCrypto and the clipboard need a secure context; the embedded scheme is one.
    assert.deepEqual(await first.session.execute('return [window.isSecureContext, typeof crypto.subtle?.deriveKey, typeof navigator.clipboard?.writeText]'), [true, 'function', 'function']);

    const studentId = await first.inPage(`async (storage) => storage.students.save({ name: 'Ada Lee' })`);
    for (const s of SESSIONS) await first.inPage(`async (storage, studentId, s) => storage.sessions.save({ ...s, studentId, studentName: 'Ada Lee' })`, studentId, s);
    exported = await first.inPage(`async (storage) => storage.sessions.list()`);
    assert.equal(exported.length, 2);

    await openHub(first, studentId, 'Ada Lee');
    await first.openMenu('Export ▾');
    await first.click('Share');
    await first.poll(`return document.querySelector('[role=dialog] h2')?.textContent === 'Share Sessions'`, 'the share dialog');
    await first.poll(`return document.activeElement?.placeholder === 'At least 8 characters'`, 'the password field focused');
    const main = await windowNamed('Corvane');
    typeInto(main, 'short');
    xdotool('key', '--clearmodifiers', 'Return'); // on to the confirmation
    typeInto(main, 'short');
    xdotool('key', '--clearmodifiers', 'Return');
    await first.poll(`return document.querySelector('[role=dialog] [role=alert]')?.textContent === 'Password must be at least 8 characters'`, 'the short password refused');
    await first.session.execute(`for (const i of document.querySelectorAll('[role=dialog] input')) { Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, ''); i.dispatchEvent(new Event('input', { bubbles: true })); }
      document.querySelector('[role=dialog] input[placeholder="At least 8 characters"]').focus();`);
    typeInto(main, PASSWORD);
    xdotool('key', '--clearmodifiers', 'Return');
    typeInto(main, PASSWORD);
    await screenshotAfterPaint(first.session, 'share-dialog');
    xdotool('key', '--clearmodifiers', 'Return');

    // The desktop's save panel, answered with real keys: the whole path in the name field.
    const panel = await windowNamed('Save');
    await sleep(500);
    await run('import', ['-window', 'root', resolve(process.env.CORVANE_SCREENSHOTS ?? out, 'save-panel.png')]).catch(() => {});
    xdotool('windowfocus', '--sync', panel);
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    xdotool('type', '--delay', 20, target);
    xdotool('key', '--clearmodifiers', 'Return');
    await first.poll(`return document.querySelector('[role=dialog]') === null`, 'the share dialog to close once saved');
    assert.ok(existsSync(target), 'the file is where the panel said');
    const text = readFileSync(target, 'utf8');
    assert.match(text, /^[A-Za-z0-9+/]+=*$/, 'the file is Base64 text only');
    assert.ok(!text.includes('Ada'), 'nothing readable without the password');
    assert.deepEqual(readdirSync(out).filter((n) => n.startsWith('.corvane-export-')), [], 'no staging file left');

    // A path the panel never handed out is refused by the native side.
    const refused = await first.session.executeAsync(`const done = arguments[0];
      window.__CORVANE_SHELL__.invoke('save_export_file', new Uint8Array([1, 2]), { headers: { 'x-export-path': btoa(${JSON.stringify(join(out, 'other.corvane'))}) } })
        .then(() => done('saved'), (e) => done(String(e)));`);
    assert.equal(refused, 'Permission denied: choose the export location in the save dialog.');
    assert.ok(!existsSync(join(out, 'other.corvane')));
  } finally {
    await first.end();
  }

  const second = await openApp('corvane-session-files-b-');
  try {
    const hostId = await second.inPage(`async (storage) => storage.students.save({ name: 'Someone Else' })`);
    await openHub(second, hostId, 'Someone Else');
    await second.openMenu('More actions ▾');
    await second.click('Import');
    await second.poll(`return document.querySelector('[role=dialog] h2')?.textContent === 'Import Session'`, 'the import dialog');
    // Under the driver the web view answers its file chooser with the files
    // the driver hands it (a real chooser never shows in an automated window).
    await second.session.sendKeys(await second.session.findElement('[role=dialog] input[type=file]'), target);
    await second.poll(`return [...document.querySelectorAll('[role=dialog] span')].some((s) => s.textContent === 'handover.corvane')`, 'the chosen file');
    const main = await windowNamed('Corvane');
    await second.poll(`return document.activeElement?.placeholder === 'Enter file password'`, 'the password field focused');
    typeInto(main, 'not the password');
    xdotool('key', '--clearmodifiers', 'Return');
    await second.poll(`return document.querySelector('[role=dialog] [role=alert]')?.textContent === 'Wrong password or corrupted file'`, 'the wrong password refused');
    assert.deepEqual(await second.inPage(`async (storage) => storage.sessions.list()`), []);
    await second.session.execute(`const i = document.querySelector('[role=dialog] input[placeholder="Enter file password"]'); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, ''); i.dispatchEvent(new Event('input', { bubbles: true })); i.focus();`);
    typeInto(main, PASSWORD);
    await screenshotAfterPaint(second.session, 'import-dialog');
    xdotool('key', '--clearmodifiers', 'Return');
    await second.poll(`return document.querySelector('[role=dialog]') === null`, 'the import dialog to close');
    await second.poll(`return [...document.querySelectorAll('.cv-toasts li')].some((t) => t.textContent.includes('2 sessions imported'))`, 'the import notice');

    const students = await second.inPage(`async (storage) => (await storage.students.list()).map((s) => s.name).sort()`);
    assert.deepEqual(students, ['Ada Lee', 'Someone Else']);
    const imported = await second.inPage(`async (storage) => storage.sessions.list()`);
    assert.deepEqual(comparable(imported), comparable(exported));

    // The same file again files nothing twice.
    await second.openMenu('More actions ▾');
    await second.click('Import');
    await second.poll(`return document.querySelector('[role=dialog] h2')?.textContent === 'Import Session'`, 'the import dialog again');
    writeFileSync(join(out, 'copy.corvane'), readFileSync(target));
    await second.session.sendKeys(await second.session.findElement('[role=dialog] input[type=file]'), join(out, 'copy.corvane'));
    await second.poll(`return [...document.querySelectorAll('[role=dialog] span')].some((s) => s.textContent === 'copy.corvane')`, 'the copy chosen');
    await second.poll(`return document.activeElement?.placeholder === 'Enter file password'`, 'the password field focused again');
    typeInto(main, PASSWORD);
    xdotool('key', '--clearmodifiers', 'Return');
    await second.poll(`return document.querySelector('[role=dialog]') === null`, 'the second import to close');
    assert.equal((await second.inPage(`async (storage) => storage.sessions.list()`)).length, 2);
  } finally {
    await second.end();
    removeTestHome(out);
  }
});
