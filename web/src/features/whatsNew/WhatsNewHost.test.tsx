// What's new in the frame over the in-memory backend: the menu opens the
// shipped notes whatever the marker says, and closing them marks them seen.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { storage } from '../../data/storage';
import { WHATS_NEW_SEEN_KEY } from './autoOpen';
import WhatsNewHost from './WhatsNewHost';

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

test('the menu opens the notes with their badges; "Got it" closes them and marks the version seen', async () => {
  await storage.students.save({ name: 'Has data' });
  const { rerender } = render(<WhatsNewHost storageReady migrationAlert="clear" menuRequests={0} />);
  await act(async () => {});
  // The shipped notes are marked not to open by themselves.
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(await storage.get(WHATS_NEW_SEEN_KEY)).toBeNull();

  rerender(<WhatsNewHost storageReady migrationAlert="clear" menuRequests={1} />);
  const dialog = await screen.findByRole('dialog', { name: "What's in Corvane 1.0.4" });
  expect(dialog.querySelector('.cv-whats-new-version')?.textContent).toBe('v1.0.4');
  const badges = [...dialog.querySelectorAll('.cv-whats-new-kind')].map((b) => b.textContent);
  expect(badges).toEqual(['New', 'Improved', '', 'Security']);

  fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
  await act(async () => {});
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(await storage.get(WHATS_NEW_SEEN_KEY)).toBe('1.0.4');

  // Seen or not, the menu opens them again.
  rerender(<WhatsNewHost storageReady migrationAlert="clear" menuRequests={2} />);
  expect(await screen.findByRole('dialog', { name: "What's in Corvane 1.0.4" })).toBeTruthy();
});
