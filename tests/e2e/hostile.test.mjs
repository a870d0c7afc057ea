// Hostile pages and requests against the real window: command bodies that are
// too deep, of the wrong kind or too large, navigations away from the
// application (also to a local file). Every case ends with the application
// still answering.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { resolve } from 'node:path';

import { INVOKE, endApp, isolatedHome, newSession, startDriver } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const APP_PAGE = 'app://localhost/index.html';

const { env } = isolatedHome('corvane-hostile-');
const home = env.HOME;

let driver;
let session;


// A hand-made command request whose JSON body the page builds from a recipe,
// so that tens of megabytes never travel through the driver.
const RAW_JSON_CALL = `
  const [command, recipe, done] = arguments;
  let body;
  if (recipe.kind === 'nested') {
    body = recipe.head + '['.repeat(recipe.depth) + ']'.repeat(recipe.depth) + recipe.tail;
  } else {
    body = recipe.head + 'x'.repeat(recipe.length) + recipe.tail;
  }
  fetch('ipc://localhost/' + command, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body })
    .then(async (r) => done({ status: r.status, body: JSON.parse(await r.text()) }),
          (e) => done({ status: 0, body: String(e) }));`;

async function waitForAppPage() {
  for (let i = 0; i < 200; i++) {
    const ready = await session.execute(
      `return location.href === ${JSON.stringify(APP_PAGE)} && document.readyState === 'complete'`);
    if (ready) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the application page did not load');
}

async function assertStillAnswering() {
  const reply = await session.executeAsync(INVOKE, 'get_system_info', {});
  assert.equal(reply.ok, true, `the application stopped answering: ${JSON.stringify(reply)}`);
}

before(async () => {
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForAppPage();
});

after(() => endApp({ session, driver, home }));

describe('command bodies', () => {
  test('a body nested 50,000 levels deep is refused for every command and nothing is stored', async () => {
    for (const command of ['set_setting', 'get_setting', 'update_session']) {
      const reply = await session.executeAsync(RAW_JSON_CALL, command,
        { kind: 'nested', head: '{"key":"hostile-depth","id":"x","updates":{},"value":', depth: 50_000, tail: '}' });
      assert.deepEqual(reply, { status: 400, body: `invalid args for command \`${command}\`: the arguments nest ` +
        'arrays and objects more than 256 levels deep, more than any Corvane record does. Send the data with ' +
        'less nesting.' });
      await assertStillAnswering();
    }
    assert.deepEqual(await session.executeAsync(INVOKE, 'get_setting', { key: 'hostile-depth' }),
      { ok: true, value: null });
    // A value as deep as the limit allows is stored and read back whole.
    const deepest = '['.repeat(255) + ']'.repeat(255);
    const stored = await session.executeAsync(RAW_JSON_CALL, 'set_setting',
      { kind: 'nested', head: '{"key":"deep-enough","value":', depth: 255, tail: '}' });
    assert.equal(stored.status, 200, JSON.stringify(stored));
    const read = await session.executeAsync(INVOKE, 'get_setting', { key: 'deep-enough' });
    assert.equal(JSON.stringify(read.value), deepest);
  });

  // Sent from a frame of our own origin, whose fetch the page's guard does
  // not cover: the shell itself must refuse before it touches the body.
  const FROM_FRAME = `
    const [kind, done] = arguments;
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const win = frame.contentWindow;
    const bodies = {
      blob: () => new win.Blob(['{}']),
      file: () => new win.File(['{}'], 'arguments'),
      form: () => { const f = new win.FormData(); f.append('key', 'a'); f.append('f', new win.Blob(['{}'])); return f; },
    };
    win.fetch('ipc://localhost/get_setting', { method: 'POST', body: bodies[kind]() })
      .then(async (r) => done({ status: r.status, body: JSON.parse(await r.text()) }),
            (e) => done({ status: 0, body: String(e) }))
      .finally(() => frame.remove());`;

  for (const kind of ['blob', 'file', 'form']) {
    test(`a ${kind} body is refused before the shell reads it`, async () => {
      const reply = await session.executeAsync(FROM_FRAME, kind);
      assert.equal(reply.status, 400, JSON.stringify(reply));
      assert.match(reply.body, /^Command get_setting was refused: its request must carry JSON arguments/);
      await assertStillAnswering();
    });
  }

  // Declared as JSON, the body passes the type check and reaches the engine,
  // which fails handing a blob over; the shell catches that and refuses.
  const TYPED_FROM_FRAME = `
    const [kind, done] = arguments;
    const frame = document.createElement('iframe');
    document.body.appendChild(frame);
    const win = frame.contentWindow;
    const bodies = {
      blob: () => new win.Blob(['{}'], { type: 'application/json' }),
      file: () => new win.File(['{"key":"a"}'], 'arguments.json', { type: 'application/json' }),
      form: () => { const f = new win.FormData(); f.append('f', new win.Blob(['{}'])); return f; },
    };
    win.fetch('ipc://localhost/get_setting', { method: 'POST', body: bodies[kind](),
      headers: { 'Content-Type': 'application/json' } })
      .then(async (r) => done({ status: r.status, body: JSON.parse(await r.text()) }),
            (e) => done({ status: 0, body: String(e) }))
      .finally(() => frame.remove());`;

  for (const kind of ['blob', 'file', 'form']) {
    test(`a ${kind} body declared as JSON is refused and the application keeps running`, async () => {
      const reply = await session.executeAsync(TYPED_FROM_FRAME, kind);
      assert.deepEqual(reply, { status: 400, body: 'Command get_setting was refused: its request body is a blob or ' +
        'file, which cannot be read here. Send the arguments as JSON text or bytes through Corvane\'s command ' +
        'bridge.' });
      await assertStillAnswering();
    });
  }

  test('the page refuses blob, file, form and stream bodies to the command scheme', async () => {
    const outcome = await session.executeAsync(`
      const done = arguments[0];
      const url = 'ipc://localhost/get_setting';
      const bodies = [new Blob(['{}'], { type: 'application/json' }), new File(['{}'], 'a.json'),
        new FormData(), new URLSearchParams('a=b')];
      const results = [];
      const settle = (p) => p.then(() => 'sent', (e) => e.name);
      (async () => {
        for (const body of bodies) {
          results.push(await settle(fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body })));
          results.push(await settle(new Promise((ok, fail) => {
            const xhr = new XMLHttpRequest();
            xhr.open('POST', url);
            xhr.setRequestHeader('Content-Type', 'application/json');
            xhr.onload = ok;
            xhr.onerror = () => fail(new Error('network'));
            xhr.send(body);
          })));
        }
        results.push(await settle(fetch(new Request(url, { method: 'POST', body: new Blob(['{}']) }))));
        results.push(navigator.sendBeacon(url, new Blob(['{}'])));
        done(results);
      })();`);
    assert.deepEqual(outcome, [...Array(8).fill('TypeError'), 'TypeError', false]);
    await assertStillAnswering();
  });

  test('a JSON body over 64 MiB is refused unread and nothing is stored', async () => {
    // Building and sending bodies this large takes a loaded machine well past
    // the driver's 30 s for a script; the limit only ends a call that hangs.
    await session.setScriptTimeout(180_000);
    const over = 64 * 1024 * 1024;
    for (const command of ['get_setting', 'set_setting']) {
      const reply = await session.executeAsync(RAW_JSON_CALL, command,
        { kind: 'long', head: '{"key":"hostile-size","value":"', length: over, tail: '"}' });
      assert.deepEqual(reply, { status: 400, body: `Command ${command} was refused: its request body is larger ` +
        'than 64 MiB, the most it may carry. Send less in one call, for example by exporting fewer records or ' +
        'pages at a time.' });
    }
    assert.deepEqual(await session.executeAsync(INVOKE, 'get_setting', { key: 'hostile-size' }),
      { ok: true, value: null });
    // Just under the limit is still taken whole.
    const under = await session.executeAsync(RAW_JSON_CALL, 'set_setting',
      { kind: 'long', head: '{"key":"large-but-fine","value":"', length: 8 * 1024 * 1024, tail: '"}' });
    assert.equal(under.status, 200, JSON.stringify(under).slice(0, 300));
    const length = await session.executeAsync(`
      const done = arguments[0];
      window.__CORVANE_SHELL__.invoke('get_setting', { key: 'large-but-fine' }).then((v) => done(v.length));`);
    assert.equal(length, 8 * 1024 * 1024);
  });
});

describe('navigation away from the application', () => {
  let server;
  let hits = 0;
  let foreign;

  before(async () => {
    server = http.createServer((request, response) => {
      hits++;
      response.end('<title>foreign</title><p>another site</p>');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    foreign = `http://127.0.0.1:${server.address().port}/`;
  });
  after(() => server?.close());

  // Gives a refused navigation time to happen if it were allowed; the
  // application page must still be there, unreloaded, afterwards.
  async function assertStayed(marker) {
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await session.url(), APP_PAGE);
    assert.equal(await session.execute('return window.__stayMarker'), marker);
  }

  const attempts = [
    ['location.href', (url) => `location.href = ${JSON.stringify(url)};`],
    ['location.replace', (url) => `location.replace(${JSON.stringify(url)});`],
    ['a link click', (url) => `const a = document.createElement('a'); a.href = ${JSON.stringify(url)};
      document.body.appendChild(a); a.click(); a.remove();`],
    ['a form submission', (url) => `const f = document.createElement('form'); f.method = 'GET';
      f.action = ${JSON.stringify(url)}; document.body.appendChild(f); f.submit();`],
    ['window.open into the window', (url) => `window.open(${JSON.stringify(url)}, '_self');`],
  ];

  for (const [how, script] of attempts) {
    test(`${how} to another site is refused`, async () => {
      const marker = `stay-${how}`;
      await session.execute(`window.__stayMarker = ${JSON.stringify(marker)}; ${script(foreign)} return null;`);
      await assertStayed(marker);
      assert.equal(hits, 0, 'a request reached the other site');
      await assertStillAnswering();
    });
  }

  for (const target of ['data:text/html,<p>not ours</p>', 'asset://localhost/%2Fetc%2Fhostname',
    'about:blank']) {
    test(`a navigation of the window to ${target.split(':')[0]}: is refused`, async () => {
      const marker = `stay-${target}`;
      await session.execute(`window.__stayMarker = ${JSON.stringify(marker)};
        location.href = ${JSON.stringify(target)}; return null;`);
      await assertStayed(marker);
    });
  }

  test('the page may still reload itself', async () => {
    await session.execute('window.__stayMarker = "before reload"; location.reload(); return null;');
    for (let i = 0; i < 200; i++) {
      const marker = await session.execute('return window.__stayMarker ?? null').catch(() => 'loading');
      if (marker === null) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    await waitForAppPage();
    assert.equal(await session.execute('return window.__stayMarker ?? null'), null);
    await assertStillAnswering();
  });
});

// The local-file cases (another host, a hard link, an HTML file in the
// folder) are tested in the shell's own window tests: the application page's
// policy lets only media elements reach local files, and media cannot be
// decoded in this test session. Sending the window to a local file is refused
// above.
