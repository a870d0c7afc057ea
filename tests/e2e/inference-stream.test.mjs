// A streamed generation in the real window: the page calls generate_stream
// and sees the engine's tokens arrive as "llm-token" events, in order and
// before the reply, and the engine's run states as "sidecar-state-change".
// The engine is the stand-in helper, placed beside a copy of the application
// under the name the application looks for.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { resolve } from 'node:path';

import { INVOKE, appBesideStandin, endApp, isolatedHome, newSession, startDriver, waitForMainWindow } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const standin = resolve(process.env.CORVANE_INFER_STANDIN ?? 'build/native/corvane-infer-standin');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const { home, env } = isolatedHome('corvane-inference-e2e-');
// Tokens some milliseconds apart, so that they arrive while the call runs.
env.CORVANE_STANDIN_FAULT = 'slow=15';

let driver;
let session;

before(async () => {
  const app = appBesideStandin({ home, env, binary, standin });
  driver = await startDriver({ driverPath, env });
  session = await newSession(driver, { binary: app, args: ['--automation'] });
  await waitForMainWindow(session);
});

after(() => endApp({ session, driver, home }));

test('a streamed generation shows its tokens as events before the reply', async () => {
  await session.setScriptTimeout(60_000);
  const seen = await session.executeAsync(
    `const done = arguments[0];
     const shell = window.__CORVANE_SHELL__;
     const tokens = [];
     const states = [];
     let replied = false;
     Promise.all([
       shell.listen('llm-token', (e) => tokens.push({ ...e.payload, beforeReply: !replied })),
       shell.listen('sidecar-state-change', (e) => states.push(e.payload.state)),
     ]).then(([stopTokens, stopStates]) =>
       shell.invoke('generate_stream', { prompt: 'Describe the session', model: 'qwen3.5:4b', maxTokens: 12,
                                         requestId: 'page-stream-1' })
         .then((reply) => { replied = true; return { reply }; }, (error) => ({ failed: String(error?.message ?? error) }))
         .then((outcome) => { stopTokens(); stopStates(); done({ ...outcome, tokens, states }); }));`,
  );
  assert.equal(seen.failed, undefined, `generate_stream failed: ${seen.failed}`);
  const expected = Array.from({ length: 12 }, (_, i) => `tok${i} `);
  assert.deepEqual(seen.reply, { request_id: 'page-stream-1', text: expected.join('') });
  assert.deepEqual(seen.tokens.map((t) => t.text), expected, 'every token, in order');
  assert.ok(seen.tokens.every((t) => t.request_id === 'page-stream-1'));
  assert.ok(seen.tokens.every((t) => t.beforeReply), 'every token arrived before the reply');
  assert.deepEqual(seen.states, ['starting', 'running'], 'the engine was started on demand');

  const status = await session.executeAsync(INVOKE, 'sidecar_status', {});
  assert.deepEqual(status, { ok: true, value: { running: true } });
});

test('a cancel from the page ends the stream early with the text so far', async () => {
  await session.setScriptTimeout(60_000);
  const seen = await session.executeAsync(
    `const done = arguments[0];
     const shell = window.__CORVANE_SHELL__;
     const tokens = [];
     shell.listen('llm-token', (e) => {
       tokens.push(e.payload.text);
       if (tokens.length === 3) shell.invoke('cancel_generation', { requestId: 'page-stream-2' });
     }).then((stop) =>
       shell.invoke('generate_stream', { prompt: 'Describe it again', model: 'qwen3.5:4b', maxTokens: 2000,
                                         requestId: 'page-stream-2' })
         .then((reply) => ({ reply }), (error) => ({ failed: String(error?.message ?? error) }))
         .then((outcome) => { stop(); done({ ...outcome, tokens }); }));`,
  );
  assert.equal(seen.failed, undefined, `generate_stream failed: ${seen.failed}`);
  assert.ok(seen.tokens.length >= 3 && seen.tokens.length < 2000, `stopped early after ${seen.tokens.length} tokens`);
  assert.equal(seen.reply.text, seen.tokens.join(''), 'the reply holds exactly the tokens the page saw');
  const status = await session.executeAsync(INVOKE, 'sidecar_status', {});
  assert.deepEqual(status, { ok: true, value: { running: true } }, 'a cooperative cancel keeps the engine');
});
