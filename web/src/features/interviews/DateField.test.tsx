// An empty date field is marked empty and shows the format as its
// placeholder; a stored date, or one typed only in part, is never hidden.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, expect, test } from 'vitest';
import { DATE_PLACEHOLDER, DateField } from './DateField';

afterEach(cleanup);

function Field({ initial }: { initial: string }) {
  const [value, setValue] = useState(initial);
  return (
    <label>
      <span>From</span>
      <DateField value={value} onChange={setValue} />
    </label>
  );
}

const input = () => screen.getByLabelText('From') as HTMLInputElement;
const shell = () => input().parentElement as HTMLElement;

test.each([
  ['no date', '', true],
  ['a date', '2025-10-07', false],
])('a field holding %s is marked empty: %s', (_what, value, empty) => {
  render(<Field initial={value} />);
  expect(input().type).toBe('date');
  expect(input().value).toBe(value);
  expect(shell().hasAttribute('data-empty')).toBe(empty);
  expect(shell().getAttribute('data-placeholder')).toBe(DATE_PLACEHOLDER);
});

test('choosing a date, clearing it and typing a date in part', () => {
  render(<Field initial="" />);
  fireEvent.change(input(), { target: { value: '2025-10-07' } });
  expect(shell().hasAttribute('data-empty')).toBe(false);
  fireEvent.change(input(), { target: { value: '' } });
  expect(shell().hasAttribute('data-empty')).toBe(true);
  // Month and day typed, no year: the field has no value yet, but what was typed stays in sight.
  Object.defineProperty(input(), 'validity', { value: { badInput: true }, configurable: true });
  fireEvent.blur(input());
  expect(shell().hasAttribute('data-empty')).toBe(false);
});
