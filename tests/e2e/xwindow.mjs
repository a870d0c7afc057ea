// Real input to the application's window through the X server: finding the
// window the driver's child owns, where the page sits on the screen, clicks on
// elements by their label, and screenshots of the whole screen. `current`
// answers the driver and the WebDriver session now in use, which a test
// replaces when it starts the application again.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { promisify } from 'node:util';

import { newSession, pollPage, startDriver, waitForMainWindow } from './webdriver.mjs';

const run = promisify(execFile);

export function xWindow({ env, current, xdotool = process.env.XDOTOOL ?? '/usr/bin/xdotool' }) {
  const xdo = async (...args) => (await run(xdotool, args.map(String), { env })).stdout.trim();
  const poll = (script, what, deadlineMs = 20_000) => pollPage(current().session, script, what, deadlineMs);

  /** Saves the screen as CORVANE_SCREENSHOTS/{name}.png when that folder is given. */
  async function screenshot(name) {
    const folder = process.env.CORVANE_SCREENSHOTS;
    if (!folder) return;
    await current().session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 700)));`);
    await run('import', ['-window', 'root', resolve(folder, `${name}.png`)], { env });
  }

  /** The application's visible top-level X window: the driver's child process owns it. */
  async function findWindow() {
    const { driver } = current();
    for (let attempt = 0; attempt < 100; attempt++) {
      const children = readFileSync(`/proc/${driver.pid}/task/${driver.pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
      for (const pid of children) {
        const found = await xdo('search', '--onlyvisible', '--pid', pid).catch(() => '');
        if (found) return found.split('\n')[0];
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('the main window never became visible');
  }

  // Where the page's top-left corner is on the screen, found by moving the pointer into the window.
  async function pageOrigin(windowId) {
    const { session } = current();
    const shell = await xdo('getwindowgeometry', '--shell', windowId);
    const value = (name) => Number(shell.match(new RegExp(`^${name}=(\\d+)$`, 'm'))[1]);
    const at = { x: value('X') + Math.round(value('WIDTH') / 2), y: value('Y') + Math.round(value('HEIGHT') / 2) };
    await session.execute(`window.__felt = null; document.addEventListener('mousemove', (e) => { window.__felt = { x: e.clientX, y: e.clientY }; }, { once: true, capture: true });`);
    await xdo('mousemove', '--sync', at.x, at.y);
    const felt = await poll('return window.__felt', 'the page to feel the pointer', 10_000);
    return { x: at.x - felt.x, y: at.y - felt.y };
  }

  /** Clicks, through the X server, the centre of the first element `selector` matches whose label or text is `label`. */
  async function realClick(windowId, selector, label) {
    const centre = await current().session.execute(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => (e.getAttribute('aria-label') ?? e.textContent.trim()) === arguments[1]);
       if (!el) return null;
       el.scrollIntoView({ block: 'center' });
       const r = el.getBoundingClientRect();
       return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
      selector,
      label,
    );
    assert.ok(centre, `nothing to click: ${label}`);
    const origin = await pageOrigin(windowId);
    await xdo('windowraise', windowId);
    await xdo('mousemove', '--sync', Math.round(origin.x + centre.x), Math.round(origin.y + centre.y));
    await xdo('click', 1);
  }

  /** Runs `body`(storage, ...args) in the page against its storage facade; answers {value} or {failed}. */
  const inPage = (body, ...args) =>
    current().session.executeAsync(
      `const done = arguments[arguments.length - 1];
       (${body})(window.__corvaneStorage, ...[...arguments].slice(0, -1)).then((v) => done({ value: v ?? null }), (e) => done({ failed: String(e?.message ?? e) }));`,
      ...args,
    );

  /** Opens a stored session's results the way a practitioner does: the student in the roster, then the session in the history. */
  async function openResults(windowId, student, sessionId) {
    const { session } = current();
    await poll(`return [...document.querySelectorAll('tr[data-student-id] .cv-name')].some((n) => n.firstChild?.textContent === ${JSON.stringify(student)})`, 'the student in the roster');
    await realClick(windowId, 'tr[data-student-id] .cv-name', student);
    const row = `.cv-history [data-session-id="${sessionId}"] .cv-history-open`;
    await poll(`return document.querySelector('${row}') !== null`, 'the session in the history');
    await session.execute(`document.querySelector('${row}').scrollIntoView({ block: 'center' });`);
    const centre = await session.execute(`const r = document.querySelector('${row}').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
    const origin = await pageOrigin(windowId);
    await xdo('mousemove', '--sync', Math.round(origin.x + centre.x), Math.round(origin.y + centre.y));
    await xdo('click', 1);
    await poll(`return document.querySelector('.cv-results [aria-label="Session summary statistics"]') !== null`, 'the results');
  }

  return { xdo, poll, screenshot, findWindow, pageOrigin, realClick, inPage, openResults };
}

/**
 * Starts the application under a new driver, runs `seed`(storage, ...args)
 * in its page and reloads the page so the screens read what was seeded.
 * Answers the driver, the session and what the seed answered.
 */
export async function startSeeded({ driverPath, binary, env, seed, args = [] }) {
  const driver = await startDriver({ driverPath, env });
  const session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  const outcome = await xWindow({ env, current: () => ({ driver, session }) }).inPage(seed, ...args);
  assert.equal(outcome.failed, undefined, outcome.failed);
  // The roster shows students it has read; a reload reads the ones just seeded.
  await session.execute('location.reload();');
  await waitForMainWindow(session);
  return { driver, session, seeded: outcome.value };
}
