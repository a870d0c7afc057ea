// Backups in the real window under Xvfb, with real X input: a passphrase
// backup through the desktop's save panel and the passphrase dialog, a
// refusal shown in the error box, then a change to the roster undone by
// restoring that backup through the desktop's open panel. The page reloads
// on the restore, says that the restore worked and shows the old record
// again; the backups then list the new "Before restore" copy at once.
// Screenshots go to CORVANE_SCREENSHOTS when set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { answerPanel, pagePointer, windowNamed, xdotool } from './recording.mjs';
import { endApp, isolatedHome, newSession, pollPage, removeTestHome, screenshotAfterPaint, startDriver, storageCaller, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const PASSPHRASE = 'harbour lights 2026';

function typeInto(window, text) {
  xdotool('windowfocus', '--sync', window);
  xdotool('type', '--delay', 20, text);
}

test('a passphrase backup saved through the panels brings back the records it holds', async () => {
  const out = mkdtempSync(join(tmpdir(), 'corvane-backups-'));
  const backup = join(out, 'ada.db');
  const { home, env } = isolatedHome('corvane-backups-home-');
  const driver = await startDriver({ driverPath, env });
  const session = await newSession(driver, { binary, args: ['--automation'] });
  try {
    await waitForMainWindow(session);
    const poll = (script, what, ms = 30_000) => pollPage(session, script, what, ms);
    const inPage = storageCaller(session);
    const click = (text, within = 'document') =>
      poll(
        `const el = [...${within}.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled);
         if (el) el.click(); return !!el;`,
        text,
      );
    const toast = (text) => poll(`return [...document.querySelectorAll('.cv-toasts li')].some((t) => t.textContent.includes(${JSON.stringify(text)}))`, `the notice ${text}`);

    const studentId = await inPage(`async (storage) => storage.students.save({ name: 'Ada Lee' })`);
    const dataRoot = join(home, 'data');
    const appFolder = readdirSync(dataRoot).map((name) => join(dataRoot, name)).find((folder) => existsSync(join(folder, 'corvane.db')));
    assert.ok(appFolder, 'the data folder');
    // A copy an earlier restore at start-up set aside, and a file beside it that is none.
    const setAside = join(appFolder, 'recovery', 'damaged-20260101T000000Z');
    mkdirSync(setAside, { recursive: true });
    writeFileSync(join(setAside, 'corvane.db'), Buffer.alloc(4096, 1));
    writeFileSync(join(appFolder, 'recovery', 'damaged-notes.txt'), 'kept');
    const openBackups = async () => {
      await click('Settings');
      await poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
      await click('Privacy & Data');
      await poll(`return document.querySelector('[role=region][aria-label="Privacy & Data"]') !== null`, 'Privacy & Data');
    };
    await openBackups();
    await poll(`return document.body.textContent.includes('No automatic backup yet.')`, 'the automatic backups panel');
    await click('Back up now');
    await toast('Backup saved.');
    await poll(`return [...document.querySelectorAll('.cv-settings-label')].some((l) => l.textContent.endsWith(' Manual'))`, 'the manual backup listed');
    await poll(`return document.body.textContent.includes('damaged-20260101T000000Z')`, 'the set-aside copy listed');
    await screenshotAfterPaint(session, 'backups-panel');
    await click('Remove…');
    await poll(`return document.querySelector('[role=alertdialog] h2')?.textContent === 'Remove this set-aside copy?'`, 'the removal question');
    await click('Remove copy', `document.querySelector('[role=alertdialog]')`);
    await toast('Set-aside copy removed.');
    assert.ok(!existsSync(setAside), 'the copy is gone');
    assert.ok(existsSync(join(appFolder, 'recovery', 'damaged-notes.txt')), 'nothing else is');
    const main = await windowNamed('Corvane');

    // Back up: the save panel, then the passphrase typed twice with real keys.
    await click('Back up…');
    await answerPanel('Save', backup);
    await poll(`return document.activeElement?.id?.endsWith('-passphrase') && document.querySelector('.cv-passphrase h2')?.textContent === 'Choose a passphrase for this backup'`, 'the passphrase dialog');
    typeInto(main, 'too short');
    xdotool('key', '--clearmodifiers', 'Tab');
    typeInto(main, 'too short');
    xdotool('key', '--clearmodifiers', 'Return');
    await poll(`return document.querySelector('.cv-passphrase [role=alert]')?.textContent === 'Use at least 12 characters.'`, 'the short passphrase refused');
    // The refusal hands the keyboard back to the field, its text selected.
    await poll(`return document.activeElement?.id?.endsWith('-passphrase') && document.activeElement.selectionEnd === 9`, 'the passphrase field selected');
    typeInto(main, PASSPHRASE);
    xdotool('key', '--clearmodifiers', 'Tab');
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    typeInto(main, PASSPHRASE);
    await screenshotAfterPaint(session, 'backups-passphrase-dialog');
    const pointer = await pagePointer(session, main);
    xdotool('key', '--clearmodifiers', 'Return');
    await toast('Backup saved. It is encrypted with your passphrase.');
    // The notice lies over the sheet's lower right corner without taking the
    // clicks meant for the buttons it covers, and fades while the pointer is over it.
    const beneath = await session.execute(
      `const notice = [...document.querySelectorAll('.cv-toasts li')].find((t) => t.textContent.startsWith('Backup saved.'));
       const n = notice.getBoundingClientRect();
       return [...document.querySelectorAll('[role=dialog][aria-label=Settings] button')].flatMap((button) => {
         const b = button.getBoundingClientRect();
         const x = b.left + b.width / 2;
         const y = b.top + b.height / 2;
         if (!(x >= n.left && x <= n.right && y >= n.top && y <= n.bottom)) return [];
         return [{ label: button.textContent.trim(), reached: document.elementFromPoint(x, y)?.closest('button') === button }];
       });`,
    );
    assert.ok(beneath.length > 0, 'the notice covers a button of the sheet');
    assert.deepEqual(beneath.filter((b) => !b.reached), [], 'a click at each covered button reaches it');
    const coveredAt = await pointer.at(beneath[0].label);
    xdotool('mousemove', '--sync', coveredAt.x, coveredAt.y);
    await poll(
      `const notice = [...document.querySelectorAll('.cv-toasts li')].find((t) => t.textContent.startsWith('Backup saved.'));
       return Number(getComputedStyle(notice).opacity) < 0.5;`,
      'the notice to fade under the pointer',
      3_000,
    );
    assert.ok(existsSync(backup), 'the backup is where the panel said');
    assert.notEqual(readFileSync(backup).subarray(0, 15).toString('latin1'), 'SQLite format 3', 'the backup is encrypted');
    assert.equal(await inPage(`async (storage) => storage.realAdapter.get('settings:backup_last_directory')`), out);

    // A backup into Corvane's own data folder is refused, and the refusal shows until dismissed.
    await click('Back up…');
    await answerPanel('Save', join(appFolder, 'inside.db'));
    await poll(`return document.querySelector('.cv-passphrase h2')?.textContent === 'Choose a passphrase for this backup'`, 'the passphrase dialog again');
    typeInto(main, PASSPHRASE);
    xdotool('key', '--clearmodifiers', 'Tab');
    typeInto(main, PASSPHRASE);
    xdotool('key', '--clearmodifiers', 'Return');
    await poll(`return [...document.querySelectorAll('[role=alert]')].some((a) => a.textContent.includes('That folder is where Corvane keeps its own records and backups. Choose a different folder.'))`, 'the refusal');
    await screenshotAfterPaint(session, 'backups-error-box');
    assert.ok(!existsSync(join(appFolder, 'inside.db')));
    await click('Dismiss');
    await poll(`return ![...document.querySelectorAll('[role=alert]')].some((a) => a.textContent.includes('That folder is where'))`, 'the refusal dismissed');

    // The record changes after the backup.
    await inPage(`async (storage, id) => storage.students.update(id, { name: 'Ada Changed' })`, studentId);
    assert.equal(await inPage(`async (storage, id) => (await storage.students.get(id))?.name`, studentId), 'Ada Changed');

    // Restore: the open panel, a wrong passphrase, the right one, the confirmation.
    await session.execute('window.__beforeRestore = true');
    await click('Restore…');
    await answerPanel('Open', backup, { location: true });
    await poll(`return document.querySelector('.cv-passphrase h2')?.textContent === "Enter the backup's passphrase" && document.activeElement?.autocomplete === 'current-password'`, 'the passphrase to open the backup');
    typeInto(main, 'not the right passphrase');
    xdotool('key', '--clearmodifiers', 'Return');
    await poll(`return document.querySelector('.cv-passphrase [role=alert]')?.textContent?.startsWith('That passphrase did not open this file.')`, 'the wrong passphrase refused', 60_000);
    xdotool('key', '--clearmodifiers', 'ctrl+a');
    typeInto(main, PASSPHRASE);
    xdotool('key', '--clearmodifiers', 'Return');
    await poll(`return document.querySelector('[role=alertdialog] h2')?.textContent === 'Restore from backup?'`, 'the confirmation', 60_000);
    assert.equal(
      await session.execute(`return document.querySelector('[role=alertdialog] p').textContent`),
      'This backup contains 1 student and 0 sessions. Restoring will replace all current data. This cannot be undone.',
    );
    await screenshotAfterPaint(session, 'backups-restore-confirmation');
    await click('Restore', `document.querySelector('[role=alertdialog]')`);

    // The page starts over on the restored database, and says there that the restore worked.
    await poll(`return window.__beforeRestore === undefined`, 'the page to reload', 60_000);
    await waitForMainWindow(session);
    await toast('Database restored successfully.');
    await screenshotAfterPaint(session, 'backups-restored-notice');
    assert.equal(await inPage(`async (storage, id) => (await storage.students.get(id))?.name`, studentId), 'Ada Lee');
    const snapshots = readdirSync(join(appFolder, 'snapshots'));
    assert.ok(snapshots.some((name) => name.startsWith('prerestore-')), `a copy taken before the restore: ${snapshots}`);

    // The first look at the backups after the restore waits for no check: the
    // new "Before restore" row shows at once, marked while it is checked and
    // offered for neither restore nor export, and then with its counts. Every
    // state the row passes through is noted as the page draws it.
    await session.execute(`
      window.__beforeRestoreRow = [];
      const note = () => {
        const row = [...document.querySelectorAll('.cv-settings-row')].find((r) => r.querySelector('.cv-settings-label')?.textContent.endsWith(' Before restore'));
        if (!row) return;
        const seen = { hint: row.querySelector('.cv-settings-hint')?.textContent ?? '', disabled: [...row.querySelectorAll('button')].map((b) => b.disabled) };
        const last = window.__beforeRestoreRow[window.__beforeRestoreRow.length - 1];
        if (!last || last.hint !== seen.hint || String(last.disabled) !== String(seen.disabled)) window.__beforeRestoreRow.push(seen);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
    await openBackups();
    const states = await poll(
      `const s = window.__beforeRestoreRow; return s.length && s[s.length - 1].hint.startsWith('1 student · 0 sessions · ') ? s : null`,
      'the "Before restore" row with its counts',
    );
    assert.match(states[0].hint, /^Checking this backup… · /, JSON.stringify(states));
    assert.deepEqual(states[0].disabled, [true, true], JSON.stringify(states));
    assert.deepEqual(states[states.length - 1].disabled, [false, false], JSON.stringify(states));
    await screenshotAfterPaint(session, 'backups-after-restore');
  } catch (error) {
    await screenshotAfterPaint(session, 'backups-failure').catch(() => {});
    throw error;
  } finally {
    await endApp({ session, driver, home });
    removeTestHome(out);
  }
});
