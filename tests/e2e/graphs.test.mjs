// A student's graph in the real window under Xvfb, with real X keys: the
// hidden Graphs switch is pressed on, a graph is drafted from seeded sessions
// and the Case File, and exported as PNG and PDF through the desktop's save
// panel. The PNG has the figure's size at 300 dpi and says so (ImageMagick
// reads its resolution back), the PDF one page of the figure's size; with no
// PDF viewer on the desktop the page says where the PDF was saved, as a
// success, and its Open folder button has the desktop's file manager show the
// folder. The export is remembered on the stored figure. Screenshots go to
// CORVANE_SCREENSHOTS when set; CORVANE_GRAPHS_OUT keeps the files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

import { windowNamed, xdotool } from './recording.mjs';
import { endApp, fakeFileManager, isolatedHome, newSession, pollPage, reloadPage, removeTestHome, screenshotAfterPaint, startDriver, storageCaller, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const STUDENT = 'Robin Graphs';

// Partial interval sessions, two before the intervention and three after.
const SESSIONS = [
  ['2026-03-02', [true, true, false, true]],
  ['2026-03-03', [true, false, true, true]],
  ['2026-03-05', [false, true, false, false]],
  ['2026-03-09', [false, false, true, false]],
  ['2026-03-10', [false, false, false, false]],
].map(([day, hits]) => ({
  date: `${day}T09:00:00`, method: 'PARTIAL_INTERVAL', behaviors: [{ name: 'Calling out' }], intervalSec: 15, intervalCount: 4,
  duration: 60, observationDuration: 60, data: hits.map((h) => [h]), pauses: [], peerEnabled: false, context: 'Math',
}));

/** Width and height of a PNG from its header. */
function pngSize(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

test('a drafted graph is exported as a 300 dpi PNG and a one-page PDF through the save panel', async () => {
  const out = process.env.CORVANE_GRAPHS_OUT ?? mkdtempSync(join(tmpdir(), 'corvane-graphs-out-'));
  const { home, env } = isolatedHome('corvane-graphs-e2e-');
  const fileManager = fakeFileManager(env);
  const driver = await startDriver({ driverPath, env });
  let session;
  try {
    session = await newSession(driver, { binary, args: ['--automation'] });
    await waitForMainWindow(session);
    const poll = (script, what, ms = 30_000) => pollPage(session, script, what, ms);
    const inPage = storageCaller(session);
    let mainWindow;
    const focusButton = (text) =>
      poll(`const el = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled);
        if (el) el.focus(); return !!el && document.activeElement === el;`, text);
    // A real Return on a focused button; a screen that has just opened may still take the focus, so it is tried again.
    const press = async (text, shown, what) => {
      for (let attempt = 0; ; attempt++) {
        await focusButton(text);
        // The main window found once: a tooltip or a closing panel may briefly carry its title too.
        mainWindow ??= await windowNamed('Corvane');
        xdotool('windowfocus', '--sync', mainWindow);
        await focusButton(text);
        xdotool('key', '--clearmodifiers', 'Return');
        try {
          await pollPage(session, shown, what, 5000);
          return;
        } catch (error) {
          if (attempt === 3) throw error;
        }
      }
    };
    const chooseItem = (text) =>
      poll(`const el = [...document.querySelectorAll('[role=menuitem]')].find((m) => m.textContent.trim() === ${JSON.stringify(text)});
        if (el) el.focus(); return !!el && document.activeElement === el;`, text);

    const studentId = await inPage(`async (storage, name) => storage.students.save({ name })`, STUDENT);
    await inPage(`async (storage, id) => storage.students.addIntervention(id, { phase: 'Check-in/Check-out', startDate: '2026-03-05', endDate: null, notes: null, context: null })`, studentId);
    for (const s of SESSIONS) await inPage(`async (storage, studentId, name, s) => storage.sessions.save({ ...s, studentId, studentName: name })`, studentId, STUDENT, s);

    await reloadPage(session);
    await poll(`const b = document.querySelector('tr[data-student-id="${studentId}"] .cv-name'); if (b) b.click(); return !!b;`, 'the student in the roster');
    await poll(`return document.querySelector('main[data-screen=hub] h1')?.textContent === ${JSON.stringify(STUDENT)}`, 'the hub');
    const graphsEntry = `return [...document.querySelectorAll('.cv-nav-button')].some((b) => b.textContent.trim() === 'Graphs')`;
    assert.equal(await session.execute(graphsEntry), false, 'Graphs stay hidden until switched on');

    // Five presses of the chord switch Graphs on.
    mainWindow = await windowNamed('Corvane');
    xdotool('windowfocus', '--sync', mainWindow);
    for (let i = 0; i < 5; i++) xdotool('key', '--clearmodifiers', 'ctrl+shift+g');
    await poll(graphsEntry, 'the Graphs destination');
    await poll(`return [...document.querySelectorAll('.cv-toasts li')].some((t) => t.textContent.includes('Graphs is on'))`, 'the switch notice');

    await press('Graphs', `return document.querySelector('#cv-graphs-title') !== null`, 'the graphs list');
    await poll(`return document.body.textContent.includes('No graphs yet')`, 'the empty list');
    await screenshotAfterPaint(session, 'graphs-empty');
    await press('Make a graph', `return document.querySelector('#cv-graph-title')?.textContent === 'Calling out A-B'`, 'the drafted graph');
    await poll(`return document.querySelector('.cv-graph-editor [role=status]')?.textContent === 'Saved'`, 'the draft saved');
    await screenshotAfterPaint(session, 'graphs-editor');
    const heightPt = Number((await session.execute(`return document.querySelector('.cv-graph-drawing svg').getAttribute('height')`)).replace('pt', ''));
    const widthPt = Number((await session.execute(`return document.querySelector('.cv-graph-drawing svg').getAttribute('width')`)).replace('pt', ''));
    assert.equal(widthPt, 497);
    // The figure font is the page's own web font, not a stand-in.
    assert.equal(await session.executeAsync(`const done = arguments[0]; document.fonts.load('10px "TeX Gyre Heros"').then((f) => done(f.length > 0), () => done(false));`), true);

    const timings = {};
    const exportAs = async (format, file) => {
      const target = join(out, file);
      await press('Export', `return document.querySelector('[role=menu]') !== null`, 'the export menu');
      await chooseItem(format);
      const started = Date.now();
      xdotool('key', '--clearmodifiers', 'Return');
      // The desktop's save panel, answered with real keys: the whole path in the name field.
      const panel = await windowNamed('Save');
      const panelShown = Date.now();
      await sleep(300);
      xdotool('windowfocus', '--sync', panel);
      xdotool('key', '--clearmodifiers', 'ctrl+a');
      xdotool('type', '--delay', 10, target);
      const typed = Date.now();
      xdotool('key', '--clearmodifiers', 'Return');
      // A PDF opens in the desktop's viewer; without one it is saved and the page says so.
      await poll(`return [...document.querySelectorAll('.cv-figure-export-outcome')].some((m) => m.textContent.includes(${JSON.stringify(target)}))`, `the ${format} saved`);
      const done = Date.now();
      const said = await session.execute(`return [...document.querySelectorAll('.cv-figure-export-outcome')].map((m) => m.textContent).join(' ')`);
      (timings[format] ??= []).push({ untilPanelMs: panelShown - started, afterPanelMs: done - typed, said });
      assert.ok(existsSync(target), `${target} was written`);
      return target;
    };

    const pngPath = await exportAs('PNG · 300 DPI', 'Calling out.png');
    const png = readFileSync(pngPath);
    assert.deepEqual(pngSize(png), [Math.round((widthPt * 300) / 72), Math.round((heightPt * 300) / 72)]);
    assert.equal(pngSize(png)[0], 2071);
    // The file says the resolution it was drawn at, so it opens at the figure's size in points.
    assert.equal((await run('identify', ['-units', 'PixelsPerInch', '-format', '%x %y', pngPath])).stdout.trim(), '300 300');
    await screenshotAfterPaint(session, 'graphs-exported');
    const pdfPath = await exportAs('PDF', 'Calling out.pdf');
    // No viewer here: the PDF is saved, said quietly with where it is, and its folder is offered.
    const outcome = `const o = document.querySelector('.cv-figure-export-outcome'); return o && { status: o.querySelector('[role=status]')?.textContent, alerts: o.querySelectorAll('[role=alert]').length, title: document.querySelector('#cv-graph-title').getBoundingClientRect().width };`;
    const told = await session.execute(outcome);
    assert.equal(told.status, `Saved to ${pdfPath}, but Corvane could not open the file. Open it from that folder.`);
    assert.equal(told.alerts, 0);
    assert.ok(told.title > 150, `the title keeps its width beside the export (${told.title} px)`);
    await screenshotAfterPaint(session, 'graphs-saved-not-opened');
    await press('Open folder', 'return true', 'the Open folder button');
    for (let i = 0; i < 100 && fileManager.shown().length === 0; i++) await sleep(100);
    assert.deepEqual(fileManager.shown(), [out]);
    const info = (await run('pdfinfo', [pdfPath])).stdout;
    assert.match(info, /^Pages:\s+1$/m);
    const [, w, h] = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info);
    assert.ok(Math.abs(Number(w) - widthPt) < 0.5 && Math.abs(Number(h) - heightPt) < 0.5, `page ${w}x${h} for a figure of ${widthPt}x${heightPt}`);
    // Warm: the same export again, into another file.
    await exportAs('PNG · 300 DPI', 'Calling out again.png');
    await exportAs('PDF', 'Calling out again.pdf');
    console.log(`# export timings (ms, from the format's key press to the panel, and from the typed path to the saved file): ${JSON.stringify(timings)}`);

    // The export is remembered with what the figure showed.
    const figures = await inPage(`async (storage, id) => storage.figures.listByCaseFile(id)`, studentId);
    assert.equal(figures.length, 1);
    assert.equal(figures[0].lastExport.points.length, SESSIONS.length);

    // Back in the list the graph reads as a practitioner would name it.
    await press('Back to graphs', `return document.querySelector('#cv-graphs-title') !== null`, 'the list again');
    await poll(`return /5 sessions · Mar 2(, 2026)? to Mar 10(, 2026)? · Report look · Updated/.test(document.body.textContent)`, 'the graph summary');
    await screenshotAfterPaint(session, 'graphs-list');

    // The list's own menu, by keyboard: Export opens the formats of that graph.
    await press('⋯', `return document.querySelector('[role=menu]') !== null`, 'the graph menu');
    await chooseItem('Export');
    xdotool('key', '--clearmodifiers', 'Return');
    await poll(`return [...document.querySelectorAll('[role=menuitem]')].map((m) => m.textContent).join('|') === 'PNG · 300 DPI|PDF'`, 'the formats from the list');
    await screenshotAfterPaint(session, 'graphs-list-export');
    xdotool('key', '--clearmodifiers', 'Escape');
    await poll(`return document.querySelector('[role=menu]') === null`, 'the formats closed');
  } finally {
    await endApp({ session, driver, home });
    if (!process.env.CORVANE_GRAPHS_OUT) removeTestHome(out);
  }
});
