import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

let app;
before(async () => {
  app = await startFrontEnd(['tests/browser/fixtures/bridge-probe.html']);
});
after(async () => app?.close());

test('the bridge in a plain browser: no shell, null validated calls, no native file saving', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/tests/browser/fixtures/bridge-probe.html`);
  await page.waitForFunction(() => window.__bridgeProbe !== undefined);
  const outcome = await page.evaluate(async () => {
    const bridge = window.__bridgeProbe;
    const requests = performance.getEntriesByType('resource').length;
    const saved = await bridge
      .saveExportFile('/tmp/report.pdf', new Uint8Array([1, 2, 3]))
      .then(() => 'saved', (error) => `${error.name}: ${error.message}`);
    const withBody = await bridge
      .invokeWithBody('save_export_file', new Uint8Array([1]), {})
      .then(() => 'sent', (error) => error.message);
    return {
      inShell: bridge.inDesktopShell(),
      invoke: await bridge.resolveShellInvoke(),
      validated: await bridge.invokeValidated('get_system_info', {}),
      saved,
      withBody,
      requestsAfter: performance.getEntriesByType('resource').length - requests,
    };
  });
  assert.deepEqual(outcome, {
    inShell: false,
    invoke: null,
    validated: null,
    saved: 'Error: Native file saving is unavailable.',
    withBody: 'Native file saving is unavailable.',
    requestsAfter: 0,
  });
  assert.deepEqual(problems, []);
  await page.close();
});
