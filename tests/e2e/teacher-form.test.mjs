// The printable teacher form in the real window under Xvfb, with real X
// input: Teacher Log unlocked with its key chord, a form prepared for a
// student from the FBA Workspace (the teacher's name typed over the one on
// file), printed through the desktop's save panel; the saved PDF is read back
// with poppler and the teacher log it stored is read from the database.
// Screenshots go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, STUDENT_WITH_TARGETS, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Jordan Avery';
const TEACHER = 'Mr. Okafor';

const { home, env: homeEnv } = isolatedHome('corvane-teacher-form-e2e-');
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { xdo, poll, screenshot, findWindow, realClick, inPage, unlockTeacherLog, saveThroughPanel } = xWindow({ env, current: () => ({ driver, session }) });
const out = mkdtempSync(join(tmpdir(), 'corvane-teacher-form-out-'));

let seeded;
before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: STUDENT_WITH_TARGETS, args: [STUDENT, 'Ms. Rivera'] }));
});
after(async () => {
  await endApp({ session, driver, home });
  rmSync(out, { recursive: true, force: true });
});

const visibleText = (text) => `return [...document.querySelectorAll('button, h1, h2, h3, [role=menuitem]')].some((e) => e.textContent.trim() === ${JSON.stringify(text)})`;

test('a teacher form is prepared from the FBA Workspace and printed through the save panel', async () => {
  const windowId = await findWindow();
  // The feature stays hidden until its chord is pressed five times.
  await poll(`return [...document.querySelectorAll('tr[data-student-id] .cv-name')].some((n) => n.firstChild?.textContent === ${JSON.stringify(STUDENT)})`, 'the student in the roster');
  await unlockTeacherLog(windowId);
  assert.equal((await inPage(`async (storage) => storage.realAdapter.get('settings:teacherLogUnlocked')`)).value, true);

  await realClick(windowId, 'tr[data-student-id] .cv-name', STUDENT);
  await poll(`return document.querySelector('main[data-screen=hub] h1')?.textContent === ${JSON.stringify(STUDENT)}`, 'the hub');
  await realClick(windowId, 'button', 'FBA Workspace');
  await poll(visibleText('Teacher report'), 'the Teacher report section');
  await realClick(windowId, 'button', 'Add a teacher form');
  await poll(`return document.querySelector('[role=menu]') !== null`, 'the teacher form menu');
  await realClick(windowId, '[role=menuitem]', 'Print a form for the teacher');

  await poll(`return document.querySelector('main[data-screen=printableTeacherForm] h1')?.textContent === 'Teacher form'`, 'the teacher form screen');
  await poll(`return document.querySelector('input[placeholder="Teacher name"]')?.value === 'Ms. Rivera'`, 'the teacher on file');
  await poll(`return document.querySelectorAll('.cv-tf-targets input:checked').length === 2`, 'both targets ticked');
  await poll(`return document.querySelector('.cv-tf-previews')?.dataset.status === 'ready' && [...document.querySelectorAll('canvas.cv-pdf-page')].every((c) => c.dataset.drawn !== '0')`, 'the preview drawn', 60_000);
  assert.equal(await session.execute(`return document.querySelector('.cv-tf-status')?.textContent.includes('5 pages')`), true);
  // Laid out on threads of its own, served from the bundle under the page's policy.
  assert.equal(await session.execute(`return document.querySelector('.cv-tf-previews').dataset.layout`), 'thread');

  // Another teacher's name, typed with real keys over the one on file.
  await realClick(windowId, 'input[placeholder="Teacher name"]', null);
  await xdo('key', '--clearmodifiers', 'ctrl+a');
  await xdo('type', '--delay', '25', TEACHER);
  await poll(`return document.querySelector('input[placeholder="Teacher name"]').value === ${JSON.stringify(TEACHER)}`, 'the typed teacher');
  // The list editor by keyboard: the Antecedents tab, reached with the arrow key, highlights its column.
  await realClick(windowId, '[role=tab]', null);
  // The click gives the first tab the keyboard once the page has taken it (the preview may be drawing).
  await poll(`return document.activeElement?.getAttribute('role') === 'tab'`, 'a list tab with the keyboard');
  await xdo('key', 'Right');
  await poll(`return document.querySelector('[role=tab][aria-selected=true]')?.dataset.list === 'antecedents'`, 'the antecedents tab');
  await poll(`return document.querySelector('.cv-tf-previews')?.dataset.status === 'ready'`, 'the preview rebuilt', 60_000);
  await screenshot('teacher-form-screen');

  // "Export PDF" pressed with the keyboard; the save panel answered with real keys.
  const target = join(out, 'Teacher Form - Jordan Avery.pdf');
  await session.execute(`document.querySelector('.cv-tf-footer .cv-primary').focus()`);
  assert.equal(await session.execute(`return document.activeElement?.textContent`), 'Export PDF');
  await xdo('windowfocus', '--sync', windowId);
  await xdo('key', '--clearmodifiers', 'Return');
  await saveThroughPanel(target, 'teacher-form-save-panel');

  // Saved: the screen goes back to the FBA Workspace, or stays with a note when no viewer could open the file.
  await poll(
    `return document.querySelector('main[data-screen=hub]') !== null || (document.querySelector('.cv-tf-status .cv-saved-note [role=status]')?.textContent ?? '').startsWith('Saved to ')`,
    'the export to end',
    60_000,
  );
  assert.ok(existsSync(target), 'the PDF is where the panel said');
  assert.deepEqual(readdirSync(out).filter((n) => n !== 'Teacher Form - Jordan Avery.pdf'), [], 'no staging file left');
  const info = execFileSync('pdfinfo', [target], { encoding: 'utf8' });
  assert.match(info, /^Pages:\s+5$/m);
  assert.match(info, /^Page size:\s+792 x 612 pts/m);
  assert.match(info, /^Title:\s+Behavior incident log - Jordan Avery$/m);
  const text = execFileSync('pdftotext', ['-layout', target, '-'], { encoding: 'utf8' });
  for (const expected of [STUDENT, TEACHER, 'Calling out', 'Out of seat', 'Lincoln Elementary', 'Page 5 of 5']) assert.ok(text.includes(expected), `the PDF says ${expected}`);

  // The form waits with the teacher as a stored log of the student.
  const logs = (await inPage(`async (storage, id) => storage.indirectAbc.listSessionsForStudent(id)`, seeded.studentId)).value;
  assert.equal(logs.length, 1);
  assert.equal(logs[0].sourceForm, 'corvane-form');
  assert.equal(logs[0].authorName, TEACHER);
  assert.equal(logs[0].roundStatus ?? null, null);
  assert.equal(logs[0].formSnapshot.rowCount, 8);
  assert.deepEqual(logs[0].behaviors.map((b) => b.name), ['Calling out', 'Out of seat']);
  if (await session.execute(`return document.querySelector('main[data-screen=hub]') !== null`)) {
    await poll(`return document.querySelector('#cv-later')?.textContent === 'FBA Workspace'`, 'the FBA Workspace again');
  }
  await screenshot('teacher-form-after-export');
});
