// A teacher log's whole road in the real window under Xvfb, with real X input:
// a teacher form printed for a student through the desktop's save panel, the
// same log's returned paper typed in incident by incident with the keyboard,
// the log finished, and its results read back with the counts that were
// entered. Screenshots go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, STUDENT_WITH_TARGETS, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Sam Whitfield';
const TEACHER = 'Ms. Rivera';

const { home, env: homeEnv } = isolatedHome('corvane-teacher-form-flow-e2e-');
// Keys and clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { xdo, poll, screenshot, findWindow, realClick, inPage, openStudent, unlockTeacherLog, saveThroughPanel } = xWindow({ env, current: () => ({ driver, session }) });
const out = mkdtempSync(join(tmpdir(), 'corvane-teacher-form-flow-out-'));

let seeded;
before(async () => {
  ({ driver, session, seeded } = await startSeeded({ driverPath, binary, env, seed: STUDENT_WITH_TARGETS, args: [STUDENT, TEACHER] }));
});
after(async () => {
  await endApp({ session, driver, home });
  rmSync(out, { recursive: true, force: true });
});

const stored = async () =>
  (
    await inPage(
      `async (storage, id) => {
        const logs = await storage.indirectAbc.listSessionsForStudent(id);
        const entries = await Promise.all(logs.map((l) => storage.indirectAbc.listEntriesForSession(l.id)));
        return { logs, entries: entries.flat() };
      }`,
      seeded.studentId,
    )
  ).value;
// Keys typed through the X server arrive after xdotool returns: wait until the field holds them.
const typed = (text) => poll(`return document.activeElement?.value === ${JSON.stringify(text)}`, `"${text}" in the field`);
// A check box of the incident form, given the keyboard and ticked with the space bar.
async function tick(selector, text) {
  const found = await session.execute(
    `const label = [...document.querySelectorAll(arguments[0])].find((l) => l.textContent.includes(arguments[1]));
     label?.querySelector('input').focus();
     return document.activeElement === label?.querySelector('input');`,
    selector,
    text,
  );
  assert.ok(found, `a check box for ${text}`);
  await xdo('key', 'space');
  await poll(`return [...document.querySelectorAll(${JSON.stringify(selector)})].find((l) => l.textContent.includes(${JSON.stringify(text)}))?.querySelector('input').checked === true`, `${text} ticked`);
}

// The returned paper, as the teacher filled it in: time, setting (its number key), one antecedent, the behaviours, what it looked like.
const INCIDENTS = [
  { time: '9:40', stored: '09:40', settingKey: '1', setting: 'whole-group', antecedent: 'Given a task, direction or question', behaviors: ['Calling out'], description: 'Called out answers twice' },
  { time: '10:15', stored: '10:15', settingKey: '2', setting: 'small-group', antecedent: 'Given a task, direction or question', behaviors: ['Calling out', 'Out of seat'], description: 'Stood up and shouted' },
  { time: '13:05', stored: '13:05', settingKey: '1', setting: 'whole-group', antecedent: null, behaviors: ['Out of seat'], description: 'Walked to the window' },
];

test('a printed teacher form comes back, its incidents are entered into the same log, and the results count them', async () => {
  const windowId = await findWindow();
  // The student's hub first: the chord then goes to a page that has drawn.
  await openStudent(windowId, STUDENT);
  await unlockTeacherLog(windowId);
  await realClick(windowId, 'button.cv-nav-button', 'FBA Workspace');
  await poll(`return document.querySelector('#cv-teacher-report') !== null`, 'the Teacher report section');
  await realClick(windowId, 'button', 'Add a teacher form');
  await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === 'Print a form for the teacher')`, 'the teacher form menu');
  await realClick(windowId, '[role=menuitem]', 'Print a form for the teacher');

  // The form: the teacher on file, both targets, the preview drawn.
  await poll(`return document.querySelector('main[data-screen=printableTeacherForm] h1')?.textContent === 'Teacher form'`, 'the teacher form screen');
  await poll(`return document.querySelector('input[placeholder="Teacher name"]')?.value === ${JSON.stringify(TEACHER)}`, 'the teacher on file');
  await poll(`return document.querySelectorAll('.cv-tf-targets input:checked').length === 2`, 'both targets ticked');
  await poll(`return document.querySelector('.cv-tf-previews')?.dataset.status === 'ready' && [...document.querySelectorAll('canvas.cv-pdf-page')].length === 2 && [...document.querySelectorAll('canvas.cv-pdf-page')].every((c) => c.dataset.drawn !== '0')`, 'the preview drawn', 60_000);
  await screenshot('teacher-form-flow-form');

  // "Export PDF" pressed with the keyboard, the save panel answered with real keys.
  const target = join(out, `Teacher Form - ${STUDENT}.pdf`);
  await session.execute(`document.querySelector('.cv-tf-footer .cv-primary').focus()`);
  assert.equal(await session.execute(`return document.activeElement?.textContent`), 'Export PDF');
  await xdo('windowfocus', '--sync', windowId);
  await xdo('key', '--clearmodifiers', 'Return');
  await saveThroughPanel(target, 'teacher-form-flow-save-panel');
  await poll(
    `return document.querySelector('main[data-screen=hub]') !== null || (document.querySelector('.cv-tf-status .cv-saved-note [role=status]')?.textContent ?? '').startsWith('Saved to ')`,
    'the export to end',
    60_000,
  );
  assert.ok(existsSync(target), 'the PDF is where the panel said');
  const text = execFileSync('pdftotext', ['-layout', target, '-'], { encoding: 'utf8' });
  for (const expected of [STUDENT, TEACHER, 'Calling out', 'Out of seat', 'Page 5 of 5']) assert.ok(text.includes(expected), `the PDF says ${expected}`);
  // Without a viewer to open the file the screen stays with its note, a success and no alert; Back leaves it.
  if (await session.execute(`return document.querySelector('main[data-screen=hub]') === null`)) {
    assert.equal(await session.execute(`return document.querySelectorAll('.cv-tf-status [role=alert]').length`), 0);
    await screenshot('teacher-form-flow-saved-not-opened');
    await realClick(windowId, 'button', 'Back');
  }

  const printed = await stored();
  assert.equal(printed.logs.length, 1, 'printing stored one log');
  const log = printed.logs[0];
  assert.equal(log.sourceForm, 'corvane-form');
  assert.equal(log.authorName, TEACHER);
  assert.equal(printed.entries.length, 0);

  // The paper came back: "Enter returned form" on the printed log's own row.
  const row = `li[data-log-id="${log.id}"] .cv-log-report-row`;
  await poll(`return document.querySelector('${row}')?.textContent.includes('Enter returned form') ?? false`, 'the log waiting with the teacher');
  await screenshot('teacher-form-flow-with-teacher');
  await realClick(windowId, row);
  await poll(`return document.querySelector('.cv-tle-identity')?.textContent.startsWith('Teacher form from ${TEACHER}') ?? false`, 'the entry screen of the printed form');
  assert.equal(await session.execute(`return document.querySelector('[role=dialog]')`), null, 'a printed log asks for no setup');

  await realClick(windowId, 'input[placeholder="HH:MM"]', null);
  for (const [index, incident] of INCIDENTS.entries()) {
    await poll(`return document.activeElement?.getAttribute('placeholder') === 'HH:MM'`, 'the time field with the keyboard');
    await xdo('type', '--delay', '20', incident.time);
    await typed(incident.time);
    // Tab to the first setting, then the setting's number key.
    await xdo('key', 'Tab');
    await poll(`return document.activeElement?.classList.contains('cv-tle-choice') ?? false`, 'a setting with the keyboard');
    await xdo('key', incident.settingKey);
    await poll(`return document.querySelectorAll('.cv-tle-choices .cv-tle-choice')[${Number(incident.settingKey) - 1}]?.getAttribute('aria-pressed') === 'true'`, 'the setting chosen');
    if (incident.antecedent) await tick('.cv-tle-column .cv-tle-option label.cv-tle-check', incident.antecedent);
    for (const behavior of incident.behaviors) await tick('.cv-tle-which label.cv-tle-check', behavior);
    await session.execute(`document.getElementById('cv-tle-behavior').focus()`);
    await xdo('type', '--delay', '15', incident.description);
    await typed(incident.description);
    if (index === 1) await screenshot('teacher-form-flow-incident');
    await xdo('key', '--clearmodifiers', 'ctrl+Return');
    await poll(`return [...document.querySelectorAll('.cv-tle-tab-name')].some((t) => t.textContent === 'Incident ${index + 1}')`, `incident ${index + 1} saved`);
  }

  await realClick(windowId, 'button', 'Finish form');
  await poll(`return document.querySelector('#cv-teacher-report') !== null`, 'back on the FBA Workspace');
  await poll(`return document.querySelector('${row}')?.textContent.includes('3 incidents') ?? false`, 'the finished log with its count');

  // Everything went into the printed log: no second log, every incident under it as typed.
  const entered = await stored();
  assert.equal(entered.logs.length, 1, 'the returned paper was entered into the printed log');
  assert.equal(entered.logs[0].id, log.id);
  assert.equal(entered.logs[0].roundStatus, 'finished');
  assert.equal(entered.entries.length, INCIDENTS.length);
  const ids = Object.fromEntries(log.behaviors.map((b) => [b.name, b.id]));
  const byTime = Object.fromEntries(entered.entries.map((e) => [e.incidentTime, e]));
  for (const incident of INCIDENTS) {
    const entry = byTime[incident.stored];
    assert.ok(entry, `an incident at ${incident.stored}`);
    assert.equal(entry.sessionId, log.id);
    assert.equal(entry.setting, incident.setting);
    assert.deepEqual([...entry.behaviorIds].sort(), incident.behaviors.map((b) => ids[b]).sort());
    assert.deepEqual(entry.antecedentCategories, incident.antecedent ? ['task-direction-given'] : []);
    assert.equal(entry.behavior, incident.description);
    assert.equal(entry.severity, null);
  }

  // The results of the finished log: the counts of what was typed.
  await realClick(windowId, row);
  await poll(`return document.querySelector('.cv-log-results .cv-results-facts')?.textContent === 'Corvane form · 3 incidents'`, 'the log results');
  const summary = await session.execute(
    `return [...document.querySelectorAll('.cv-log-results [aria-label=Summary] .cv-results-block')].map((b) => [...b.querySelectorAll('p')].map((p) => p.textContent))`,
  );
  assert.deepEqual(summary, [
    ['Calling out', '2', 'of 3 incidents (67%)'],
    ['Out of seat', '2', 'of 3 incidents (67%)'],
  ]);
  assert.equal(await session.execute(`return document.querySelector('.cv-log-results .cv-results-note')?.textContent`), '3 incidents · 1 included more than one behavior');
  assert.equal(await session.execute(`return document.querySelectorAll('.cv-log-results table.cv-log-table tbody tr:not(.cv-log-group)').length`), 3);
  await realClick(windowId, '.cv-log-grouping button', 'Setting');
  await poll(`return [...document.querySelectorAll('tr.cv-log-group')].map((r) => r.textContent).join('|') === 'Whole group · 2 incidents|Small group · 1 incident'`, 'the incidents grouped by setting');
  await screenshot('teacher-form-flow-results');
});
