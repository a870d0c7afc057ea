// A page that sends cancels for generations that never start, hundreds of
// them, must leave the application able to take a snapshot and a backup: each
// cancel answers at once, and no call can hold up the ones behind it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { answerPanel } from './recording.mjs';
import { endApp, isolatedHome, newSession, startDriver, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

// Sends `count` cancels without waiting for them, then the calls of `then` one
// after the other; every call's answer (or failure) is kept in the page.
const FLOOD = `
  const [count, done] = arguments;
  const shell = window.__CORVANE_SHELL__;
  window.__strayCancels = { answered: 0, failed: [] };
  for (let i = 0; i < count; i++) {
    shell.invoke('cancel_generation', { requestId: 'stray-' + i }).then(
      (value) => { window.__strayCancels.answered += 1; if (value !== null) window.__strayCancels.failed.push(value); },
      (error) => { window.__strayCancels.answered += 1; window.__strayCancels.failed.push(String(error)); });
  }
  done(true);`;

// One call, settled either way; the script's timeout bounds the wait.
const CALL = `
  const [command, args, done] = arguments;
  window.__CORVANE_SHELL__.invoke(command, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: error instanceof Error ? String(error) : error }));`;

test('500 stray cancels answer at once and a snapshot and a backup still answer', async () => {
  const out = mkdtempSync(join(tmpdir(), 'corvane-stray-cancels-'));
  const backup = join(out, 'after-cancels.db');
  const { home, env } = isolatedHome('corvane-stray-cancels-home-');
  const driver = await startDriver({ driverPath, env });
  const session = await newSession(driver, { binary, args: ['--automation'] });
  try {
    await waitForMainWindow(session);
    // A generous bound for each wait below: the old pool never answered.
    await session.setScriptTimeout(90_000);
    const call = (command, args = {}) => session.executeAsync(CALL, command, args);

    // The backup's destination comes from the save panel, as a user's does.
    await session.execute(`window.__chosen = null;
      window.__CORVANE_SHELL__.invoke('plugin:dialog|save', { defaultPath: 'backup.db', filters: [] })
        .then((path) => { window.__chosen = path; }, (error) => { window.__chosen = 'failed: ' + error; });`);
    await answerPanel('Save', backup);
    const chosen = await session.executeAsync(`const done = arguments[0];
      const look = () => (window.__chosen !== null ? done(window.__chosen) : setTimeout(look, 50)); look();`);
    assert.equal(chosen, backup);

    await session.executeAsync(FLOOD, 500);
    const snapshot = await call('create_snapshot_now');
    assert.deepEqual(snapshot, { ok: true, value: null }, 'the snapshot answered');
    const listed = await call('list_snapshots');
    assert.equal(listed.ok, true, JSON.stringify(listed));
    assert.ok(listed.value.some((entry) => /manual/i.test(JSON.stringify(entry))), JSON.stringify(listed.value));
    const backedUp = await call('backup_database', { path: backup, passphrase: 'harbour lights 2026' });
    assert.deepEqual(backedUp, { ok: true, value: null }, 'the backup answered');
    assert.ok(existsSync(backup) && statSync(backup).size > 0, 'the backup file is there');
    assert.equal((await call('list_models')).ok, true, 'the models list answered');

    const cancels = await session.executeAsync(`const done = arguments[0];
      const look = () => (window.__strayCancels.answered === 500 ? done(window.__strayCancels) : setTimeout(look, 50)); look();`);
    assert.deepEqual(cancels.failed, [], 'every stray cancel answered null');
  } finally {
    await endApp({ session, driver, home });
  }
});
