// @vitest-environment node
// The AI preparation notice's line, by status and by what happened while shown.
import { expect, test } from 'vitest';
import { offersSetup, preparationLine, type PreparationFacts } from './preparationLine';

const PROXY = "Your network's proxy asks for a sign-in, which Corvane can't do yet. Ask your IT team to let Corvane's hosts through without one. They're listed at corvane.test/security.";
const facts = (fields: Partial<PreparationFacts>): PreparationFacts => ({ status: null, checked: true, retryFailed: false, becameReady: false, ...fields });

test.each([
  ['not yet loaded', facts({ checked: false }), 'Checking AI status…', false],
  ['a retry that failed', facts({ status: { state: 'stopped' }, retryFailed: true }), 'AI preparation could not restart. Open Settings › AI Assistant, then try again.', true],
  ['downloading', facts({ status: { state: 'downloading', downloaded_bytes: 1, total_bytes: 2 } }), 'AI is getting ready. Try generating again when the download finishes.', false],
  ['failed behind a proxy', facts({ status: { state: 'failed', message: PROXY } }), `AI preparation did not finish. ${PROXY}`, true],
  ['failed otherwise', facts({ status: { state: 'failed', message: 'Adapter digest mismatch' } }), 'AI preparation did not finish. Retry the download, then generate again.', true],
  ['stopped', facts({ status: { state: 'stopped' } }), 'AI preparation did not finish. Retry the download, then generate again.', true],
  ['ready after not being ready', facts({ status: { state: 'ready' }, becameReady: true }), 'AI is ready. Try generating again.', false],
  ['ready all along', facts({ status: { state: 'ready' } }), 'AI could not prepare this request. Try generating again, or open Settings › AI Assistant.', true],
  ['idle', facts({ status: { state: 'idle' } }), 'AI could not prepare this request. Try generating again, or open Settings › AI Assistant.', true],
] as const)('%s', (_, given, line, setup) => {
  expect(preparationLine(given)).toBe(line);
  expect(offersSetup(given)).toBe(setup);
});
