// The roster screens in the real window against the real commands: students
// are added through the screen, two are grouped by dragging with the
// keyboard, one with field work still on the phone is archived, one is
// deleted and its report read, and a rename reaches the student's sessions.
// Screenshots of the roster and the hub go to CORVANE_SCREENSHOTS when set.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { resolve } from 'node:path';
import { promisify } from 'node:util';

import { endApp, isolatedHome, newSession, pollPage, startDriver, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const { home, env } = isolatedHome('corvane-roster-screens-e2e-');
const run = promisify(execFile);

let driver;
let session;
const poll = (script, what) => pollPage(session, script, what);

async function screenshot(name) {
  const folder = process.env.CORVANE_SCREENSHOTS;
  if (!folder) return;
  // The window paints after the page has changed; give it a few frames.
  await session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 700)));`);
  await run('import', ['-window', 'root', resolve(folder, `${name}.png`)]);
}

/** Types into the input labelled `label` the way React notices it. */
const type = (label, text) =>
  session.execute(
    `const input = [...document.querySelectorAll('input')].find((i) => i.getAttribute('aria-label') === arguments[0] || i.closest('label')?.firstChild?.textContent === arguments[0]);
     const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
     set.call(input, arguments[1]);
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    label,
    text,
  );
const click = (text, selector = 'button, [role=menuitem]') =>
  session.execute(
    `const el = [...document.querySelectorAll(arguments[1])].find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
     if (!el) throw new Error('nothing to click named ' + arguments[0]);
     el.click();`,
    text,
    selector,
  );
const rows = () => session.execute(`return [...document.querySelectorAll('main .cv-roster tbody tr')].map((r) => r.querySelector('.cv-name').firstChild.textContent);`);
const inPage = (body, ...args) =>
  session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (${body})(window.__corvaneStorage, ...[...arguments].slice(0, -1)).then((v) => done({ value: v ?? null }), (e) => done({ failed: String(e?.message ?? e) }));`,
    ...args,
  );
const idOf = (name) => session.execute(`return [...document.querySelectorAll('tr[data-student-id]')].find((r) => r.querySelector('.cv-name').firstChild.textContent === arguments[0])?.dataset.studentId;`, name);
const key = (target, code, keyName) =>
  session.execute(
    `const target = arguments[0] ? document.querySelector(arguments[0]) : document;
     target.dispatchEvent(new KeyboardEvent('keydown', { code: arguments[1], key: arguments[2], bubbles: true, cancelable: true }));`,
    target,
    code,
    keyName,
  );

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
});

after(() => endApp({ session, driver, home }));

test('a caseload is built, grouped, archived, pruned and renamed from the roster screens', async () => {
  await poll(`return document.querySelector('h1')?.textContent === 'Add your first student.'`, 'the first-student prompt');
  await type('Student name', 'Zoë Adams');
  await click('Add student');
  await poll(`return document.querySelectorAll('main .cv-roster tbody tr').length === 1`, 'the first student');
  for (const name of ['Émile Brun', 'Olu Diaz']) {
    await click('Add student');
    await poll(`return document.querySelector('.cv-popover input[aria-label="Student name"]') !== null`, 'the add-student form');
    await type('Student name', name);
    if (name === 'Olu Diaz') {
      // A school not known yet is typed into the chooser and added.
      await session.execute(`document.querySelector('.cv-popover button[aria-label=School]').click();`);
      await poll(`return document.querySelector('input[aria-label="Search or add a school…"]') !== null`, 'the school search');
      await type('Search or add a school…', 'Northside');
      await poll(`return [...document.querySelectorAll('[role=option]')].some((o) => o.textContent === 'Add “Northside”')`, 'the offer to add the school');
      await key('input[aria-label="Search or add a school…"]', 'Enter', 'Enter');
      await poll(`return document.querySelector('.cv-popover button[aria-label=School]')?.textContent.startsWith('Northside')`, 'the chosen school');
    }
    await click('Add', '.cv-popover button');
    await poll(`return [...document.querySelectorAll('main .cv-roster .cv-name')].some((n) => n.firstChild.textContent === ${JSON.stringify(name)})`, name);
  }
  // Never observed, so the list is in name order, accents read as people read them.
  assert.deepEqual(await rows(), ['Émile Brun', 'Olu Diaz', 'Zoë Adams']);
  const schools = await inPage(`async (storage) => (await storage.students.list()).map((s) => [s.name, s.school])`);
  assert.deepEqual(Object.fromEntries(schools.value)['Olu Diaz'], 'Northside');

  // Two students into a group: selected with Ctrl-click, dragged by the keyboard.
  const group = await inPage(`async (storage) => storage.groups.save({ name: 'Reading' })`);
  assert.ok(group.value, group.failed);
  await poll(`return [...document.querySelectorAll('.cv-nav-label')].some((l) => l.textContent === 'Reading')`, 'the group row');
  for (const name of ['Émile Brun', 'Zoë Adams']) {
    await session.execute(
      `[...document.querySelectorAll('tr[data-student-id]')].find((r) => r.querySelector('.cv-name').firstChild.textContent === arguments[0])
         .dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));`,
      name,
    );
  }
  await poll(`return document.querySelector('.cv-selection-bar span')?.textContent === '2 selected'`, 'two selected');
  const handle = `tr[data-student-id="${await idOf('Zoë Adams')}"] .cv-drag-handle`;
  await session.execute(`document.querySelector(arguments[0]).focus();`, handle);
  await key(handle, 'Space', ' ');
  await poll(`return document.querySelector('.cv-drop-text')?.textContent === 'Drop to add 2 students'`, 'the group to offer the drop');
  // Each ArrowDown steps to the next drop target, which the drag's live region
  // announces; the next key waits for that announcement, so that no key is
  // sent before the one before it has taken effect.
  const announced = `return document.querySelector('[id^=DndLiveRegion]')?.textContent ?? ''`;
  for (let step = 0; step < 6; step++) {
    const over = await session.execute(`return document.querySelector('.cv-nav-entry[data-drop=over] .cv-nav-label')?.textContent ?? null`);
    if (over === 'Reading') break;
    const before = await session.execute(announced);
    await key(null, 'ArrowDown', 'ArrowDown');
    await poll(`return (document.querySelector('[id^=DndLiveRegion]')?.textContent ?? '') !== ${JSON.stringify(before)}`, 'the drag to step to the next drop target');
  }
  await key(null, 'Space', ' ');
  await poll(
    `return [...document.querySelectorAll('.cv-nav-entry')].find((e) => e.querySelector('.cv-nav-label')?.textContent === 'Reading')?.querySelector('.cv-count')?.textContent === '2'`,
    'two members in the group',
  );
  const grouped = await inPage(`async (storage) => (await storage.students.list()).filter((s) => s.groupId).map((s) => s.name).sort()`);
  assert.deepEqual(grouped.value, ['Zoë Adams', 'Émile Brun'].sort());
  await screenshot('roster');

  // Archiving a student whose observation is still out on the phone asks first.
  const oluId = await idOf('Olu Diaz');
  const checkout = await inPage(
    `async (storage, studentId) => storage.checkedOutObservations.create({ token: 'tok-1', studentId, label: 'ABC', manifest: {}, issuedPacketSha: 'x' })`,
    oluId,
  );
  assert.equal(checkout.failed, undefined, checkout.failed);
  await poll(`const row = document.querySelector('tr[data-student-id="${oluId}"]'); row?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true })); return !!row;`, 'the student\'s row');
  await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === 'Archive student')`, 'the student menu');
  await click('Archive student');
  await poll(`return document.querySelector('[role=alertdialog] h2')?.textContent === 'Archive with outstanding field work?'`, 'the outstanding-work question');
  await screenshot('archive-question');
  await click('Archive anyway');
  await poll(`return document.querySelectorAll('main .cv-roster tbody tr').length === 2`, 'the archived student to leave the list');
  const archived = await inPage(`async (storage) => (await storage.students.listArchived()).map((s) => s.name)`);
  assert.deepEqual(archived.value, ['Olu Diaz']);

  // Deleting shows the report and says where the data still lives.
  const zoeId = await idOf('Zoë Adams');
  const made = await inPage(
    `async (storage, studentId) => storage.sessions.save({ studentId, studentName: 'Zoë Adams', date: new Date().toISOString(), method: 'ABC' })`,
    zoeId,
  );
  assert.equal(made.failed, undefined, made.failed);
  // The new session moves the roster's rows; each is looked up once it stands again.
  await poll(`return [...document.querySelectorAll('tr[data-student-id]')].length === 2`, 'the two students after the new session');
  const emileId = await idOf('Émile Brun');
  await poll(`const row = document.querySelector('tr[data-student-id="${emileId}"]'); row?.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true })); return !!row;`, 'the student\'s row');
  await poll(`return [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === 'Delete student…')`, 'the student menu');
  await click('Delete student…');
  await poll(`return document.querySelector('[role=alertdialog] h2')?.textContent === 'Delete Émile Brun?'`, 'the delete question');
  await click('Delete permanently');
  const toast = await poll(`return [...document.querySelectorAll('.cv-toasts li')].map((t) => t.textContent).find((t) => t.startsWith('Deleted')) ?? null`, 'the deletion report');
  assert.equal(toast, 'Deleted Émile Brun.\nLocal snapshots and any exports still contain this data.');

  // A rename in the hub reaches the student's sessions. The roster is read
  // again after the deletion, so the row is clicked once it is back.
  await poll(`const name = document.querySelector('tr[data-student-id="${zoeId}"] .cv-name'); name?.click(); return !!name;`, 'the remaining student in the roster');
  await poll(`return document.querySelector('main[data-screen=hub] h2')?.textContent === 'Sessions'`, 'the hub on its sessions');
  await screenshot('hub');
  await click('Case File');
  await poll(`return document.querySelector('form[aria-label=Student]') !== null`, 'the details form');
  await type('Name', 'Zoë Adams-Whitfield');
  await poll(`return document.querySelector('.cv-staged span')?.textContent === '1 edit not saved'`, 'the staged edit');
  await click('Save');
  await poll(`return document.querySelector('.cv-staged') === null`, 'the save');
  await screenshot('case-file');
  const renamed = await inPage(`async (storage, id) => (await storage.students.sessions(id)).map((s) => s.studentName)`, zoeId);
  assert.deepEqual(renamed.value, ['Zoë Adams-Whitfield']);
  await click('Sessions');
  await poll(`return document.querySelector('.cv-switcher')?.textContent.includes('Zoë Adams-Whitfield')`, 'the new name in the hub');

  // A very long name wraps in the list and the hub instead of widening the page.
  const long = 'Maximiliana Alexandrina Konstantinopoulou-Vanderbergh-Featherstonehaugh '.repeat(3).trim();
  await inPage(`async (storage, name) => storage.students.save({ name })`, long);
  await click('Back to Students');
  await poll(`return [...document.querySelectorAll('main .cv-roster .cv-name')].some((n) => n.firstChild.textContent === ${JSON.stringify(long)})`, 'the long name');
  assert.equal(await session.execute('return document.documentElement.scrollWidth <= window.innerWidth'), true, 'the roster does not scroll sideways');
  await screenshot('long-name');

  // The cards view keeps the choice: it is stored with a sort the cards offer.
  await click('Cards');
  await poll(`return document.querySelector('.cv-roster')?.dataset.view === 'cards'`, 'the cards view');
  await screenshot('cards');
  const stored = await inPage(`async (storage) => storage.get('corvane:settings')`);
  assert.equal(stored.value?.studentPickerView, 'cards');
  assert.equal(stored.value?.studentPickerSort, 'recent');
});
