// The ABC entries table of a stored ABC session in the real window under
// Xvfb, worked with real X keys: N walks to the first side without tags, a
// tag typed into the chooser is written to the database, the walk goes on to
// the next gap, Escape leaves it, and the tag edit's Undo takes the tag back.
// A typed note is stored trimmed. A function recoded from its popover by keys
// and a merge of two tags taken back with Undo are what the database holds
// after the application starts again. Screenshots go to CORVANE_SCREENSHOTS.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { resolve } from 'node:path';
import { promisify } from 'node:util';

import { invokeIn, launchApp, navigate, pagePointer, pressKeys, windowNamed, xdotool } from './recording.mjs';
import { isolatedHome, pollPage, removeTestHome } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';
import { ABC_SESSION_ID, ABC_STUDENT, abcResultsSession } from '../../web/tests/browser/fixtures/abc-results-session.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const run = promisify(execFile);

let cleanups = [];
afterEach(async () => {
  for (const clean of cleanups.reverse()) await clean();
  cleanups = [];
});

async function screenshot(session, name) {
  const folder = process.env.CORVANE_SCREENSHOTS;
  if (!folder) return;
  await session.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 500)));`);
  await run('import', ['-window', 'root', resolve(folder, `${name}.png`)]);
}

const storedEntries = async (session) => {
  const reply = await session.executeAsync(
    `const done = arguments[0]; window.__corvaneStorage.sessions.get(${JSON.stringify(ABC_SESSION_ID)}).then((s) => done({ value: s.abcEntries }), (e) => done({ failed: String(e) }));`,
  );
  assert.equal(reply.failed, undefined, reply.failed);
  return reply.value;
};
const until = async (read, check, what) => {
  for (let i = 0; i < 100; i++) {
    if (check(await read())) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
};
const chooserOn = (session) =>
  session.execute(`const open = document.querySelector('.cv-abc-chooser'); return open ? open.closest('tr').dataset.rowKey + ' ' + open.getAttribute('aria-label') : null;`);

/** A home of its own with the stored ABC session, the application on it and the session's results open. */
async function openSeededResults(prefix) {
  const { home, env } = isolatedHome(prefix);
  cleanups.push(() => removeTestHome(home));
  const appEnv = { ...env, GDK_BACKEND: 'x11' };
  const app = await launchApp(appEnv, { driverPath, binary, cleanups });
  await invokeIn(app.session, 'create_student', ABC_STUDENT);
  const saved = await app.session.executeAsync(
    `const [record, done] = arguments; window.__corvaneStorage.sessions.save(record).then(() => done({}), (e) => done({ failed: String(e) }));`,
    abcResultsSession(),
  );
  assert.equal(saved.failed, undefined, saved.failed);
  await navigate(app.session, 'openSessionById', ABC_SESSION_ID, 'results');
  await pollPage(app.session, `return document.querySelector('section[aria-label="ABC Entries"]')`, 'the ABC entries table');
  return { ...app, appEnv, window: await windowNamed('Corvane') };
}

test('the gap walk, a typed tag, its undo and a note, by real keys on a stored ABC session', async () => {
  const { session, window } = await openSeededResults('corvane-abc-results-e2e-');
  const walk = () => session.execute(`return document.querySelector('.cv-abc-table__walk').textContent`);
  assert.match(await walk(), /4 entries · chronological3 need attentionNext gap/);
  await screenshot(session, 'abc-results-top');
  await session.execute(`document.querySelector('section[aria-label="ABC Entries"]').scrollIntoView({ block: 'start' });`);
  await screenshot(session, 'abc-results-table');

  // N opens the chooser on the first gap: the consequence of the entry at 1:35.
  await pressKeys(window, 'n');
  await pollPage(session, `return document.querySelector('.cv-abc-chooser input') === document.activeElement`, 'the chooser with its search focused');
  assert.equal(await chooserOn(session), 'a2 Add consequence tag');
  xdotool('type', '--delay', '40', 'help giv');
  await pollPage(session, `return [...document.querySelectorAll('.cv-abc-chooser [role=option]')].map((o) => o.textContent).join('|') === 'Help given'`, 'the one matching tag');
  await screenshot(session, 'abc-results-chooser');
  await pressKeys(window, 'Return');
  await until(() => storedEntries(session), (list) => JSON.stringify(list[1].consequence.tags) === '["Help given"]', 'the tag in the database');
  // The walk went on to the next gap: the antecedent of the entry at 3:00.
  await pollPage(session, `return document.querySelector('.cv-abc-chooser')?.closest('tr')?.dataset.rowKey === 'a3'`, 'the next gap');
  assert.equal(await chooserOn(session), 'a3 Add antecedent tag');
  await pressKeys(window, 'Escape');
  await pollPage(session, `return document.querySelector('.cv-abc-chooser') === null`, 'the chooser to close');
  assert.match(await walk(), /2 need attention/);
  await screenshot(session, 'abc-results-after-tag');

  // The edit's Undo follows the side's last tag; pressing it takes the tag back.
  const pointer = await pagePointer(session, window);
  await pointer.click('↶');
  await until(() => storedEntries(session), (list) => list[1].consequence.tags.length === 0, 'the undo in the database');
  await pollPage(session, `return /3 need attention/.test(document.querySelector('.cv-abc-table__walk').textContent)`, 'the gap back');

  // A note typed into the first entry's antecedent is stored trimmed.
  await pointer.click('asked for the iPad');
  await pollPage(session, `return document.activeElement?.tagName === 'TEXTAREA'`, 'the note field');
  await pressKeys(window, 'ctrl+a');
  xdotool('type', '--delay', '30', ' asked twice for the iPad  ');
  await pressKeys(window, 'Return');
  await until(() => storedEntries(session), (list) => list[0].antecedent.text === 'asked twice for the iPad', 'the note in the database');
  await screenshot(session, 'abc-results-final');
});

const storedOverrides = async (session) => {
  const reply = await session.executeAsync(
    `const done = arguments[0]; window.__corvaneStorage.get('functionOverrides:student:' + ${JSON.stringify(ABC_STUDENT.id)}).then((v) => done({ value: v ?? null }), (e) => done({ failed: String(e) }));`,
  );
  assert.equal(reply.failed, undefined, reply.failed);
  const value = typeof reply.value === 'string' ? JSON.parse(reply.value) : reply.value;
  return Array.isArray(value) ? value : [];
};

/** Clicks, through the X server, the first element `selector` matches whose label or text is `label`, once it shows. */
async function clickOn(session, driver, env, selector, label) {
  await pollPage(
    session,
    `return [...document.querySelectorAll(${JSON.stringify(selector)})].some((e) => (e.getAttribute('aria-label') ?? e.textContent.trim()) === ${JSON.stringify(label)})`,
    `something to click: ${label}`,
  );
  const x = xWindow({ driver, session: () => session, env });
  await x.realClick(await x.findWindow(), selector, label);
}

test('a recoded function and a merge taken back with Undo are what the database holds after a restart', async () => {
  const first = await openSeededResults('corvane-abc-recode-e2e-');
  const { appEnv, window } = first;
  let session = first.session;
  const rowText = (key) => session.execute(`return document.querySelector('tr[data-row-key="${key}"]')?.textContent ?? ''`);

  // The first entry's "Help given" reads as attention; its function is changed to escape from the popover by keys.
  await clickOn(session, first.driver, appEnv, 'tr[data-row-key="a1"] button.cv-recode-trigger', 'Change function, now Attention');
  await pollPage(session, `return document.activeElement?.type === 'radio' && document.activeElement.value === 'attention'`, 'the checked function focused');
  await pressKeys(window, 'Up');
  await until(() => storedOverrides(session), (list) => list.some((r) => r.entryId === 'a1' && r.fn === 'escape' && r.suggestedFn === 'attention'), 'the recode in the database');
  await pollPage(session, `return /was Attention/.test(document.querySelector('.cv-recode-popover')?.textContent ?? '')`, 'the popover to say what it was');
  await screenshot(session, 'abc-recode-popover');
  await pressKeys(window, 'Escape');
  await pollPage(session, `return document.querySelector('.cv-recode-popover') === null`, 'the popover to close');
  assert.match(await rowText('a1'), /Escape · recoded/);

  // Replacing "Adult attention given" with "Task ended or reduced", which the entry already has, merges the two.
  await clickOn(session, first.driver, appEnv, 'tr[data-row-key="a4"] button.cv-abc-tag--button', 'Adult attention given');
  await pollPage(session, `return document.querySelector('.cv-abc-chooser input') === document.activeElement`, 'the chooser in swap mode');
  xdotool('type', '--delay', '40', 'task ended');
  await pollPage(session, `return [...document.querySelectorAll('.cv-abc-chooser [role=option]')].some((o) => o.textContent === 'Task ended or reduced')`, 'the tag to merge into');
  await pressKeys(window, 'Return');
  await until(() => storedEntries(session), (list) => JSON.stringify(list[3].consequence.tags) === '["Task ended or reduced"]', 'the merge in the database');
  await screenshot(session, 'abc-merge');

  // Undo puts the merged tag back at its place.
  await clickOn(session, first.driver, appEnv, 'tr[data-row-key="a4"] button.cv-abc-table__undo', 'Undo');
  await until(() => storedEntries(session), (list) => JSON.stringify(list[3].consequence.tags) === '["Task ended or reduced","Adult attention given"]', 'the undo in the database');

  // A new start reads both from the database: the tags as they were, the recode kept.
  await session.end();
  first.driver.stop();
  const second = await launchApp(appEnv, { driverPath, binary, cleanups });
  session = second.session;
  const entries = await storedEntries(session);
  assert.deepEqual(entries[3].consequence.tags, ['Task ended or reduced', 'Adult attention given']);
  assert.deepEqual(entries[0].consequence.tags, ['Help given']);
  const overrides = await storedOverrides(session);
  assert.deepEqual(overrides.map((r) => [r.entryId, r.fn]), [['a1', 'escape']]);
  await navigate(session, 'openSessionById', ABC_SESSION_ID, 'results');
  await pollPage(session, `return /Escape · recoded/.test(document.querySelector('tr[data-row-key="a1"]')?.textContent ?? '')`, 'the recoded reading after the restart');
});
