// A long roster in the real window draws only the rows near the screen; what
// a practitioner does with the list must still reach every student: the
// arrow keys walk past the drawn rows, Shift+click selects a range whose ends
// were never on screen together, and the drawn rows sit where the scroll bar
// says, without gaps or overlaps, at the top, the middle and the end.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { endApp, isolatedHome, newSession, pollPage, startDriver, waitForMainWindow } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const { home, env } = isolatedHome('corvane-roster-window-e2e-');
const COUNT = 150;
const LONG_NAME = 'Maximiliana Alexandrina Konstantinopoulou-Vanderbilt-Oyelaran-Fitzgerald de la Cruz y Santamaría';

let driver;
let session;
const poll = (script, what) => pollPage(session, script, what, 30_000);
/** Waits until the window has painted what the last step changed. */
const frames = () => session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);

// Every drawn row with its place in the list and where it sits in the viewport.
const DRAWN = `return [...document.querySelectorAll('main .cv-roster tbody tr[data-student-id]')].map((r) => {
  const box = r.getBoundingClientRect();
  return { index: Number(r.getAttribute('aria-rowindex')), top: box.top, bottom: box.bottom, id: r.dataset.studentId };
});`;

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  const out = await session.executeAsync(
    `const [count, longName, done] = arguments;
     const invoke = (name, args) => window.__CORVANE_SHELL__.invoke(name, args);
     (async () => {
       for (let s = 0; s < count; s++) {
         await invoke('create_student', { id: 'w' + s, name: s === 40 ? longName : 'Windowed ' + String(s).padStart(3, '0'), school: 'School ' + (s % 3) });
       }
       done({ ok: true });
     })().catch((e) => done({ error: String(e) }));`,
    COUNT,
    LONG_NAME,
  );
  assert.equal(out.error, undefined, out.error);
  await session.navigate(await session.url());
});

after(() => endApp({ session, driver, home }));

/** The drawn rows follow one another in list order and cover the viewport between the header and the footer. */
async function assertDrawnCoverView(where) {
  await frames();
  const drawn = await session.execute(DRAWN);
  assert.ok(drawn.length > 0 && drawn.length < COUNT, `${where}: ${drawn.length} of ${COUNT} rows drawn`);
  for (let i = 1; i < drawn.length; i++) {
    if (drawn[i].index !== drawn[i - 1].index + 1) continue; // a kept row (focus) away from the rest
    assert.ok(Math.abs(drawn[i].top - drawn[i - 1].bottom) <= 1.5, `${where}: row ${drawn[i].index} starts at ${drawn[i].top}, the one before ends at ${drawn[i - 1].bottom}`);
  }
  const view = await session.execute(`return { height: innerHeight, scrollTop: document.scrollingElement.scrollTop, max: document.scrollingElement.scrollHeight - innerHeight };`);
  const listTop = await session.execute(`return document.querySelector('main .cv-roster tbody').getBoundingClientRect().top;`);
  const from = Math.max(listTop, 0);
  const to = Math.min(view.height, await session.execute(`return document.querySelector('main .cv-roster tbody').getBoundingClientRect().bottom;`));
  assert.ok(drawn[0].top <= from + 1, `${where}: the first drawn row starts at ${drawn[0].top}, below ${from}`);
  assert.ok(drawn.at(-1).bottom >= to - 1, `${where}: the last drawn row ends at ${drawn.at(-1).bottom}, above ${to}`);
  return { drawn, view };
}

test('a long roster draws part of the list and still reaches every student', async () => {
  await poll(
    `const table = document.querySelector('main table.cv-roster');
     return table?.hasAttribute('data-windowed') && table.getAttribute('aria-rowcount') === '${COUNT + 1}' &&
       document.querySelector('.cv-roster-footer')?.textContent.includes('${COUNT} students');`,
    'the long roster, windowed',
  );

  // Top, middle and end: the rows on screen are the right ones and leave no hole.
  const scrollTo = (fraction) =>
    session.execute(`const box = document.scrollingElement; box.scrollTop = (box.scrollHeight - innerHeight) * arguments[0];`, fraction);
  await scrollTo(0);
  const top = await assertDrawnCoverView('top');
  assert.equal(top.drawn[0].index, 2, 'the list starts with its first student under the header row');
  await scrollTo(0.5);
  const middle = await assertDrawnCoverView('middle');
  assert.ok(middle.drawn[0].index > 2 && middle.drawn.at(-1).index < COUNT + 1, 'the middle of the list draws neither end');
  await scrollTo(1);
  const end = await assertDrawnCoverView('end');
  assert.equal(end.drawn.at(-1).index, COUNT + 1, 'the end of the list draws its last student');

  // The long name wraps: its row is taller than the others and the rows around it still line up.
  let long = null;
  for (let step = 0; step <= 20 && long === null; step++) {
    await scrollTo(step / 20);
    await frames();
    long = await session.execute(`return document.querySelector('tr[data-student-id="w40"]')?.getBoundingClientRect().height ?? null;`);
  }
  assert.ok(long !== null, 'the student with the long name is drawn somewhere down the list');
  await assertDrawnCoverView('around the long name');
  assert.ok(long > top.drawn[1].bottom - top.drawn[1].top + 4, `the long name wraps (${long}px high)`);

  // The arrow keys walk the whole list, far past the rows drawn at the start.
  await scrollTo(0);
  await frames();
  await session.execute(`document.querySelector('main .cv-roster tbody tr[aria-rowindex="2"]').focus();`);
  const press = (key) =>
    session.execute(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], code: arguments[0], bubbles: true, cancelable: true }));`, key);
  const steps = 100;
  for (let i = 0; i < steps; i++) {
    await press('ArrowDown');
    await frames();
  }
  await press('ArrowUp');
  await frames();
  const focused = await session.execute(
    `const row = document.activeElement.closest('tr[data-student-id]');
     const box = row?.getBoundingClientRect();
     return row ? { index: Number(row.getAttribute('aria-rowindex')), top: box.top, bottom: box.bottom } : null;`,
  );
  assert.ok(focused, 'a row keeps the focus');
  assert.equal(focused.index, 2 + steps - 1);
  const height = await session.execute(`return innerHeight;`);
  assert.ok(focused.top >= 0 && focused.bottom <= height, `the focused row is on screen (${focused.top}–${focused.bottom} of ${height})`);

  // Scrolled away, the focused row stays drawn; Down from it reaches a row that was not drawn.
  await scrollTo(1);
  await frames();
  const neighbourDrawn = await session.execute(`return !!document.querySelector('main .cv-roster tbody tr[aria-rowindex="${2 + steps}"]');`);
  assert.equal(neighbourDrawn, false, 'the row under the focused one is not drawn once the list is scrolled to its end');
  await press('ArrowDown');
  await poll(
    `const row = document.activeElement.closest('tr[data-student-id]');
     const box = row?.getBoundingClientRect();
     return row?.getAttribute('aria-rowindex') === '${2 + steps}' && box.top >= 0 && box.bottom <= innerHeight;`,
    'the focus on the row under, scrolled into view',
  );

  // Shift+click selects from a row at the top to one at the end: the range is by list place, not by drawn rows.
  const clickRow = (index, init) =>
    session.execute(
      `const row = document.querySelector('main .cv-roster tbody tr[aria-rowindex="' + arguments[0] + '"]');
       row.scrollIntoView({ block: 'center' });
       row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...arguments[1] }));`,
      index,
      init,
    );
  await scrollTo(0);
  await frames();
  await clickRow(3, { ctrlKey: true });
  await scrollTo(1);
  await frames();
  await clickRow(COUNT, { shiftKey: true });
  await poll(`return document.querySelector('.cv-selection-bar span')?.textContent === '${COUNT - 2} selected';`, 'the range over rows never drawn together');
});

// End and Home with no row focused are the page's own: it scrolls there
// smoothly while the list draws and measures the rows it passes. Moving the
// page under that scrolling (to keep rows in place whose height differs from
// what the list assumed) stops it halfway, and a list length taken from the
// other view's rows sends it to the wrong end.
test('End and Home pressed through the X server reach the last and the first student, as a table and as cards', async () => {
  const x = xWindow({ env, current: () => ({ driver, session }) });
  const win = await x.findWindow();
  // The page at its end (or start) with the last (or first) student on screen.
  const edge = (which) =>
    pollPage(
      session,
      `const box = document.scrollingElement;
       const at = ${which === 'end'} ? box.scrollTop >= box.scrollHeight - innerHeight - 1 : box.scrollTop === 0;
       const row = document.querySelector('main .cv-roster tbody tr[aria-rowindex="${which === 'end' ? COUNT + 1 : 2}"]')?.getBoundingClientRect();
       return at && row && row.top >= 0 && row.bottom <= innerHeight ? true : null;`,
      `the ${which} of the list, with its ${which === 'end' ? 'last' : 'first'} student on screen`,
      15_000,
    );
  for (const view of ['Table', 'Cards']) {
    await x.realClick(win, '.cv-segmented button', view);
    await poll(`return document.querySelector('main table.cv-roster')?.dataset.view === '${view.toLowerCase()}';`, `the ${view.toLowerCase()} view`);
    await session.execute(`document.scrollingElement.scrollTop = 0; document.activeElement?.blur();`);
    await frames();
    await x.xdo('windowfocus', '--sync', win);
    await x.xdo('key', 'End');
    await edge('end');
    if (view === 'Table') await assertDrawnCoverView('after End');
    await x.xdo('key', 'Home');
    await edge('start');
    if (view === 'Table') await assertDrawnCoverView('after Home');
  }
  await x.realClick(win, '.cv-segmented button', 'Table');
});
