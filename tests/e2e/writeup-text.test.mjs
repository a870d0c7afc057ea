// A finished write-up read and saved as text in the real window under Xvfb,
// with real X input: the session's row in the student's list opens its
// Write-up dialog, which shows the text, its status and length, and "Export
// as text" saves it through the desktop's save panel. The file is read back.
// Screenshots go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Robin Textline';
const TEXT = 'Robin settled quickly after the transition.\n\nCalling out was seen twice, both during independent work.';

const { home, env: homeEnv } = isolatedHome('corvane-writeup-text-e2e-');
// Keys and clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { poll, screenshot, findWindow, realClick, openStudent, saveThroughPanel } = xWindow({ env, current: () => ({ driver, session }) });
const out = mkdtempSync(join(tmpdir(), 'corvane-writeup-text-out-'));

const SEED = `async (storage, name, text) => {
  const studentId = await storage.students.save({ name });
  const doc = { type: 'doc', content: text.split('\\n\\n').map((t) => ({ type: 'paragraph', content: [{ type: 'text', text: t }] })) };
  const id = await storage.sessions.save({
    studentId, studentName: name, date: new Date(2026, 2, 4, 9, 5).toISOString(), method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }], intervalSec: 20, intervalCount: 3, duration: 60, observationDuration: 60,
    data: [[true], [false], [true]], peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1, context: 'Library',
  });
  // A write-up is written onto a saved session, as the write-up screen does.
  await storage.sessions.update(id, {
    writeUpDraft: JSON.stringify(doc), writeUpPlainText: text, writeUpStatus: 'complete', writeUpUpdatedAt: new Date(2026, 2, 5, 10, 0).toISOString(),
  });
  return { studentId, id };
}`;

let seeded;

before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: SEED, args: [STUDENT, TEXT] }));
});

after(async () => {
  await endApp({ session, driver, home });
  rmSync(out, { recursive: true, force: true });
});

test('a finished write-up opens from its row and is saved as a text file', async () => {
  const windowId = await findWindow();
  await openStudent(windowId, STUDENT);
  const button = `.cv-history [data-session-id="${seeded.id}"] button.cv-history-action`;
  await poll(`return [...document.querySelectorAll('${button}')].some((b) => b.textContent.trim() === 'Write-up')`, 'the Write-up button on the row').catch(async (error) => {
    await screenshot('writeup-text-hub');
    console.error(await session.execute(`return document.querySelector('main')?.innerText.slice(0, 1500)`));
    throw error;
  });
  const label = await session.execute(`return [...document.querySelectorAll('${button}')].find((b) => b.textContent.trim() === 'Write-up').getAttribute('aria-label')`);
  await realClick(windowId, button, label);
  await poll(`return document.querySelector('[role=dialog] .cv-writeup-text') !== null`, 'the Write-up dialog');
  await screenshot('writeup-text-dialog');
  const dialog = await session.execute(`const d = document.querySelector('[role=dialog]'); return { title: d.querySelector('h2')?.textContent, line: d.querySelector('.cv-writeup-line')?.textContent, text: d.querySelector('.cv-writeup-text')?.textContent }`);
  assert.deepEqual(dialog, { title: 'Write-up', line: 'Robin Textline · Completed write-up · 15 words · saved Mar 5', text: TEXT });

  const target = join(out, 'robin.txt');
  await realClick(windowId, '[role=dialog] button', 'Export as text');
  await saveThroughPanel(target, 'writeup-text-save-panel');
  for (let i = 0; i < 100 && !existsSync(target); i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(readFileSync(target, 'utf8'), TEXT);
  // The dialog stays open and says nothing went wrong.
  assert.equal(await session.execute(`return document.querySelector('[role=dialog] [role=alert]') === null && document.querySelector('[role=dialog]') !== null`), true);
  await screenshot('writeup-text-saved');
});
