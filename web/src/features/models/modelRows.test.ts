// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { ModelListing } from '../../shared/modelCommands';
import { listing } from './testing/listing';
import { initialPercent, isProxyFailureText, modelRows, pendingAdapterMb, rowSizeText, sizeText } from './modelRows';


const composite = (name: string, base: string, mb: number, status: ModelListing['status'] = 'not_downloaded') =>
  listing(name, { base_model: base, adapter_size_mb: mb, status, user_selectable: false });

describe('size text', () => {
  test.each([
    [6169, '6.0 GB'],
    [1024, '1.0 GB'],
    [1023, '1023 MB'],
    [3175, '3.1 GB'],
    [85.4, '85 MB'],
  ])('%d MB reads %s', (mb, text) => expect(sizeText(mb)).toBe(text));
});

describe('rows', () => {
  const small = listing('small');
  const large = listing('large', { size_mb: 6169 });
  const models = [
    large,
    small,
    composite('tuned-a', 'small', 81),
    composite('tuned-b', 'small', 81),
    composite('tuned-c', 'small', 40, 'available'),
  ];

  test('only base models are rows, the available, active or downloading ones first', () => {
    expect(modelRows(models, '', null).map((m) => m.name)).toEqual(['large', 'small']);
    expect(modelRows(models, 'small', null).map((m) => m.name)).toEqual(['small', 'large']);
    expect(modelRows(models, '', 'small').map((m) => m.name)).toEqual(['small', 'large']);
    const withSmallThere = models.map((m) => (m.name === 'small' ? { ...m, status: 'available' as const } : m));
    expect(modelRows(withSmallThere, '', null).map((m) => m.name)).toEqual(['small', 'large']);
  });

  test('missing adapters count towards a base until they are there', () => {
    expect(pendingAdapterMb('small', models)).toBe(162);
    expect(pendingAdapterMb('large', models)).toBe(0);
    expect(rowSizeText(small, models)).toBe('3.1 GB'); // 3013 + 202 MB
    expect(rowSizeText({ ...small, status: 'available' }, models)).toBe('162 MB update');
    expect(rowSizeText({ ...large, status: 'available' }, models)).toBe('6.0 GB');
  });

  test('a model shows one size before its download and once it and its adapters are there', () => {
    const base = listing('small', { size_mb: 36 });
    const adapter = (status: ModelListing['status']) => composite('tuned', 'small', 1, status);
    const before = rowSizeText(base, [base, adapter('not_downloaded')]);
    const after = rowSizeText({ ...base, status: 'available' }, [base, adapter('available')]);
    expect(before).toBe('37 MB');
    expect(after).toBe(before);
  });
});

test('the two proxy texts are recognised whatever the security host, nothing else is', () => {
  expect(
    isProxyFailureText("Your network's proxy blocked Corvane. Ask your IT team to allow the hosts listed at corvane.test/security."),
  ).toBe(true);
  expect(
    isProxyFailureText(
      "Your network's proxy asks for a sign-in, which Corvane can't do yet. Ask your IT team to let Corvane's hosts through without one. They're listed at x.example/s.",
    ),
  ).toBe(true);
  expect(isProxyFailureText("Your network's proxy blocked Corvane.")).toBe(false);
  expect(isProxyFailureText('Download cancelled')).toBe(false);
});

test('a resumed download starts at the share already on disk', () => {
  expect(initialPercent(true, 1000 * 1_048_576, 3000 * 1_048_576)).toBe(33);
  expect(initialPercent(false, 1000, 3000)).toBe(0);
  expect(initialPercent(true, 0, 3000)).toBe(0);
  expect(initialPercent(true, 1000, 0)).toBe(0);
});
