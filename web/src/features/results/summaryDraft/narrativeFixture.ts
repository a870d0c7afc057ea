// Test material shared by the summary drafting tests: a narrative session's
// entries above the drafting floor, and a console kept quiet.
import { beforeEach, vi } from 'vitest';

export const words = (count: number, word: string) => Array.from({ length: count }, () => word).join(' ');

export const narrativeEntries = [
  { elapsed: 60, wallSec: 60, text: `Sam sat at the reading table. ${words(20, 'read')}`, tags: ['on-task'] },
  { elapsed: 300, wallSec: 320, text: `Sam left the seat twice. ${words(20, 'walk')}`, tags: [] },
  { elapsed: 600, wallSec: 640, text: `Sam returned after a prompt. ${words(20, 'sit')}`, tags: ['prompted'] },
];

export function quietConsoleEachTest() {
  beforeEach(() => {
    for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  });
}
