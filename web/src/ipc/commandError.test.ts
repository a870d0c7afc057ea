// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { toCommandError } from './commandError';

const cyclic: Record<string, unknown> = { step: 'restore' };
cyclic.self = cyclic;

describe('toCommandError', () => {
  test.each([
    ['a valid CommandError unchanged', { code: 'NotFound', message: 'No such student.' }, { code: 'NotFound', message: 'No such student.' }],
    ['every accepted code', { code: 'LockPoisoned', message: 'm' }, { code: 'LockPoisoned', message: 'm' }],
    ['a plain text', 'Command frobnicate not found', { code: 'Other', message: 'Command frobnicate not found' }],
    ['an empty text', '', { code: 'Other', message: '' }],
    ['an unknown code as JSON', { code: 'Nope', message: 'x' }, { code: 'Other', message: '{"code":"Nope","message":"x"}' }],
    ['a code with a non-text message as JSON', { code: 'Locked', message: 3 }, { code: 'Other', message: '{"code":"Locked","message":3}' }],
    ['a refusal record as JSON', { kind: 'busy' }, { code: 'Other', message: '{"kind":"busy"}' }],
    ['a standard error by its message', new TypeError('bad reply'), { code: 'Other', message: 'bad reply' }],
    ['null', null, { code: 'Other', message: 'null' }],
    ['undefined', undefined, { code: 'Other', message: 'undefined' }],
    ['a number', 42, { code: 'Other', message: '42' }],
    ['a boolean', false, { code: 'Other', message: 'false' }],
    ['a cyclic object by its text form', cyclic, { code: 'Other', message: '[object Object]' }],
  ])('%s', (_label, value, expected) => {
    expect(toCommandError(value)).toEqual(expected);
  });

  test('returns the very same CommandError object', () => {
    const error = { code: 'Corruption', message: 'Database damaged.' };
    expect(toCommandError(error)).toBe(error);
  });
});
