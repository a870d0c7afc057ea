// A student's FBA Workspace in the real window under Xvfb with real X input:
// three ABC sessions that lead with escape, escape and attention make the
// native evidence analysis answer, and the "Convergence" card shows the
// function the sessions agree on and the one that differs by context. The FBA
// write-up stored with the student is then exported as a PDF through the
// desktop's save panel, and poppler reads its sentences back. Screenshots,
// light and dark, go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Ana Lee';
const FIRST = 'Ana left her seat during independent math work on most observed days.';
const SECOND = 'When a written task is presented, Ana leaves her seat, and the task is often set aside.';

// Three ABC sessions of "Out of seat": two where the task ended, one where the adult corrected her.
const SEED = `async (storage, name, first, second) => {
  const studentId = await storage.students.save({ name, teacher: 'Ms. Ortiz', grade: '4', school: 'Lincoln Elementary' });
  const entries = (id, consequence) => Array.from({ length: 3 }, (_, k) => ({
    id: id + k, behaviors: ['Out of seat'], elapsed: 60 * (k + 1),
    antecedent: { tags: ['Task demand'], text: '' }, consequence: { tags: [consequence], text: '' },
  }));
  const abc = (id, date, context, consequence) => storage.sessions.save({
    studentId, studentName: name, date, method: 'ABC', behaviors: [{ name: 'Out of seat' }],
    duration: 900, observationDuration: 900, pauses: [], context, abcEntries: entries(id, consequence),
  });
  await abc('m', '2026-03-02T09:00:00', 'Math', 'Task ended');
  await abc('r', '2026-03-04T09:00:00', 'Reading', 'Task ended');
  await abc('c', '2026-03-06T09:00:00', 'Recess', 'Corrective attention');
  await storage.students.update(studentId, { fbaWriteUp: { writeUpDraft: { type: 'doc', content: [
    { type: 'heading', attrs: { level: 1 }, content: [{ type: 'text', text: 'Hypothesis' }] },
    { type: 'paragraph', content: [{ type: 'text', text: first }] },
    { type: 'paragraph', content: [{ type: 'text', text: second }] },
  ] } } });
  return { studentId };
}`;

const { home, env: homeEnv } = isolatedHome('corvane-fba-convergence-e2e-');
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
let driver;
let session;
const { xdo, poll, screenshot, findWindow, realClick, openStudent, exportPdfThroughPanel } = xWindow({ env, current: () => ({ driver, session }) });
const out = mkdtempSync(join(tmpdir(), 'corvane-fba-convergence-out-'));

before(async () => {
  ({ driver, session } = await startSeeded({ driverPath, binary, env, seed: SEED, args: [STUDENT, FIRST, SECOND] }));
});
after(async () => {
  await endApp({ session, driver, home });
  rmSync(out, { recursive: true, force: true });
});

const NBSP = '\u00a0';
const CONVERGENT = 'Out of seat → Escape was consistent across 2/3 sessions.';
const CONTRADICTION = `Out of seat showed different functions by context: Escape in Math (Mar${NBSP}2), Escape in Reading (Mar${NBSP}4), Attention in Recess (Mar${NBSP}6). It may serve multiple functions across contexts.`;
const cardRows = `return [...document.querySelectorAll('.cv-convergence .cv-convergence-row')].map((r) => r.lastElementChild?.textContent)`;

test("the FBA Workspace shows where the sessions agree and exports the FBA write-up's text as a PDF", async () => {
  const windowId = await findWindow();
  await openStudent(windowId, STUDENT);
  await realClick(windowId, 'button.cv-nav-button', 'FBA Workspace');
  await poll(`return document.querySelector('#cv-later')?.textContent === 'FBA Workspace'`, 'the FBA Workspace');
  await poll(`return document.querySelectorAll('.cv-convergence .cv-convergence-row').length === 2`, 'the Convergence card with its two rows', 60_000).catch(async (error) => {
    await screenshot('fba-convergence-no-card');
    throw error;
  });
  assert.deepEqual(await session.execute(cardRows), [CONVERGENT, CONTRADICTION]);
  assert.equal(await session.execute(`return document.querySelector('.cv-convergence h3')?.textContent`), 'Convergence');
  await session.execute(`document.querySelector('.cv-fba-evidence')?.scrollIntoView({ block: 'center' })`);
  await screenshot('fba-convergence-light');

  const pdf = join(out, 'Ana_Lee_FBA.pdf');
  const text = await exportPdfThroughPanel(windowId, '.cv-fba-evidence-actions button', 'Export PDF', pdf, 'fba-convergence-save-pdf');
  for (const expected of ['Functional Behavior Assessment', STUDENT, 'Sessions', 'Mar 2, 2026; Mar 4, 2026; Mar 6, 2026', 'Hypothesis', FIRST, SECOND])
    assert.ok(text.includes(expected), `the PDF says ${expected}: ${text.slice(0, 600)}`);

  // The same card in the dark theme, chosen in Settings with the keyboard and mouse.
  await xdo('windowfocus', '--sync', windowId);
  await xdo('key', '--clearmodifiers', 'ctrl+comma');
  await poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
  await realClick(windowId, '.cv-settings-nav-item', 'General');
  await realClick(windowId, '.cv-segment', 'Dark');
  await poll(`return document.documentElement.dataset.theme === 'dark'`, 'the dark theme');
  await xdo('key', '--clearmodifiers', 'Escape');
  await poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'the Settings sheet closed');
  await poll(`return document.querySelectorAll('.cv-convergence .cv-convergence-row').length === 2`, 'the card still there');
  await session.execute(`document.querySelector('.cv-fba-evidence')?.scrollIntoView({ block: 'center' })`);
  await screenshot('fba-convergence-dark');
});
