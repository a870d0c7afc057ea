// The desktop window end to end: the real corvane executable in WebKitGTK,
// driven through WebKitWebDriver (run it under Xvfb with a session bus, as
// scripts/with-desktop-session.sh does).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { INVOKE, endApp, isolatedHome, newSession, removeTestHome, startDriver } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const APP_PAGE = 'app://localhost/index.html';
const RECOVERY_PAGE = 'app://localhost/recovery.html';

// Every run gets its own home and data folders, never the user's.
const env = freshEnv();
const home = env.HOME;

let driver;
let session;


// A raw command request as any script could send it, bypassing the page object.
const RAW_CALL = `
  const [command, done] = arguments;
  fetch('ipc://localhost/' + command, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
    .then(async (r) => done({ status: r.status, body: await r.text() }),
          (e) => done({ status: 0, body: String(e) }));`;

async function waitForPage(driven, page) {
  for (let i = 0; i < 100; i++) {
    const ready = await driven.execute(
      `return location.href === ${JSON.stringify(page)} && document.readyState === 'complete'`);
    if (ready) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${page} did not load`);
}

const waitForAppPage = () => waitForPage(session, APP_PAGE);

// A home and data folder of their own for one start of the application.
function freshEnv() {
  return isolatedHome('corvane-e2e-').env;
}

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForAppPage();
});

after(() => endApp({ session, driver, home }));

describe('the main window', () => {
  test('opens at its configured inner size and keeps its minimum size', async () => {
    const inner = await session.execute('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(inner, [1200, 800]);

    await session.setWindowRect({ width: 300, height: 200 });
    const shrunk = await session.execute('return [window.innerWidth, window.innerHeight]');
    assert.ok(shrunk[0] >= 680 && shrunk[1] >= 540, `inner size ${shrunk} is below the minimum`);
    await session.setWindowRect({ width: 1200, height: 900 });
  });

  test('shows the page of the embedded-files scheme with its policy header', async () => {
    assert.equal(await session.url(), APP_PAGE);
    const served = await session.executeAsync(`
      const done = arguments[0];
      fetch(location.href).then((r) => done({ status: r.status,
        type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy') }));`);
    assert.equal(served.status, 200);
    assert.match(served.type, /^text\/html/);
    assert.match(served.csp, /(^|; )script-src 'self'/);
    assert.match(served.csp, /(^|; )default-src 'self'/);
  });

  test('does not run an inline script added to the page', async () => {
    const outcome = await session.executeAsync(`
      const done = arguments[0];
      let violated = null;
      document.addEventListener('securitypolicyviolation', (e) => { violated = e.violatedDirective; });
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
      setTimeout(() => done({ ran: window.__inlineRan === true, violated }), 200);`);
    assert.equal(outcome.ran, false);
    assert.match(outcome.violated ?? '', /^script-src/);
  });
});

describe('the command bridge', () => {
  test('is present in the page as the shell object', async () => {
    const shape = await session.execute(`
      const shell = window.__CORVANE_SHELL__;
      return shell ? [typeof shell.invoke, typeof shell.listen, Object.isFrozen(shell)] : null;`);
    assert.deepEqual(shape, ['function', 'function', true]);
  });

  test('answers get_system_info', async () => {
    const reply = await session.executeAsync(INVOKE, 'get_system_info', {});
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.value.appVersion, '1.0.4');
    for (const key of ['os', 'osVersion', 'arch']) assert.equal(typeof reply.value[key], 'string', key);
  });

  test('passes JSON arguments as JSON and a byte body as raw bytes', async () => {
    assert.deepEqual(await session.executeAsync(INVOKE, 'end_serving_request', { id: 'never-begun' }),
      { ok: true, value: null });
    const raw = await session.executeAsync(`
      const done = arguments[0];
      window.__CORVANE_SHELL__.invoke('end_serving_request', new Uint8Array([1, 2, 3]),
        { headers: { 'x-export-path': 'L3RtcC9hLnBkZg==' } }).then(
        (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`);
    assert.deepEqual(raw, { ok: false, error: 'invalid args `id` for command `end_serving_request`: command ' +
      'end_serving_request expected a value for key id but the IPC call used a bytes payload' });
  });

  test('refuses the recovery window\'s startup_failure in the main window', async () => {
    const reply = await session.executeAsync(INVOKE, 'startup_failure', {});
    assert.deepEqual(reply, { ok: false, error: 'state not managed for field `state` on command `startup_failure`. ' +
      'You must call `.manage()` before using this command' });
  });

  test('lets the main window set its own page zoom and nothing else of the shell', async () => {
    try {
      assert.deepEqual(await session.executeAsync(INVOKE, 'plugin:webview|set_webview_zoom', { value: 1.5 }),
        { ok: true, value: null });
      assert.equal(await session.execute('return window.innerWidth'), 800);
      const bad = await session.executeAsync(INVOKE, 'plugin:webview|set_webview_zoom', { value: 0 });
      assert.equal(bad.ok, false);
      assert.equal(await session.execute('return window.innerWidth'), 800);
      assert.deepEqual(await session.executeAsync(INVOKE, 'plugin:fs|read_file', { path: '/etc/hostname' }),
        { ok: false, error: 'Command plugin:fs|read_file not allowed by ACL' });
    } finally {
      await session.executeAsync(INVOKE, 'plugin:webview|set_webview_zoom', { value: 1 });
    }
    assert.equal(await session.execute('return window.innerWidth'), 1200);
  });

  test('keeps the data folder and the files in it readable by this user only', () => {
    const appData = join(env.XDG_DATA_HOME, 'com.corvane.app');
    const loose = [];
    const visit = (path) => {
      const info = statSync(path, { throwIfNoEntry: false });
      if (!info) return; // gone while listed (the web view's own files come and go)
      const want = info.isDirectory() ? 0o700 : 0o600;
      if ((info.mode & 0o777) !== want && !path.startsWith(join(appData, 'webview'))) loose.push(`${path} ${(info.mode & 0o777).toString(8)}`);
      if (info.isDirectory()) for (const name of readdirSync(path)) visit(join(path, name));
    };
    visit(appData);
    assert.equal((statSync(appData).mode & 0o777).toString(8), '700');
    for (const name of ['corvane.db', 'corvane_demo.db', 'instance.lock', 'last-opened-by.json'])
      assert.equal((statSync(join(appData, name)).mode & 0o777).toString(8), '600', name);
    assert.deepEqual(loose, []);
  });

  test('names the application data folder, in whose managed folder the interview audio is swept', async () => {
    const appData = join(env.XDG_DATA_HOME, 'com.corvane.app');
    assert.deepEqual(await session.executeAsync(INVOKE, 'plugin:path|resolve_directory', { directory: 'AppLocalData' }),
      { ok: true, value: appData });
    const other = await session.executeAsync(INVOKE, 'plugin:path|resolve_directory', { directory: 'Home' });
    assert.equal(other.ok, false);
    const interviews = join(appData, 'corvane-data', 'interviews');
    mkdirSync(interviews, { recursive: true, mode: 0o700 });
    writeFileSync(join(interviews, 'interview_never-saved.wav'), 'RIFF');
    assert.deepEqual(await session.executeAsync(INVOKE, 'sweep_interview_wavs', { appDataDir: join(appData, 'corvane-data') }),
      { ok: true, value: 1 });
    assert.equal(existsSync(join(interviews, 'interview_never-saved.wav')), false);
  });

  test('refuses a command name that no command has', async () => {
    for (const name of ['nope', 'get_system_info ', 'GET_SYSTEM_INFO']) {
      const reply = await session.executeAsync(INVOKE, name, {});
      assert.deepEqual(reply, { ok: false, error: `Command ${name} not found` });
    }
  });

  test('hands delivered events to listeners until they unlisten', async () => {
    const seen = await session.executeAsync(`
      const done = arguments[0];
      const got = [];
      window.__CORVANE_SHELL__.listen('probe-event', (e) => got.push(e)).then((unlisten) => {
        window.__CORVANE_SHELL_DELIVER__('probe-event', 7, { n: 1 });
        window.__CORVANE_SHELL_DELIVER__('other-event', 8, { n: 2 });
        unlisten();
        window.__CORVANE_SHELL_DELIVER__('probe-event', 9, { n: 3 });
        done({ unlistenType: typeof unlisten, got });
      });`);
    assert.deepEqual(seen, { unlistenType: 'function', got: [{ event: 'probe-event', id: 7, payload: { n: 1 } }] });
  });
});

// What the local-file scheme serves (a file below the interviews folder, not
// one outside it, not a path that climbs out) is read by a page of the
// application's origin in the shell's window tests: the window itself can no
// longer be sent to a local file, and the page's policy lets only media
// elements reach one.

describe('the snapshot commands', () => {
  test('answer through the bridge and keep their state in the data folder', async () => {
    const data = join(env.XDG_DATA_HOME, 'com.corvane.app');
    const snapshots = join(data, 'snapshots');
    mkdirSync(snapshots, { recursive: true });
    // Named like a snapshot but no database: counted in the total, never listed.
    writeFileSync(join(snapshots, 'daily-20240101T120000Z.db'), 'not a database');
    const status = await session.executeAsync(INVOKE, 'get_snapshot_status', {});
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.equal(status.value.snapshotDir, snapshots);
    assert.equal(status.value.totalBytes, 'not a database'.length);
    assert.equal(status.value.schedulerEnabled, true);
    assert.deepEqual(await session.executeAsync(INVOKE, 'list_snapshots', {}), { ok: true, value: [] });
    try {
      assert.deepEqual(await session.executeAsync(INVOKE, 'set_snapshots_enabled', { enabled: false }),
        { ok: true, value: null });
      assert.equal((await session.executeAsync(INVOKE, 'get_snapshot_status', {})).value.schedulerEnabled, false);
      assert.equal(JSON.parse(readFileSync(join(data, 'snapshot-state.json'), 'utf8')).schedulerEnabled, false);
      assert.deepEqual(await session.executeAsync(INVOKE, 'set_snapshots_enabled', { enabled: 'no' }),
        { ok: false, error: 'invalid args `enabled` for command `set_snapshots_enabled`: ' +
          'invalid type: string "no", expected a boolean' });
      assert.deepEqual(await session.executeAsync(INVOKE, 'clear_migration_alert', {}), { ok: true, value: null });
    } finally {
      await session.executeAsync(INVOKE, 'set_snapshots_enabled', { enabled: true });
    }
  });
});

describe('the checks of generated text', () => {
  // The reply as the page holds it, as text: the driver's own transport does
  // not keep the order of an object's keys.
  const INVOKE_AS_TEXT = `
    const [command, args, done] = arguments;
    window.__CORVANE_SHELL__.invoke(command, args).then(
      (value) => done(JSON.stringify(value)), (error) => done(JSON.stringify({ error: String(error) })));`;
  const check = async (command, args) => JSON.parse(await session.executeAsync(INVOKE_AS_TEXT, command, args));
  test('answer through the bridge with their keys in the order the page reads them', async () => {
    const claims = await check('validate_claims', { input: {
      narrativeEntries: [{ elapsed: 65, text: 'Put head down', tags: ['escape'] }],
      claims: [
        { claim: 'At 1:05 he put his head down because the work was hard', source: 'notes', type: 'event',
          noteIndices: [1], quote: '1:05 \u2014 put head down' },
        { claim: 'He left 3 times', source: 'notes', type: 'event', noteIndices: [1], quote: 'put head down' },
      ] } });
    assert.equal(JSON.stringify(claims), JSON.stringify({
      validated: [{ claim: 'At 1:05 he put his head down because the work was hard', source: 'notes', type: 'event',
        noteIndices: [1], quote: 'put head down' }],
      dropped: [{ claim: 'He left 3 times', source: 'notes', type: 'event',
        reason: 'Number 3 not found in the observation record' }],
      rewritten: [],
      annotated: [{ claim: 'At 1:05 he put his head down because the work was hard', claimType: 'event',
        annotation: 'Interpretive language echoes the observation record \u2014 attribute it to the observer ' +
          'rather than stating it as fact' }],
    }));

    const prose = await check('validate_prose', { input: { prose: 'At 9:05:30 she sat.' } });
    assert.equal(JSON.stringify(prose), JSON.stringify({ prose: 'At 9:05:30 she sat.', flags: [{
      sentenceIndex: 0, span: '9:05:30', class: 'clock', severity: 'block',
      reason: 'Clock time 9:05:30 includes seconds; give clock times to the minute' }], rewritten: [] }));

    const evidence = await check('analyze_cross_session_evidence', { input: { sessions: [
      { date: '2025-03-01', fbaAnalysis: { hit: { functionEvidence: { escape: { count: 2, confidence: 'strong' } } } } },
      { date: '2025-03-02', fbaAnalysis: { hit: { functionEvidence: { escape: { count: 1, confidence: 'moderate' } } } } },
    ] } });
    assert.equal(JSON.stringify(evidence), JSON.stringify({ contradictions: [], convergentEvidence: [
      { behavior: 'hit', function: 'escape', supportingSessions: 2, totalSessions: 2 }] }));

    const inferred = await check('infer_function_cmd', { chainAnalysis: {
      antecedents: [{ tag: 'Difficult task demand', count: 3 }], consequences: [{ tag: 'Task removed', count: 3 }] } });
    assert.equal(JSON.stringify(inferred), JSON.stringify({ primary: 'escape', confidence: 'strong' }));
    assert.deepEqual(await session.executeAsync(INVOKE, 'validate_claims', { input: {} }), { ok: false,
      error: 'invalid args `input` for command `validate_claims`: missing field `claims`' });
  });
});

describe('the prompt builders', () => {
  test('answer through the bridge: a prompt of the program\'s own texts, and the refusals of a missing pack and a malformed record', async () => {
    const extraction = await session.executeAsync(INVOKE, 'build_extraction_prompt', {
      input: { studentName: 'Maya', session: { method: 'FREQUENCY', date: '2025-03-04T09:15:00Z' } } });
    assert.equal(extraction.ok, true, JSON.stringify(extraction));
    assert.deepEqual(extraction.value.map((m) => m.role), ['system', 'user']);
    assert.ok(extraction.value[0].content.startsWith('You are a school psychologist extracting clinical findings'), extraction.value[0].content);
    assert.ok(extraction.value[1].content.startsWith('Extract clinical findings from this observation of Maya'), extraction.value[1].content);
    assert.ok(extraction.value[1].content.includes('<session date="2025-03-04" method="FREQUENCY">'), extraction.value[1].content);

    // This build downloads no prompt pack but carries its own: a builder that needs one takes the carried texts.
    const digest = { studentName: 'Leo', date: '2025-03-04', method: 'FREQUENCY', duration: 600 };
    const carried = JSON.parse(readFileSync(resolve(import.meta.dirname, '../../native/registry/packs/corvane-qwen3.5-4b-fba-v1-policy.pack'), 'utf8'));
    const digestPrompt = await session.executeAsync(INVOKE, 'build_session_digest_prompt', { input: digest });
    assert.equal(digestPrompt.ok, true, JSON.stringify(digestPrompt));
    assert.equal(digestPrompt.value[0].content, carried.entries['digest.system']);
    const { method, ...withoutMethod } = digest;
    assert.equal(method, 'FREQUENCY');
    assert.deepEqual(await session.executeAsync(INVOKE, 'build_session_digest_prompt', { input: withoutMethod }), { ok: false,
      error: 'invalid args `input` for command `build_session_digest_prompt`: missing field `method`' });
    assert.deepEqual(await session.executeAsync(INVOKE, 'compute_summary_params_cmd', { abcEntries: 4 }), { ok: true,
      value: { tier: 'rich', overrides: { num_predict: 2000, temperature: 0.45, min_p: 0.06 } } });
  });
});

describe('callers that are not our own pages', () => {
  // In the current frame: no page object, and a hand-made call is refused.
  async function assertCommandsRefusedHere() {
    assert.equal(await session.execute('return typeof window.__CORVANE_SHELL__'), 'undefined');
    const reply = await session.executeAsync(RAW_CALL, 'get_system_info');
    assert.equal(reply.status, 400);
    assert.match(JSON.parse(reply.body), /^Command get_system_info was refused/);
  }

  test('a frame of another origin cannot call commands', async () => {
    await session.executeAsync(`
      const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.id = 'foreign';
      frame.sandbox = 'allow-scripts'; // scripts, but an opaque origin of its own
      frame.srcdoc = '<p>foreign</p>';
      frame.onload = () => done();
      document.body.appendChild(frame);`);
    const frame = await session.findElement('#foreign');
    await session.switchToFrame(frame);
    try {
      await assertCommandsRefusedHere();
    } finally {
      await session.switchToTop();
      await session.execute(`document.getElementById('foreign').remove()`);
    }
  });

  // Such a page cannot even replace ours: the window refuses to leave the
  // application's origin, so its commands stay out of reach.
  for (const url of ['data:text/html,<p>not ours</p>', 'about:blank']) {
    test(`a ${url.split(':')[0]}: page cannot take our window to call commands`, async () => {
      await session.execute(`window.__stillOurs = true; location.href = ${JSON.stringify(url)}; return null;`);
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(await session.url(), APP_PAGE);
      assert.equal(await session.execute('return window.__stillOurs === true'), true);
      assert.equal(await session.execute('return typeof window.__CORVANE_SHELL__'), 'object');
    });
  }

  test('a same-origin call still works after the refusals', async () => {
    const reply = await session.executeAsync(INVOKE, 'get_system_info', {});
    assert.equal(reply.ok, true);
  });
});

describe('a start whose data cannot be opened', () => {
  const cases = [
    { name: 'a database file that is not encrypted', kind: 'unencrypted', restoreMayHelp: false,
      place: (data) => writeFileSync(join(data, 'corvane.db'), Buffer.concat([Buffer.from('SQLite format 3\0'),
        Buffer.alloc(4080)])) },
    { name: 'data last opened by a newer version', kind: 'newerData', restoreMayHelp: false,
      place: (data) => writeFileSync(join(data, 'last-opened-by.json'), '{"version":"99.0.0"}') },
  ];

  for (const c of cases) {
    test(`shows the recovery window for ${c.name}`, async () => {
      const startEnv = freshEnv();
      const data = join(startEnv.XDG_DATA_HOME, 'com.corvane.app');
      mkdirSync(data, { recursive: true });
      c.place(data);
      const recoveryDriver = await startDriver({ driverPath, env: startEnv });
      let recovery;
      try {
        recovery = await newSession(recoveryDriver, { binary, args: ['--automation'] });
        await waitForPage(recovery, RECOVERY_PAGE);
        assert.deepEqual(await recovery.execute('return [window.innerWidth, window.innerHeight]'), [560, 440]);

        const failure = await recovery.executeAsync(INVOKE, 'startup_failure', {});
        assert.equal(failure.ok, true, JSON.stringify(failure));
        assert.deepEqual(Object.keys(failure.value).sort(),
          ['kind', 'message', 'restoreMayHelp', 'snapshotsDir', 'title']);
        assert.equal(failure.value.kind, c.kind);
        assert.equal(failure.value.restoreMayHelp, c.restoreMayHelp);
        assert.equal(failure.value.snapshotsDir, join(data, 'snapshots'));

        // Quitting ends the application, and with it the session's window;
        // neither the command's reply nor the script's may outlive it.
        await recovery.execute(`window.__CORVANE_SHELL__.invoke('startup_quit'); return null;`).catch(() => {});
        let gone = false;
        for (let i = 0; i < 100 && !gone; i++) {
          gone = await recovery.url().then(() => false, () => true);
          if (!gone) await new Promise((r) => setTimeout(r, 50));
        }
        assert.ok(gone, 'the application kept running after startup_quit');
        recovery = undefined;
      } finally {
        await recovery?.end().catch(() => {});
        recoveryDriver.stop();
        removeTestHome(startEnv.HOME);
      }
    });
  }
});
