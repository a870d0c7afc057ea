// The built pages as the application serves them (the generated table, the
// configured policy with the script hashes) in Debian's headless Chromium:
// both pages run their scripts without a policy complaint, while inline
// script and evaluation of script text are refused and WebAssembly compiles.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { resolve } from 'node:path';

const webRoot = process.env.CORVANE_WEB_DIR ?? resolve(import.meta.dirname, '../../../web');
const { launchChromium, openPage } = await import(resolve(webRoot, 'tests/browser/support/frontEnd.mjs'));

let server;
let origin;
let browser;

before(async () => {
  const probe = process.env.CORVANE_EMBEDDED_FILES_PROBE;
  assert.ok(probe, 'CORVANE_EMBEDDED_FILES_PROBE names the probe server');
  server = spawn(probe, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const [line] = await once(createInterface({ input: server.stdout }), 'line');
  origin = `http://127.0.0.1:${line.replace('port ', '')}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.kill();
});

for (const path of ['/', '/recovery', '/students/42/sessions']) {
  test(`${path} runs the page's own scripts under the served policy`, async () => {
    const { page, problems } = await openPage(browser.context, origin + path);
    await page.waitForSelector('#root > *');
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('inline script and eval are refused, WebAssembly compiles', async () => {
  const { page } = await openPage(browser.context, origin + '/');
  // DevTools evaluation may generate code itself, so the probes run in a
  // later task of the page, where the page's own policy applies.
  const outcome = await page.evaluate(
    () =>
      new Promise((done) =>
        setTimeout(async () => {
          const script = document.createElement('script');
          script.textContent = 'window.__inlineRan = true;';
          document.body.append(script);
          const attempt = (run) => {
            try {
              run();
              return 'ran';
            } catch (error) {
              return error.name;
            }
          };
          const evaluation = attempt(() => window.eval('1 + 1'));
          const functionConstructor = attempt(() => new Function('return 1')());
          // The smallest valid module: magic and version.
          const module = await WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]));
          done({
            inlineRan: window.__inlineRan === true,
            evaluation,
            functionConstructor,
            wasm: module instanceof WebAssembly.Module,
          });
        }),
      ),
  );
  assert.deepEqual(outcome, { inlineRan: false, evaluation: 'EvalError', functionConstructor: 'EvalError', wasm: true });
  await page.close();
});

test('script responses carry no policy; pages carry one hash per stored script', async () => {
  const pageResponse = await fetch(origin + '/');
  const policy = pageResponse.headers.get('content-security-policy');
  assert.ok(policy);
  const scriptSrc = policy.split('; ').find((d) => d.startsWith('script-src ')).split(' ').slice(1);
  const html = await pageResponse.text();
  const entry = html.match(/src="(\/assets\/[^"]+\.js)"/)[1];
  const scriptResponse = await fetch(origin + entry + '?v=1');
  assert.equal(scriptResponse.status, 200);
  assert.equal(scriptResponse.headers.get('content-type'), 'text/javascript');
  assert.equal(scriptResponse.headers.get('content-security-policy'), null);
  assert.equal(scriptResponse.headers.get('access-control-allow-origin'), origin);
  const { createHash } = await import('node:crypto');
  const entryHash = `'sha256-${createHash('sha256').update(Buffer.from(await scriptResponse.arrayBuffer())).digest('base64')}'`;
  assert.ok(scriptSrc.includes(entryHash), 'the entry script is hashed in script-src');
  assert.deepEqual(scriptSrc.slice(0, 2), ["'self'", "'wasm-unsafe-eval'"]);
});
