// The backups of Settings › Privacy & Data as the practitioner waits for
// them, in the real window on a caseload of about 151 MB (2,000 students,
// made by corvane_db_driver under the window's own key) with a manual
// snapshot whose check is kept. Each opening is timed in the page from the
// click on "Privacy & Data" to the first frame that shows:
//   - the section's own first row ("Anonymous analytics"): the baseline, the
//     Settings section drawn without any of the backups' work;
//   - every backup row, whatever its state ("to rows", target ≤ 200 ms);
//   - the new snapshot's row with its counts, once its check is done.
// The kinds of opening take turns in random order in every round:
//   - "after a restore": a new, never-checked 151 MB "Before restore"
//     snapshot beside the manual one, as the first opening after a restore
//     finds it;
//   - "checks kept": only snapshots whose checks are kept;
// and, beside them, the page's own call of the checked list with a new
// never-checked snapshot: what the rows waited for before they were shown at
// once.
//
//   scripts/with-own-desktop-session.sh node bench/backup_list_in_window.mjs [rounds]
//   (default 10 rounds; CORVANE_BINARY, CORVANE_BUILD_DIR)
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { launchApp } from '../tests/e2e/recording.mjs';
import { isolatedHome, pollPage, removeTestHome } from '../tests/e2e/webdriver.mjs';

const build = process.env.CORVANE_BUILD_DIR ?? 'build';
const binary = resolve(process.env.CORVANE_BINARY ?? join(build, 'native/corvane'));
const dbDriver = resolve(join(build, 'native/db/tools/corvane_db_driver'));
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const rounds = Number(process.argv[2] ?? 10);
const MEGABYTES = 151;

const load = () => Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.ceil(at)] - sorted[low]) * (at - low);
};
const figure = (values) =>
  values.length === 0 ? 'none' : `median ${quantile(values, 0.5).toFixed(0)} ms (p25–p75 ${quantile(values, 0.25).toFixed(0)}–${quantile(values, 0.75).toFixed(0)}, min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)}, n ${values.length})`;

// Opens Privacy & Data in an open Settings sheet and answers, in ms from the
// click: the section's first row, every one of `rows` backup rows, and (with
// `fileName`) that row with its counts. Each mark is the first frame after the
// state was in the page.
const OPEN_AND_TIME = `
  const [rows, label, done] = arguments;
  const marks = {};
  const backupRows = () => [...document.querySelectorAll('.cv-settings-row')].filter((r) => / (Daily|Manual|Before update|Before restore)$/.test(r.querySelector('.cv-settings-label')?.textContent ?? ''));
  const reached = {
    section: () => [...document.querySelectorAll('.cv-settings-label')].some((l) => l.textContent === 'Anonymous analytics'),
    rows: () => backupRows().length >= rows,
    checked: () => label === null || backupRows().some((r) => r.querySelector('.cv-settings-label').textContent.endsWith(label) && /^\\d+ students? · /.test(r.querySelector('.cv-settings-hint')?.textContent ?? '')),
  };
  let start = 0;
  const look = () => {
    for (const [name, test] of Object.entries(reached)) {
      if (marks[name] !== undefined || marks['pending-' + name] || !test()) continue;
      marks['pending-' + name] = true;
      requestAnimationFrame(() => { marks[name] = performance.now() - start; finish(); });
    }
  };
  const observer = new MutationObserver(look);
  const finish = () => {
    if (['section', 'rows', 'checked'].some((n) => marks[n] === undefined)) return;
    observer.disconnect();
    done({ section: marks.section, rows: marks.rows, checked: marks.checked });
  };
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  const nav = [...document.querySelectorAll('[role=dialog][aria-label=Settings] button')].find((b) => b.textContent.trim() === 'Privacy & Data');
  start = performance.now();
  nav.click();
  look();`;

async function main() {
  const { home, env } = isolatedHome('corvane-bench-backup-list-');
  const cleanups = [];
  const closeAll = async () => {
    while (cleanups.length) await cleanups.pop()();
  };
  try {
    // A first start makes the data folder and puts this window's key in the keyring.
    let app = await launchApp(env, { driverPath, binary, cleanups });
    await app.stop();
    cleanups.length = 0;
    const dataRoot = join(home, 'data');
    const bundle = readdirSync(dataRoot).find((name) => existsSync(join(dataRoot, name, 'corvane.db')));
    const data = join(dataRoot, bundle);
    const keyFile = join(home, 'database-key');
    writeFileSync(keyFile, execFileSync('secret-tool', ['lookup', 'service', bundle, 'account', 'database-key'], { env, encoding: 'utf8' }).trim());
    execFileSync(dbDriver, ['init', data, keyFile, String(MEGABYTES), 'caseload'], { env, stdio: 'ignore' });
    execFileSync(dbDriver, ['snapshot', data, keyFile], { env, stdio: 'ignore' });
    const snapshots = join(data, 'snapshots');
    const manual = readdirSync(snapshots).find((name) => name.startsWith('manual-'));
    const sizeMb = Math.round(readFileSync(join(data, 'corvane.db')).length / 1048576);
    console.log(`caseload: ${sizeMb} MB live database, snapshot ${manual}; load ${load()}`);

    app = await launchApp(env, { driverPath, binary, cleanups });
    const { session } = app;
    await session.setScriptTimeout(120_000);
    const poll = (script, what) => pollPage(session, script, what, 120_000);
    const clickText = (text) =>
      poll(`const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled); if (b) b.click(); return !!b;`, text);
    const openSettings = async () => {
      await clickText('Settings');
      await poll(`return document.querySelector('[role=dialog][aria-label=Settings]') !== null`, 'the Settings sheet');
    };
    const closeSettings = async () => {
      await clickText('Close');
      await poll(`return document.querySelector('[role=dialog][aria-label=Settings]') === null`, 'the sheet to close');
    };
    // The section's code loaded once, as any earlier visit to Settings leaves it.
    await openSettings();
    await session.executeAsync(OPEN_AND_TIME, 1, null);
    await closeSettings();

    let stamp = 0;
    const newUnchecked = () => {
      stamp += 1;
      const name = `prerestore-2031${String(Math.floor(stamp / 28) + 1).padStart(2, '0')}${String((stamp % 28) + 1).padStart(2, '0')}T120000Z.db`;
      copyFileSync(join(snapshots, manual), join(snapshots, name));
      return name;
    };
    const results = { 'after a restore': [], 'checks kept': [], sectionAfterRestore: [], sectionKept: [], checkedAfterRestore: [], checkedCall: [] };
    const loads = [];
    const kinds = {
      async 'after a restore'() {
        const name = newUnchecked();
        await openSettings();
        const t = await session.executeAsync(OPEN_AND_TIME, 2, ' Before restore');
        results['after a restore'].push(t.rows);
        results.sectionAfterRestore.push(t.section);
        results.checkedAfterRestore.push(t.checked);
        await closeSettings();
        rmSync(join(snapshots, name));
      },
      async 'checks kept'() {
        await openSettings();
        const t = await session.executeAsync(OPEN_AND_TIME, 1, null);
        results['checks kept'].push(t.rows);
        results.sectionKept.push(t.section);
        await closeSettings();
      },
      async 'the checked list'() {
        const name = newUnchecked();
        const reply = await session.executeAsync(
          `const done = arguments[arguments.length - 1]; const start = performance.now();
           window.__CORVANE_SHELL__.invoke('list_snapshots', {}).then((list) => done({ ms: performance.now() - start, n: list.length }), (e) => done({ failed: String(e) }));`,
        );
        if (reply.failed) throw new Error(reply.failed);
        results.checkedCall.push(reply.ms);
        rmSync(join(snapshots, name));
      },
    };
    for (let round = 1; round <= rounds; round++) {
      const order = Object.keys(kinds).sort(() => Math.random() - 0.5);
      loads.push(load());
      for (const kind of order) await kinds[kind]();
      const last = (k) => results[k][results[k].length - 1].toFixed(0);
      console.log(
        `round ${round} (${order.join(', ')}; load ${loads[loads.length - 1]}): after a restore rows ${last('after a restore')} ms` +
          ` (section ${last('sectionAfterRestore')}, checked ${last('checkedAfterRestore')}); checks kept rows ${last('checks kept')} ms` +
          ` (section ${last('sectionKept')}); checked list call ${last('checkedCall')} ms`,
      );
    }
    console.log(`\n${rounds} rounds, load ${Math.min(...loads)}–${Math.max(...loads)} (1-minute average), ${sizeMb} MB snapshots`);
    console.log(`to rows, after a restore (a new unchecked snapshot): ${figure(results['after a restore'])}`);
    console.log(`  baseline, the section's own first row, same openings: ${figure(results.sectionAfterRestore)}`);
    console.log(`  the new row with its counts (its check done): ${figure(results.checkedAfterRestore)}`);
    console.log(`to rows, checks kept: ${figure(results['checks kept'])}`);
    console.log(`  baseline, the section's own first row, same openings: ${figure(results.sectionKept)}`);
    console.log(`the checked list the rows waited for before (page call, a new unchecked snapshot): ${figure(results.checkedCall)}`);
  } finally {
    await closeAll();
    removeTestHome(home);
  }
}

await main();
