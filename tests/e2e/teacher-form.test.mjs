// The printable teacher form in the real window under Xvfb, with real X
// input: Teacher Log unlocked with its key chord, a form prepared for a
// student from the FBA Workspace (the teacher's name typed over the one on
// file), printed through the desktop's save panel; the saved PDF is read back
// with poppler and the teacher log it stored is read from the database. The
// preview, drawn from the form's layout, is held against the saved PDF: the
// reference sheet as the window drew it and the PDF's first page as poppler
// draws it differ in few pixels, far fewer than two different pages do.
// Screenshots (light and dark, and the PDF's pages beside them) go to
// CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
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
const { xdo, poll, screenshot, findWindow, realClick, inPage, unlockTeacherLog, saveThroughPanel, useTheme } = xWindow({ env, current: () => ({ driver, session }) });
const out = mkdtempSync(join(tmpdir(), 'corvane-teacher-form-out-'));
// The pictures compared, apart from the folder the save panel writes to.
const pictures = mkdtempSync(join(tmpdir(), 'corvane-teacher-form-pictures-'));

let seeded;
before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: STUDENT_WITH_TARGETS, args: [STUDENT, 'Ms. Rivera'] }));
});
after(async () => {
  await endApp({ session, driver, home });
  rmSync(out, { recursive: true, force: true });
  rmSync(pictures, { recursive: true, force: true });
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
  // The reference sheet as the window drew it, pixel for pixel.
  const drawnSheet = await session.execute(`const c = document.querySelectorAll('canvas.cv-pdf-page')[1]; return [c.getAttribute('aria-label'), c.width, c.height, c.toDataURL('image/png')]`);
  assert.equal(drawnSheet[0], 'Reference sheet');
  const sheetPng = join(pictures, 'drawn-reference-sheet.png');
  writeFileSync(sheetPng, Buffer.from(drawnSheet[3].split(',')[1], 'base64'));
  if (process.env.CORVANE_SCREENSHOTS) copyFileSync(sheetPng, join(process.env.CORVANE_SCREENSHOTS, 'teacher-form-drawn-reference-sheet.png'));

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

  // The drawn sheet against the PDF's pages drawn by poppler at the same size: its own page, and a log page for scale.
  // The two rasterisers place a glyph's edge up to a pixel apart; softened by a one-pixel blur, the same page
  // differs nowhere by more than a fifth of the range but for a trace, while a different page differs widely.
  const [, width, height] = drawnSheet;
  const blurred = (png) => {
    execFileSync('convert', [png, '-blur', '0x1', `${png}.blurred.png`]);
    return `${png}.blurred.png`;
  };
  const drawnBlurred = blurred(sheetPng);
  const differing = (page) => {
    const base = join(pictures, `pdf-page-${page}`);
    execFileSync('pdftoppm', ['-f', String(page), '-l', String(page), '-singlefile', '-png', '-scale-to-x', String(width), '-scale-to-y', String(height), target, base]);
    if (process.env.CORVANE_SCREENSHOTS) copyFileSync(`${base}.png`, join(process.env.CORVANE_SCREENSHOTS, `teacher-form-pdf-page-${page}.png`));
    // ImageMagick counts the pixels that differ by more than the fuzz; it exits 1 when any differ.
    const counted = spawnSync('compare', ['-metric', 'AE', '-fuzz', '20%', drawnBlurred, blurred(`${base}.png`), 'null:'], { encoding: 'utf8' });
    const pixels = Number.parseFloat(counted.stderr);
    assert.ok(Number.isFinite(pixels), `compare answered ${counted.stderr}`);
    return pixels / (width * height);
  };
  const ownPage = differing(1);
  const otherPage = differing(2);
  console.error(`drawn reference sheet against the PDF: ${(ownPage * 100).toFixed(2)} % of pixels differ (against a log page: ${(otherPage * 100).toFixed(2)} %)`);
  assert.ok(ownPage < 0.005, `the drawn sheet looks like the PDF's first page (${(ownPage * 100).toFixed(2)} % of pixels differ)`);
  assert.ok(otherPage > 10 * ownPage && otherPage > 0.02, 'a different page differs far more');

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

test('in the dark theme the preview is still the white page it prints on', async () => {
  const windowId = await findWindow();
  await useTheme('dark');
  await realClick(windowId, 'tr[data-student-id] .cv-name', STUDENT);
  await poll(`return document.querySelector('main[data-screen=hub] h1')?.textContent === ${JSON.stringify(STUDENT)}`, 'the hub');
  await realClick(windowId, 'button', 'FBA Workspace');
  // The section now lists the printed form: its menu is there all the same.
  await poll(`return document.querySelector('[aria-label="Add a teacher form"]') !== null`, 'the Teacher report section');
  await realClick(windowId, '[aria-label="Add a teacher form"]', null);
  await poll(`return document.querySelector('[role=menu]') !== null`, 'the teacher form menu');
  await realClick(windowId, '[role=menuitem]', 'Print a form for the teacher');
  await poll(`return document.querySelector('.cv-tf-previews')?.dataset.status === 'ready' && [...document.querySelectorAll('canvas.cv-pdf-page')].every((c) => c.dataset.drawn !== '0')`, 'the preview drawn', 60_000);
  // The page's paper: the top-left pixel of each drawn page is white whatever the theme.
  const corners = await session.execute(`return [...document.querySelectorAll('canvas.cv-pdf-page')].map((c) => [...c.getContext('2d').getImageData(2, 2, 1, 1).data].slice(0, 3))`);
  assert.deepEqual(corners, [
    [255, 255, 255],
    [255, 255, 255],
  ]);
  await screenshot('teacher-form-screen-dark');
});
