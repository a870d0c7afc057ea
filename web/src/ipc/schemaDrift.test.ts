// @vitest-environment node
import { afterEach, expect, test, vi } from 'vitest';
import { z } from 'zod';
import { parseEventPayload } from './schemaDrift';

afterEach(() => vi.restoreAllMocks());

const progress = z.object({ request_id: z.string(), percent: z.number() });

test.each([
  ['a payload of the right shape is returned', { request_id: 'r', percent: 5 }, {}, { request_id: 'r', percent: 5 }, null],
  ['a wrong payload is dropped with the event line', { request_id: 1 }, {}, undefined, '[ipc] schema drift on "download-progress" event'],
  [
    'the pairing convention appends the codes',
    null,
    { withIssueCodes: true },
    undefined,
    '[ipc] schema drift on "download-progress" event [invalid_type]',
  ],
])('%s', (_label, payload, options, expected, line) => {
  const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  expect(parseEventPayload('download-progress', progress, payload, options)).toEqual(expected);
  if (line) expect(consoleError).toHaveBeenCalledWith(line);
  else expect(consoleError).not.toHaveBeenCalled();
});
