// The front end's local-model service in the real window against the real
// engine: corvane-infer beside the application, running the tiny random-weight
// model that the test run writes first, installed under the name of the
// built-in model. Its text is noise, so the test holds to the path: the
// engine is started on first use, tokens arrive as visible pieces while the
// stream runs, a stop ends the stream at once and the next generation is
// served, and a task runs inside a serving request that is released after.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { INVOKE, pollPage } from './webdriver.mjs';
import { startWindowOnTinyModel } from './tiny-model-window.mjs';

let session;
let end;

before(async () => {
  ({ session, end } = await startWindowOnTinyModel('corvane-local-model-'));
  await pollPage(session, 'return window.__corvaneLocalModel !== undefined', 'the local-model service');
  await session.setScriptTimeout(120_000);
});

after(() => end?.());

/**
 * Runs `body` (the source of an async function given the local-model service
 * module and a service for the built-in small model) in the page; a failure
 * comes back as {failed} with its category and message.
 */
async function inPage(body) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const localModel = window.__corvaneLocalModel;
     const llm = localModel.createLLMService({ enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b' });
     (${body})(localModel, llm).then(
       (value) => done({ value }),
       (error) => done({ failed: { name: error?.name, category: error?.category, message: String(error?.message ?? error) } }));`,
  );
}

const MESSAGES = `[{ role: 'system', content: 'You write session notes.' }, { role: 'user', content: 'Once upon a time' }]`;

test('a stream through the service starts the engine and shows the tokens as they come', async () => {
  assert.deepEqual(await session.executeAsync(INVOKE, 'sidecar_status', {}), { ok: true, value: { running: false } });
  const seen = await inPage(`async (_, llm) => {
    const detected = await llm.detectProvider();
    const pieces = [];
    const progress = [];
    const text = await llm.stream(${MESSAGES}, (piece, visible) => pieces.push({ piece, visible }), {
      options: { num_predict: 48 },
      onProgress: (p) => progress.push(p.phase),
    });
    return { detected, contextSize: llm.getStatus().contextSize, pieces, progress, text };
  }`);
  assert.equal(seen.failed, undefined, `the stream failed: ${JSON.stringify(seen.failed)}`);
  const { detected, contextSize, pieces, progress, text } = seen.value;
  assert.deepEqual(detected, { available: true, provider: 'llamacpp' });
  assert.equal(contextSize, 16384, "the catalogue's context size of the built-in small model");
  assert.ok(pieces.length > 0, 'visible pieces arrived while the stream ran');
  let visible = '';
  for (const { piece, visible: after } of pieces) {
    visible += piece;
    assert.equal(after, visible, 'each piece extends the visible text');
  }
  assert.equal(typeof text, 'string');
  assert.ok(visible.trim().startsWith(text.slice(0, 16)) || text === '', 'the result is the text that was shown');
  assert.ok(progress.includes('prefill') && progress.includes('generate'), `progress reached the caller: ${progress}`);
  assert.deepEqual(await session.executeAsync(INVOKE, 'sidecar_status', {}), { ok: true, value: { running: true } });
});

test('a stop ends the stream at once and the next generation is served', async () => {
  const seen = await inPage(`async (_, llm) => {
    const controller = new AbortController();
    let piecesBeforeStop = 0;
    const stopped = await llm
      .stream(${MESSAGES}, () => {
        piecesBeforeStop++;
        controller.abort();
      }, { options: { num_predict: 2000, num_ctx: 4096 }, signal: controller.signal })
      .then(() => ({ ended: 'finished' }), (error) => ({ ended: error.category, message: error.message }));
    const next = await llm.chat(${MESSAGES}, { options: { num_predict: 8 } });
    return { stopped, piecesBeforeStop, next };
  }`);
  assert.equal(seen.failed, undefined, `the generation after the stop failed: ${JSON.stringify(seen.failed)}`);
  assert.deepEqual(seen.value.stopped, { ended: 'cancelled', message: 'AI request was cancelled.' });
  assert.ok(seen.value.piecesBeforeStop >= 1);
  assert.equal(typeof seen.value.next, 'string', 'the engine took the next generation after the cancel');
});

test('a task runs inside a serving request that reports the base model served and is released after', async () => {
  const seen = await inPage(`async (localModel, llm) => {
    let id;
    const text = await localModel.withServingRequest(llm, 'digest', async ({ service, servingRequest, getProvenance }) => {
      id = servingRequest;
      const text = await service.chat(${MESSAGES}, { options: { num_predict: 8 } });
      return { text, provenance: getProvenance(), model: service.getStatus().model };
    });
    return { id, ...text };
  }`);
  assert.equal(seen.failed, undefined, `the task failed: ${JSON.stringify(seen.failed)}`);
  const { id, text, provenance, model } = seen.value;
  assert.match(id, /^\d+$/);
  assert.equal(typeof text, 'string');
  assert.equal(model, 'qwen3.5:4b', 'the served model');
  assert.deepEqual(provenance, { adapterName: null, artifactVersion: null, servingContract: 9 });
  const afterRelease = await session.executeAsync(INVOKE, 'generate', {
    prompt: 'x', model: 'qwen3.5:4b', maxTokens: 4, requestId: 'after-release', servingRequest: id,
  });
  assert.equal(afterRelease.ok, false, `a generation under the released request was refused: ${JSON.stringify(afterRelease)}`);
});
