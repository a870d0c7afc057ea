// An evaluation report in the real window under Xvfb, with real X input: the
// demo caseload is turned on, a demo student gets three observations, the
// student's session list opens the export workspace (mouse for the menu,
// keyboard for its item), the preview draws, and the report is exported as
// a PDF and as a Word document through the desktop's save panel. Both files
// are read back: the PDF with poppler, the Word document unzipped and then
// converted by LibreOffice, whose pages must show the figures whole and the
// interval matrix in the Hanken Grotesk the file carries. The desktop has no
// PDF viewer: the saved PDF is told as saved, and the message's Open folder
// has the desktop's file manager show its folder.
// Screenshots go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { endApp, fakeFileManager, isolatedHome, newSession, startDriver, waitForMainWindow } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const STUDENT = 'Riley Brooks';

const { home, env: homeEnv } = isolatedHome('corvane-document-export-e2e-');
// Keys and clicks go through the X server, so the window must be an X window.
const env = { ...homeEnv, GDK_BACKEND: 'x11' };
const fileManager = fakeFileManager(env);
let driver;
let session;
const { xdo, poll, screenshot, findWindow, realClick, inPage, openStudent, saveThroughPanel } = xWindow({ env, current: () => ({ driver, session }) });
const out = mkdtempSync(join(tmpdir(), 'corvane-document-export-out-'));
let seeded;

// Three observations of the demo student: two frequency counts with a peer and a partial-interval session.
const SEED = `async (storage, name) => {
  // Demo mode keeps nothing a screen writes; seeding, like the demo data set's own, is kept.
  // A demo student of its own, so that the report holds exactly these observations.
  const DEMO = { isDemo: true, seed: true };
  const student = { id: await storage.students.saveIn({ name, grade: '3', school: 'Demo Elementary', teacher: 'Ms. Rivera' }, DEMO) };
  const marks = (n, subject, seconds) => Array.from({ length: n }, (_, k) => ({ id: subject + k, subject, behaviorIndex: 0, behaviorName: 'Calling out', elapsed: Math.floor(((k + 0.5) * seconds) / n) }));
  const frequency = (date, target, peer, context) => storage.sessions.save({
    studentId: student.id, studentName: name, date, method: 'FREQUENCY', behaviors: [{ name: 'Calling out' }],
    duration: 600, observationDuration: 600, data: [], pauses: [], peerEnabled: true, peerEveryN: 1, intervalSec: 15,
    frequencyEvents: [...marks(target, 'target', 600), ...marks(peer, 'peer', 600)].sort((a, b) => a.elapsed - b.elapsed),
    context, teacher: 'Ms. Rivera',
  }, DEMO);
  const first = await frequency('2026-03-02T14:05:00.000Z', 12, 3, 'Math block');
  const second = await frequency('2026-03-09T14:05:00.000Z', 9, 2, 'Reading group');
  const interval = await storage.sessions.save({
    studentId: student.id, studentName: name, date: '2026-03-11T15:00:00.000Z', method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }], intervalSec: 20, intervalCount: 6, duration: 120, observationDuration: 120,
    data: [[true], [false], [true], [true], [false], [true]], peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1,
    context: 'Science lab', teacher: 'Ms. Rivera',
  }, DEMO);
  return { studentId: student.id, ids: [first, second, interval] };
}`;

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
});
after(async () => {
  await endApp({ session, driver, home });
  rmSync(out, { recursive: true, force: true });
});

const wsReady = `const ws = document.querySelector('.cv-ws');
  const pages = [...document.querySelectorAll('.cv-ws canvas.cv-pdf-page')];
  return ws?.dataset.preview === 'ready' && pages.length > 0 && pages.every((c) => c.dataset.drawn !== '0');`;
const toast = (text) => poll(`return [...document.querySelectorAll('.cv-toasts li')].some((t) => t.textContent.includes(${JSON.stringify(text)}))`, `the notice ${text}`, 60_000);

/** The session list's Export menu opened with a real click; its item chosen with the keyboard. */
async function openWorkspace(windowId) {
  await realClick(windowId, '.cv-history-toolbar button', 'Export ▾');
  await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === 'Document…')`, 'the Export menu');
  // The menu has the keyboard: the report is its first item.
  await poll(`return document.activeElement?.getAttribute('role') === 'menu' || document.activeElement?.getAttribute('role') === 'menuitem'`, 'the menu focused');
  await xdo('key', '--clearmodifiers', 'Down');
  await poll(`return document.activeElement?.textContent === 'Document…'`, 'the report item focused');
  await xdo('key', '--clearmodifiers', 'Return');
  await poll(`return document.querySelector('.cv-ws h2.cv-ws-title, .cv-ws .cv-ws-title')?.textContent === 'Export document · ${STUDENT}'`, 'the export workspace', 30_000);
  await poll(wsReady, 'the preview drawn', 90_000);
}

/** The workspace's Export menu, one format chosen, and the save panel answered. */
async function exportAs(windowId, item, target) {
  await realClick(windowId, '.cv-ws-export', 'Export ▾');
  await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent.startsWith(${JSON.stringify(item)}))`, `the ${item} item`);
  const label = await session.execute(`return [...document.querySelectorAll('[role=menuitem]')].find((m) => m.textContent.startsWith(arguments[0]))?.textContent.trim()`, item);
  await realClick(windowId, '[role=menuitem]', label);
  await saveThroughPanel(target, `document-export-save-${item.includes('Word') ? 'docx' : 'pdf'}`);
  await poll(`return document.querySelector('.cv-ws') === null`, 'the workspace closed');
}

test("a demo student's evaluation report is exported as a PDF and a Word document that read back its sessions", async () => {
  const windowId = await findWindow();
  await poll(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Try demo mode' && !b.disabled)`, 'the demo mode switch', 60_000).catch(async (error) => {
    await screenshot('document-export-no-demo-switch');
    throw error;
  });
  await realClick(windowId, 'button', 'Try demo mode');
  await poll(`return [...document.querySelectorAll('tr[data-student-id] .cv-name')].some((n) => n.firstChild?.textContent === 'Jordan Avery')`, 'the demo caseload', 60_000);
  seeded = await inPage(SEED, STUDENT);
  assert.equal(seeded.failed, undefined, seeded.failed);
  await openStudent(windowId, STUDENT);
  await realClick(windowId, 'button.cv-nav-button', 'Sessions');
  await poll(`return document.querySelectorAll('.cv-history [data-session-id]').length === 3`, 'the three observations in the history').catch(async (error) => {
    await screenshot('document-export-hub');
    console.error(seeded.value, await session.execute(`return document.querySelector('main')?.innerText.slice(0, 2000)`));
    throw error;
  });

  await openWorkspace(windowId);
  // The rail lists the three observations, the sections and the summary's exhibits.
  const rail = await session.execute(`return [...document.querySelectorAll('.cv-ws-rail .cv-ws-row-label > span:first-child')].map((s) => s.textContent)`);
  for (const row of ['Cross-session summary', 'Methods and settings', 'Operational definitions', 'Session results', 'Appendix', 'Observation summary'])
    assert.ok(rail.includes(row), `the rail offers ${row}: ${rail.join(' | ')}`);
  assert.equal(await session.execute(`return document.querySelectorAll('.cv-ws-rail section[aria-labelledby=cv-ws-observations] input:checked').length`), 3);
  assert.match(await session.execute(`return document.querySelector('.cv-dp-count')?.textContent ?? ''`), /^\d+ pages?$/);
  await screenshot('document-export-workspace');

  // Scrolled to the end, the rail marks the appendix as the section in view.
  await session.execute(`const pages = document.querySelector('.cv-dp-pages'); pages.scrollTop = pages.scrollHeight; pages.dispatchEvent(new Event('scroll'));`);
  await poll(`return document.querySelector('.cv-ws-row[data-in-view]') !== null`, 'a section marked in view');
  await screenshot('document-export-workspace-scrolled');

  const pdf = join(out, `${STUDENT.replace(' ', '_')}_report.pdf`);
  await exportAs(windowId, 'PDF', pdf);
  for (let i = 0; i < 100 && !existsSync(pdf); i++) await new Promise((r) => setTimeout(r, 200));
  assert.ok(existsSync(pdf), 'the PDF is where the panel said');
  const pdfText = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
  for (const expected of [STUDENT, 'Behavioral Observations', 'Confidential', 'Calling out', 'Math block', 'Reading group', 'Science lab', 'Individual Observations'])
    assert.ok(pdfText.includes(expected), `the PDF says ${expected}`);
  const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' }))[1]);
  assert.ok(pdfText.includes(`Page ${pages} of ${pages}`), 'the footer counts every page');
  // No viewer opened it: the message says where it was saved and offers the folder.
  await toast(`Saved to ${pdf}, but Corvane could not open the file. Open it from that folder.`);
  await screenshot('document-export-saved-not-opened');
  await realClick(windowId, '.cv-toasts li button', 'Open folder');
  for (let i = 0; i < 100 && fileManager.shown().length === 0; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(fileManager.shown(), [out]);

  await openWorkspace(windowId);
  const docx = join(out, `${STUDENT.replace(' ', '_')}_report.docx`);
  await exportAs(windowId, 'Word document', docx);
  await toast('Word document exported');
  assert.ok(existsSync(docx), 'the Word document is where the panel said');
  const xml = execFileSync('unzip', ['-p', docx, 'word/document.xml'], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  const words = xml.replace(/<w:tab\/>/g, '\t').replace(/<\/w:p>/g, '\n').replace(/<[^>]+>/g, '');
  for (const expected of [STUDENT, 'Behavioral Observations', 'Calling out', 'Math block', 'Reading group', 'Science lab'])
    assert.ok(words.includes(expected), `the Word document says ${expected}`);
  await screenshot('document-export-after');
  // LibreOffice's reading of it: every figure whole (a picture cut to a text line is about 15 points high),
  // the interval matrix in the embedded Hanken Grotesk rather than a stand-in face.
  const profile = mkdtempSync(join(tmpdir(), 'corvane-lo-profile-'));
  try {
    execFileSync('soffice', ['--headless', `-env:UserInstallation=file://${profile}`, '--convert-to', 'pdf', '--outdir', profile, docx], { stdio: 'pipe', timeout: 120_000, env: homeEnv });
    const converted = join(profile, `${STUDENT.replace(' ', '_')}_report.pdf`);
    const fonts = execFileSync('pdffonts', [converted], { encoding: 'utf8' });
    assert.match(fonts, /\+HankenGrotesk-(Regular|Bold)\s/, fonts);
    assert.doesNotMatch(fonts, /DejaVu/, fonts);
    if (process.env.CORVANE_SCREENSHOTS) execFileSync('pdftoppm', ['-png', '-r', '50', converted, join(process.env.CORVANE_SCREENSHOTS, 'document-export-docx-page')]);
    // Between a figure's caption and its note stands its picture: the room LibreOffice gave it, in points.
    const gaps = [];
    for (const page of execFileSync('pdftotext', ['-bbox', converted, '-'], { encoding: 'utf8' }).split('<page ').slice(1)) {
      const words = [...page.matchAll(/<word xMin="[\d.]+" yMin="([\d.]+)"[^>]*>([^<]*)<\/word>/g)].map((m) => ({ y: Number(m[1]), text: m[2] }));
      words.forEach((word, i) => {
        if (word.text !== 'Figure' || !/^\d+$/.test(words[i + 1]?.text ?? '') || words[i + 2]?.text === '(continued)') return;
        const note = words.slice(i).find((w) => w.text === 'Note.' && w.y > word.y);
        if (note) gaps.push(note.y - word.y);
      });
    }
    assert.ok(gaps.length > 0, 'a figure with its note on one page');
    assert.ok(gaps.every((gap) => gap > 100), `caption to note ${gaps.join(', ')} pt`);
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }

  // One observation's own exports from its results: the report's workspace, then its CSV.
  const row = `.cv-history [data-session-id="${seeded.value.ids[0]}"] .cv-history-open`;
  await poll(`return document.querySelector('${row}') !== null`, 'the first observation in the history');
  await realClick(windowId, row);
  await poll(`return document.querySelector('.cv-results [aria-label="Session summary statistics"]') !== null`, 'its results');
  await realClick(windowId, 'button.cv-results-export', 'Export ▾');
  await poll(`return [...document.querySelectorAll('[role=menuitem]')].map((m) => m.textContent).join('|') === 'Document…|CSV|Excel|Share'`, 'the results Export menu');
  await realClick(windowId, '[role=menuitem]', 'Document…');
  await poll(`return document.querySelector('.cv-ws .cv-ws-title')?.textContent === 'Export document · Results'`, 'the session report workspace');
  await poll(wsReady, 'the session report preview drawn', 90_000);
  assert.equal(await session.execute(`return document.querySelector('.cv-ws-rail section[aria-labelledby=cv-ws-observations]')`), null, 'one observation offers no observation choices');
  await screenshot('document-export-session-workspace');
  await xdo('key', '--clearmodifiers', 'Escape');
  await poll(`return document.querySelector('.cv-ws') === null`, 'the workspace closed with Escape');
  await realClick(windowId, 'button.cv-results-export', 'Export ▾');
  await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === 'CSV')`, 'the CSV item');
  await realClick(windowId, '[role=menuitem]', 'CSV');
  const csv = join(out, `${STUDENT.replace(' ', '_')}_session.csv`);
  await saveThroughPanel(csv, 'document-export-save-csv');
  await toast('CSV exported');
  const csvText = readFileSync(csv, 'utf8');
  assert.ok(csvText.startsWith('\uFEFF'), 'the CSV starts with the byte-order mark');
  assert.ok(csvText.includes('Calling out') && csvText.includes('Math block'), 'the CSV holds the session');
  assert.deepEqual(readdirSync(out).sort(), [csv, docx, pdf].map((p) => p.slice(out.length + 1)).sort(), 'no staging file left');
});
