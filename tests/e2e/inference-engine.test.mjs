// The real engine in the real window: the page's generate and generate_stream
// are answered by corvane-infer, the llama.cpp helper built beside the
// application, running the tiny random-weight model that the test run writes
// first (installed under the name of the built-in model). Its text is noise:
// the test holds to order, counts and agreement between the two calls.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readlinkSync, realpathSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { INVOKE } from './webdriver.mjs';
import { binary, startWindowOnTinyModel } from './tiny-model-window.mjs';

let session;
let end;

before(async () => {
  ({ session, end } = await startWindowOnTinyModel('corvane-infer-window-'));
});

after(() => end?.());

// Greedy, so that the model writes the same text every time.
const GREEDY = { prompt: 'Once upon a time', model: 'qwen3.5:4b', maxTokens: 48, temperature: 0, minP: 0, topP: 1,
                 repeatPenalty: 1, repeatLastN: 0, stopTokens: [] };

test('the real engine answers generate and streams generate_stream to the page as events', async () => {
  await session.setScriptTimeout(120_000);
  const blocking = await session.executeAsync(INVOKE, 'generate', { ...GREEDY, requestId: 'window-blocking' });
  assert.equal(blocking.ok, true, `generate failed: ${JSON.stringify(blocking)}`);
  assert.equal(typeof blocking.value.text, 'string');
  assert.ok(blocking.value.text.length > 0, 'the engine wrote text');

  const status = await session.executeAsync(INVOKE, 'sidecar_status', {});
  assert.deepEqual(status, { ok: true, value: { running: true } }, 'started on demand');
  const diagnostics = await session.executeAsync(INVOKE, 'read_sidecar_diagnostics', {});
  assert.equal(diagnostics.value.selectedBackend, 'CPU');
  const pid = diagnostics.value.pid;
  assert.ok(pid > 0, `the engine's process id: ${JSON.stringify(diagnostics.value)}`);
  assert.equal(readlinkSync(`/proc/${pid}/exe`), realpathSync(join(dirname(binary), 'corvane-infer')),
               'the engine is the helper beside the executable');

  const seen = await session.executeAsync(
    `const [args, done] = arguments;
     const shell = window.__CORVANE_SHELL__;
     const tokens = [];
     const progress = [];
     let replied = false;
     Promise.all([
       shell.listen('llm-token', (e) => tokens.push({ ...e.payload, beforeReply: !replied })),
       shell.listen('llm-progress', (e) => progress.push(e.payload)),
     ]).then(([stopTokens, stopProgress]) =>
       shell.invoke('generate_stream', args)
         .then((reply) => { replied = true; return { reply }; }, (error) => ({ failed: String(error?.message ?? error) }))
         .then((outcome) => { stopTokens(); stopProgress(); done({ ...outcome, tokens, progress }); }));`,
    { ...GREEDY, requestId: 'window-stream' },
  );
  assert.equal(seen.failed, undefined, `generate_stream failed: ${seen.failed}`);
  assert.equal(seen.reply.request_id, 'window-stream');
  assert.ok(seen.tokens.length > 0 && seen.tokens.length <= GREEDY.maxTokens, `${seen.tokens.length} tokens`);
  assert.ok(seen.tokens.every((t) => t.request_id === 'window-stream'));
  assert.ok(seen.tokens.every((t) => t.beforeReply), 'every token arrived before the reply');
  assert.equal(seen.tokens.map((t) => t.text).join(''), seen.reply.text, 'every token, in order');
  assert.equal(seen.reply.text, blocking.value.text, 'the streamed text is the blocking one');
  assert.equal(seen.progress[0]?.phase, 'prefill');
});

test('the engine control, token count and AI status commands answer through the window', async () => {
  await session.setScriptTimeout(120_000);
  const call = (command, args = {}) => session.executeAsync(INVOKE, command, args);
  const seen = await session.executeAsync(
    `const done = arguments[0];
     const shell = window.__CORVANE_SHELL__;
     const states = [];
     const statuses = [];
     let announced;
     const statusSeen = new Promise((resolve) => { announced = resolve; });
     Promise.all([
       shell.listen('sidecar-state-change', (e) => states.push(e.payload.state)),
       shell.listen('ai-generation-status', (e) => { statuses.push(e.payload); announced(); }),
     ]).then(async ([stopStates, stopStatuses]) => {
       const replies = {};
       for (const command of ['stop_sidecar', 'restart_sidecar', 'fetch_ai_generation_now']) {
         replies[command] = await shell.invoke(command, {}).catch((error) => ({ failed: String(error?.message ?? error) }));
       }
       await statusSeen;
       stopStates(); stopStatuses();
       done({ replies, states, statuses });
     });`,
  );
  assert.equal(seen.replies.stop_sidecar, null);
  assert.deepEqual(seen.replies.restart_sidecar, { running: true });
  assert.equal(seen.replies.fetch_ai_generation_now, null);
  assert.deepEqual(seen.states, ['stopped', 'stopped', 'starting', 'running'], 'stopped, then restarted');
  assert.deepEqual(seen.statuses, [{ state: 'idle' }]);

  assert.deepEqual(await call('count_tokens', { text: 'one two three', model: 'qwen3.5:4b' }), { ok: true, value: 4 },
                   'the start-of-text token and three pieces');
  assert.deepEqual(await call('get_ai_generation_status'), { ok: true, value: { state: 'idle' } });
  const metrics = await call('sidecar_system_metrics');
  assert.equal(metrics.ok, true);
  assert.ok(metrics.value.process_rss_bytes > 0, `the engine's memory: ${JSON.stringify(metrics.value)}`);
  assert.deepEqual(await call('start_sidecar'), { ok: true, value: { running: true } }, 'a start of a running engine');
  assert.deepEqual(await call('generate', { ...GREEDY, model: 'qwen3.5:9b', requestId: 'window-missing' }),
                   { ok: false, error: 'Model not downloaded: qwen3.5:9b' });
});
