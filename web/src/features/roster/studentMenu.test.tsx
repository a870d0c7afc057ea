// A student's menu is made only when it is opened: every row has a plain
// button until then. The button must open the menu every way the menu's own
// trigger does, for the right student, and focus must come back to it.
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { invalidateAllCaches } from '../../data/dataCache';
import { storage } from '../../data/storage';
import { renderRoster, settle } from './rosterTestSupport';

beforeEach(async () => {
  localStorage.clear();
  invalidateAllCaches();
  for (const s of await storage.students.list()) await storage.students.delete(s.id);
  await storage.students.save({ name: 'Ada' });
  await storage.students.save({ name: 'Bo' });
  renderRoster();
  await screen.findByText('Bo');
});

afterEach(cleanup);

const optionsFor = (name: string) => document.querySelector<HTMLElement>(`[aria-label="Options for ${name}"]`)!;
const menuShown = () => [...document.querySelectorAll('[role=menuitem]')].some((m) => m.textContent === 'Delete student…');
const row = (name: string) => [...document.querySelectorAll<HTMLElement>('tr[data-student-id]')].find((r) => r.textContent?.includes(name))!;

test.each([
  ['a press of the main button', () => fireEvent.pointerDown(optionsFor('Bo'), { button: 0, pointerType: 'mouse' })],
  ['Enter', () => fireEvent.keyDown(optionsFor('Bo'), { key: 'Enter' })],
  ['Space', () => fireEvent.keyDown(optionsFor('Bo'), { key: ' ' })],
  ['Down', () => fireEvent.keyDown(optionsFor('Bo'), { key: 'ArrowDown' })],
  ['the row’s context menu', () => fireEvent.contextMenu(row('Bo'))],
])('%s opens the menu of that student only', async (_how, open) => {
  expect(menuShown()).toBe(false);
  open();
  await settle();
  await waitFor(() => expect(menuShown()).toBe(true));
  expect(optionsFor('Bo').getAttribute('aria-expanded')).toBe('true');
  expect(optionsFor('Ada').getAttribute('aria-expanded')).toBe('false');

  fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
  await settle();
  await waitFor(() => expect(menuShown()).toBe(false));
  expect(document.activeElement).toBe(optionsFor('Bo'));
});

test('a menu item acts on the student whose menu was opened', async () => {
  fireEvent.keyDown(optionsFor('Ada'), { key: 'Enter' });
  await settle();
  fireEvent.click([...document.querySelectorAll('[role=menuitem]')].find((m) => m.textContent === 'Select')!);
  await settle();
  await waitFor(() => expect(document.querySelector('.cv-selection-bar span')?.textContent).toBe('1 selected'));
  expect(row('Ada').getAttribute('aria-selected')).toBe('true');
  expect(row('Bo').getAttribute('aria-selected')).toBe('false');
});
