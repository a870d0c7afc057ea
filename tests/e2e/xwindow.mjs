// Real input for the application's window under X: the window found through
// the driver's child process, the page's origin on the screen felt by moving
// the pointer into it, clicks and keys sent through the X server, and
// screenshots of the whole screen, and the page's repositories.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { promisify } from 'node:util';

import { windowNamed } from './recording.mjs';
import { newSession, pollPage, reloadPage, startDriver, waitForMainWindow } from './webdriver.mjs';

const run = promisify(execFile);

/**
 * `session()` answers the current driver session; a test that starts the
 * application again gets the new one. A test that starts its driver later
 * gives `current()` instead, answering both the driver and the session.
 */
export function xWindow({ driver: givenDriver, session: givenSession, current, env, xdotool = process.env.XDOTOOL ?? '/usr/bin/xdotool' }) {
  const now = current ?? (() => ({ driver: givenDriver, session: givenSession() }));
  const session = () => now().session;
  const xdo = async (...args) => (await run(xdotool, args.map(String), { env })).stdout.trim();
  const poll = (script, what, deadlineMs = 20_000) => pollPage(session(), script, what, deadlineMs);

  /** The application's visible top-level X window: the driver's child process owns it. */
  async function findWindow() {
    for (let attempt = 0; attempt < 100; attempt++) {
      const { driver } = now();
      const children = readFileSync(`/proc/${driver.pid}/task/${driver.pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
      for (const pid of children) {
        const found = await xdo('search', '--onlyvisible', '--pid', pid).catch(() => '');
        if (found) return found.split('\n')[0];
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the main window never became visible');
  }

  // Where the page's top-left corner is on the screen and how many screen pixels a page pixel takes
  // (more than one when the page is zoomed), found by moving the pointer to two places in the window.
  async function pageOrigin(windowId) {
    const shell = await xdo('getwindowgeometry', '--shell', windowId);
    const value = (name) => Number(shell.match(new RegExp(`^${name}=(\\d+)$`, 'm'))[1]);
    // WebKit also sends the page a move of its own where the pointer was when
    // the page has just scrolled: the last move felt, once no other has come
    // for a while, is the one to the place the pointer was sent to.
    const feel = async (at) => {
      await session().execute(
        `window.__felt = null;
         if (window.__feel) document.removeEventListener('mousemove', window.__feel, { capture: true });
         window.__feel = (e) => { window.__felt = { x: e.clientX, y: e.clientY, at: performance.now() }; };
         document.addEventListener('mousemove', window.__feel, { capture: true });`,
      );
      // A move to where the pointer already is sends the page nothing, and a move made while a
      // dialog that has just closed still holds the pointer can be lost: come from one pixel away,
      // and move again when the page has felt nothing.
      for (let attempt = 1; ; attempt++) {
        await xdo('mousemove', '--sync', at.x - 1, at.y - 1);
        await xdo('mousemove', '--sync', at.x, at.y);
        try {
          return await poll('return window.__felt && performance.now() - window.__felt.at > 150 ? window.__felt : null', 'the page to feel the pointer', 3_000);
        } catch (error) {
          if (attempt === 4) throw error;
        }
      }
    };
    const at = { x: value('X') + Math.round(value('WIDTH') / 2), y: value('Y') + Math.round(value('HEIGHT') / 2) };
    const step = 100;
    const first = await feel(at);
    const second = await feel({ x: at.x + step, y: at.y + step });
    const scale = second.x > first.x ? step / (second.x - first.x) : 1;
    return { x: at.x - first.x * scale, y: at.y - first.y * scale, scale };
  }

  /**
   * Clicks, through the X server, the centre of the first element `selector` matches whose label or text is `label` (any, without one).
   * The page may still be laying out what it has just shown (a section loading above the element pushes it down), so the
   * place is taken once the element stands still for two frames and is itself what lies under its centre.
   */
  async function realClick(windowId, selector, label) {
    const origin = await pageOrigin(windowId);
    const centre = await poll(
      `const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => ${JSON.stringify(label ?? null)} === null || (e.getAttribute('aria-label') ?? e.textContent.trim()) === ${JSON.stringify(label ?? null)});
       if (!el) return null;
       const place = () => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; };
       const before = place();
       if (before.y < 0 || before.y > window.innerHeight || before.x < 0 || before.x > window.innerWidth) { el.scrollIntoView({ block: 'center' }); window.__clickSeen = null; return null; }
       const seen = window.__clickSeen;
       window.__clickSeen = { ...before, at: performance.now() };
       const under = document.elementFromPoint(before.x, before.y);
       const still = seen && seen.x === before.x && seen.y === before.y && performance.now() - seen.at >= 32;
       return still && under && (el === under || el.contains(under)) ? before : null;`,
      `${label ?? selector} to stand still on the screen`,
    );
    await xdo('windowraise', windowId);
    await xdo('mousemove', '--sync', Math.round(origin.x + centre.x * origin.scale), Math.round(origin.y + centre.y * origin.scale));
    await xdo('click', 1);
  }

  /** The whole screen into CORVANE_SCREENSHOTS as `name`.png, once the page has drawn; nothing without the folder. */
  async function screenshot(name) {
    const folder = process.env.CORVANE_SCREENSHOTS;
    if (!folder) return;
    await session().executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 700)));`);
    await run('import', ['-window', 'root', resolve(folder, `${name}.png`)]);
  }

  /** Runs `body(storage, ...args)` in the page with the page's own repositories; answers { value } or { failed }. */
  const inPage = (body, ...args) =>
    session().executeAsync(
      `const done = arguments[arguments.length - 1];
       (${body})(window.__corvaneStorage, ...[...arguments].slice(0, -1)).then((v) => done({ value: v ?? null }), (e) => done({ failed: String(e?.message ?? e) }));`,
      ...args,
    );

  /**
   * Opens a stored session's results the way a practitioner does: the student in the roster, then the session in the history;
   * done when `shown` is on the screen (the summary statistics, which sessions of observation entries have none of).
   */
  async function openResults(windowId, student, sessionId, shown = '.cv-results [aria-label="Session summary statistics"]') {
    await openStudent(windowId, student);
    const row = `.cv-history [data-session-id="${sessionId}"] .cv-history-open`;
    await poll(`return document.querySelector('${row}') !== null`, 'the session in the history');
    await realClick(windowId, row);
    await poll(`return document.querySelector(${JSON.stringify(shown)}) !== null`, 'the results');
  }

  /**
   * Presses "Open write-up" until the editor shows: a click sent while the
   * results are still settling can land beside the button, which a second
   * click, measured again, does not.
   */
  async function openWriteUp(windowId) {
    const editor = `return document.querySelector('.cv-writeup-document[contenteditable="true"]') !== null`;
    for (let attempt = 1; ; attempt++) {
      await realClick(windowId, 'button', 'Open write-up');
      try {
        return await poll(editor, 'the write-up editor', 10_000);
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
  }

  /** Clicks the student's name in the roster and waits for the student's hub. */
  async function openStudent(windowId, student) {
    await poll(`return [...document.querySelectorAll('tr[data-student-id] .cv-name')].some((n) => n.firstChild?.textContent === ${JSON.stringify(student)})`, 'the student in the roster');
    await realClick(windowId, 'tr[data-student-id] .cv-name', student);
    await poll(`return document.querySelector('main[data-screen=hub] h1')?.textContent === ${JSON.stringify(student)}`, 'the hub');
  }

  /** Opens Settings › AI Assistant with the real keyboard and mouse and turns the local AI on. */
  async function turnOnLocalAi(windowId) {
    await xdo('windowfocus', '--sync', windowId);
    await xdo('key', '--clearmodifiers', 'ctrl+comma');
    await poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
    await realClick(windowId, '.cv-settings-nav-item', 'AI Assistant');
    await poll(`return [...document.querySelectorAll('.cv-settings-label')].some((l) => l.textContent === 'AI is off')`, 'the AI switch, off');
    await realClick(windowId, '[role=dialog] .cv-switch');
  }

  /**
   * Turns the hidden Teacher Log switch on with its chord, pressed five times through the X server: each press
   * once the page has felt the one before, so that the five reach it as five presses in a row.
   */
  async function unlockTeacherLog(windowId) {
    await xdo('windowfocus', '--sync', windowId);
    await session().execute(
      `window.__chordsFelt = 0;
       if (window.__feelChord) window.removeEventListener('keydown', window.__feelChord, { capture: true });
       window.__feelChord = (e) => { if (e.ctrlKey && e.shiftKey && e.code === 'KeyL') window.__chordsFelt += 1; };
       window.addEventListener('keydown', window.__feelChord, { capture: true });`,
    );
    for (let i = 1; i <= 5; i++) {
      await xdo('key', '--clearmodifiers', 'ctrl+shift+l');
      await poll(`return window.__chordsFelt >= ${i}`, `press ${i} of the Teacher Log chord`, 10_000);
    }
    await poll(`return document.body.textContent.includes('Teacher Log is on')`, 'the Teacher Log toast');
  }

  /** Answers the desktop's save panel with real keys: the whole path typed over the offered name, then Return. */
  async function saveThroughPanel(path, shot = 'save-panel') {
    const panel = await windowNamed('Save', 60_000);
    await new Promise((r) => setTimeout(r, 500));
    await screenshot(shot);
    await xdo('windowfocus', '--sync', panel);
    await xdo('key', '--clearmodifiers', 'ctrl+a');
    await xdo('type', '--delay', '15', path);
    await xdo('key', '--clearmodifiers', 'Return');
  }

  /**
   * Presses the export button `label` under `selector`, saves the PDF at `path`
   * through the save panel and waits for the notice that says where it went
   * (no viewer opens it in a test's home). Answers the document's text as
   * poppler reads it, each run of white space made one space.
   */
  async function exportPdfThroughPanel(windowId, selector, label, path, shot = 'save-pdf') {
    await realClick(windowId, selector, label);
    await saveThroughPanel(path, shot);
    await poll(`return [...document.querySelectorAll('.cv-toasts li')].some((t) => t.textContent.includes(${JSON.stringify(`Saved to ${path}`)}))`, 'the saved notice', 90_000);
    assert.ok(existsSync(path), 'the PDF is where the panel said');
    return (await run('pdftotext', [path, '-'], { encoding: 'utf8' })).stdout.replace(/\s+/g, ' ');
  }

  /** Stores the theme preference ("dark" or "light") and loads the page again in that theme. */
  async function useTheme(theme) {
    const stored = await inPage(`async (storage, theme) => storage.set('prefs:theme', theme)`, theme);
    assert.equal(stored.failed, undefined, stored.failed);
    await reloadPage(session());
    await poll(`return (document.documentElement.dataset.theme === 'dark') === ${theme === 'dark'}`, `the ${theme} theme`);
  }

  return { xdo, poll, findWindow, pageOrigin, realClick, screenshot, inPage, openResults, openWriteUp, openStudent, turnOnLocalAi, unlockTeacherLog, saveThroughPanel, exportPdfThroughPanel, useTheme };
}

/**
 * A seed for `startSeeded`: a student (args: name, teacher on file) of Lincoln
 * Elementary, grade 3, with two target behaviours in the case, "Calling out"
 * and "Out of seat". Answers { studentId }.
 */
export const STUDENT_WITH_TARGETS = `async (storage, name, teacher) => {
  const studentId = await storage.students.save({ name, teacher, grade: '3', school: 'Lincoln Elementary' });
  await storage.set('library:custom:' + studentId, [
    { id: 'def-calling-out', name: 'Calling out', definition: 'Speaks without being called on, loud enough to be heard across the room.' },
    { id: 'def-out-of-seat', name: 'Out of seat', definition: 'Leaves the assigned seat without permission.' },
  ]);
  await storage.set('caseBehaviors:' + studentId, [{ definitionId: 'def-calling-out' }, { definitionId: 'def-out-of-seat' }]);
  return { studentId };
}`;

/**
 * Starts the application under a new driver, runs `seed`(storage, ...args)
 * in its page and reloads the page so the screens read what was seeded.
 * Answers the driver, the session and what the seed answered.
 */
export async function startSeeded({ driverPath, binary, env, seed, args = [] }) {
  const driver = await startDriver({ driverPath, env });
  let session;
  try {
    session = await newSession(driver, { binary, args: ['--automation'] });
    await waitForMainWindow(session);
    const outcome = await xWindow({ env, current: () => ({ driver, session }) }).inPage(seed, ...args);
    assert.equal(outcome.failed, undefined, outcome.failed);
    // The roster shows students it has read; a reload reads the ones just seeded.
    await reloadPage(session);
    return { driver, session, seeded: outcome.value };
  } catch (error) {
    // The caller never gets the application to end: end it here, so a failed start fails the test at once.
    try {
      await session?.end();
    } finally {
      driver.stop();
    }
    throw error;
  }
}
