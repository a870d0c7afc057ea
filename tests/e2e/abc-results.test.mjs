// The ABC entries table of a stored ABC session in the real window under
// Xvfb, worked with real X keys: N walks to the first side without tags, a
// tag typed into the chooser is written to the database, the walk goes on to
// the next gap, Escape leaves it, and the tag edit's Undo takes the tag back.
// A typed note is stored trimmed. Screenshots go to CORVANE_SCREENSHOTS.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { resolve } from 'node:path';
import { promisify } from 'node:util';

import { invokeIn, launchApp, navigate, pagePointer, pressKeys, windowNamed, xdotool } from './recording.mjs';
import { isolatedHome, pollPage, removeTestHome } from './webdriver.mjs';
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

test('the gap walk, a typed tag, its undo and a note, by real keys on a stored ABC session', async () => {
  const { home, env } = isolatedHome('corvane-abc-results-e2e-');
  cleanups.push(() => removeTestHome(home));
  const { session } = await launchApp({ ...env, GDK_BACKEND: 'x11' }, { driverPath, binary, cleanups });
  await invokeIn(session, 'create_student', ABC_STUDENT);
  const saved = await session.executeAsync(
    `const [record, done] = arguments; window.__corvaneStorage.sessions.save(record).then(() => done({}), (e) => done({ failed: String(e) }));`,
    abcResultsSession(),
  );
  assert.equal(saved.failed, undefined, saved.failed);
  await navigate(session, 'openSessionById', ABC_SESSION_ID, 'results');
  await pollPage(session, `return document.querySelector('section[aria-label="ABC Entries"]')`, 'the ABC entries table');
  const window = await windowNamed('Corvane');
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
