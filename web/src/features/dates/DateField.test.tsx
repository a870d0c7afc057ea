// A date field stores what is typed and shows what it stores: an empty field
// shows the format as its placeholder, a stored date reads in one form, a
// date typed in any of the usual forms is stored at once, and text that is
// no date yet stays in sight, stores nothing and says so when left.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, expect, test } from 'vitest';
import { DATE_PLACEHOLDER, DATE_UNREADABLE, DateField, readTypedDate, reportUnreadableDate } from '.';

afterEach(cleanup);

const stored: string[] = [];
afterEach(() => {
  stored.length = 0;
});

function Field({ initial }: { initial: string }) {
  const [value, setValue] = useState(initial);
  return (
    <form aria-label="Form" data-value={value}>
      <label>
        <span>From</span>
        <DateField
          value={value}
          onChange={(next) => {
            stored.push(next);
            setValue(next);
          }}
        />
      </label>
      <button type="button">Save</button>
    </form>
  );
}

// By its accessible name: the label's words, not the message that may show inside the label.
const input = () => screen.getByRole('textbox', { name: 'From' }) as HTMLInputElement;
const value = () => screen.getByRole('form').getAttribute('data-value');

test.each([
  ['no date', '', ''],
  ['a date', '2025-10-07', '10/07/2025'],
])('a field holding %s shows %j, and the format only as its placeholder', (_what, initial, shown) => {
  render(<Field initial={initial} />);
  expect(input().value).toBe(shown);
  expect(input().placeholder).toBe(DATE_PLACEHOLDER);
  expect(input().type).toBe('text');
});

test.each([
  ['12282026', '2026-12-28'],
  ['12/28/2026', '2026-12-28'],
  ['1/5/2026', '2026-01-05'],
  ['12-28-26', '2026-12-28'],
  ['122826', '2026-12-28'],
  ['2026-12-28', '2026-12-28'],
  ['20261228', '2026-12-28'],
  [' 02.29.2028 ', '2028-02-29'],
])('typing %j stores %s at once and shows it as the field reads it when left', (typed, iso) => {
  render(<Field initial="" />);
  fireEvent.focus(input());
  fireEvent.change(input(), { target: { value: typed } });
  expect(value()).toBe(iso);
  expect(input().value).toBe(typed);
  fireEvent.blur(input());
  expect(input().value).toBe(`${iso.slice(5, 7)}/${iso.slice(8)}/${iso.slice(0, 4)}`);
  expect(screen.queryByText(DATE_UNREADABLE)).toBeNull();
});

test.each([['12/28'], ['1228202'], ['02/30/2026'], ['13/01/2026'], ['tomorrow']])(
  '%j is no date: it stays in sight, stores none, and says what to type once left',
  (typed) => {
    render(<Field initial="2025-10-07" />);
    fireEvent.focus(input());
    fireEvent.change(input(), { target: { value: typed } });
    expect(value()).toBe('');
    expect(input().value).toBe(typed);
    expect(screen.queryByText(DATE_UNREADABLE)).toBeNull();
    fireEvent.blur(input());
    expect(input().value).toBe(typed);
    expect(screen.getByText(DATE_UNREADABLE)).toBeTruthy();
    expect(input().getAttribute('aria-invalid')).toBe('true');
    expect(input().getAttribute('aria-describedby')).toBe(screen.getByText(DATE_UNREADABLE).id);
  },
);

test("a screen's Save finds the unreadable field, which takes the keyboard and says why", () => {
  render(<Field initial="" />);
  const form = screen.getByRole('form');
  expect(reportUnreadableDate(form)).toBeNull();
  input().focus();
  fireEvent.change(input(), { target: { value: '12/2' } });
  act(() => {
    expect(reportUnreadableDate(form)).toBe(input());
  });
  expect(document.activeElement).toBe(input());
  expect(screen.getByText(DATE_UNREADABLE)).toBeTruthy();
  fireEvent.change(input(), { target: { value: '12/2/2026' } });
  expect(reportUnreadableDate(form)).toBeNull();
  expect(value()).toBe('2026-12-02');
});

test('clearing the field stores no date and shows nothing but the placeholder', () => {
  render(<Field initial="2025-10-07" />);
  fireEvent.change(input(), { target: { value: '' } });
  expect(value()).toBe('');
  expect(stored).toEqual(['']);
  fireEvent.blur(input());
  expect(input().value).toBe('');
  expect(screen.queryByText(DATE_UNREADABLE)).toBeNull();
});

test('the calendar: Alt+Down opens it on the stored date, the keys move, Enter chooses and the field shows it', () => {
  render(<Field initial="2026-01-30" />);
  input().focus();
  fireEvent.keyDown(input(), { key: 'ArrowDown', altKey: true });
  const page = screen.getByRole('dialog', { name: 'Calendar, January 2026' });
  expect(document.activeElement?.getAttribute('data-day')).toBe('2026-01-30');
  fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
  fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
  expect(document.activeElement?.getAttribute('data-day')).toBe('2026-02-01');
  fireEvent.keyDown(document.activeElement!, { key: 'PageDown' });
  expect(screen.getByRole('dialog', { name: 'Calendar, March 2026' })).toBeTruthy();
  fireEvent.click(document.activeElement!);
  expect(page.isConnected).toBe(false);
  expect(value()).toBe('2026-03-01');
  expect(input().value).toBe('03/01/2026');
  expect(document.activeElement).toBe(input());
});

test('a press outside the open calendar closes it and is not taken from what it pressed', () => {
  render(<Field initial="" />);
  input().focus();
  fireEvent.keyDown(input(), { key: 'ArrowDown', altKey: true });
  expect(screen.getByRole('dialog')).toBeTruthy();
  const save = screen.getByRole('button', { name: 'Save' });
  fireEvent.pointerDown(save);
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(fireEvent.click(save)).toBe(true);
});

test('readTypedDate reads nothing, dates and what is not a date yet', () => {
  expect(readTypedDate('')).toEqual({ kind: 'empty' });
  expect(readTypedDate('2/29/2027')).toEqual({ kind: 'unreadable' });
  expect(readTypedDate('2/29/2028')).toEqual({ kind: 'date', iso: '2028-02-29' });
});
