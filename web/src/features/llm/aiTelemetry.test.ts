// @vitest-environment node
import { expect, test } from 'vitest';
import { ClassifiedAiError, ServingRequestError, AI_GENERATION_UNAVAILABLE, AI_NOT_READY, abortError } from './aiErrors';
import { beginAiAttempt } from './aiTelemetry';

function attempt(aiEnabled = true) {
  const sent: [string, Record<string, unknown>][] = [];
  let clock = 1000;
  const a = beginAiAttempt({ kind: 'session_summary', surface: 'results', mode: 'first', aiEnabled, capture: (e, p) => sent.push([e, p]), now: () => clock });
  return { a, sent, advance: (ms: number) => (clock += ms) };
}

test('a success sends the kind, surface, mode and latency from the pipeline start, once', () => {
  const { a, sent, advance } = attempt();
  advance(50);
  a.markStart();
  advance(1234.4);
  a.succeeded();
  a.succeeded();
  expect(sent).toEqual([['writeup_generated', { kind: 'session_summary', surface: 'results', mode: 'first', latency_ms: 1234 }]]);
});

test.each([
  ['an abort', abortError(), null],
  ['busy', new ClassifiedAiError('busy', 'x', null), null],
  ['cancelled', new ClassifiedAiError('cancelled', 'x', null), null],
  ['AI not ready', new ServingRequestError(AI_NOT_READY, AI_GENERATION_UNAVAILABLE), null],
  ['empty', new ClassifiedAiError('empty', 'The model returned nothing.', null), 'empty'],
  ['an engine failure', new Error('Sidecar not running'), 'network'],
])('a failure by %s sends %s', (_name, error, kind) => {
  const { a, sent } = attempt();
  a.markStart();
  a.failed(error);
  expect(sent).toEqual(kind ? [['writeup_failed', expect.objectContaining({ error_kind: kind })]] : []);
  if (kind) expect(Object.keys(sent[0][1]).sort()).toEqual(['error_kind', 'kind', 'latency_ms', 'mode', 'surface']);
});

test('nothing is sent with the local AI off or before the pipeline started', () => {
  const off = attempt(false);
  off.a.markStart();
  off.a.succeeded();
  const early = attempt();
  early.a.failed(new Error('boom'));
  expect([...off.sent, ...early.sent]).toEqual([]);
});
