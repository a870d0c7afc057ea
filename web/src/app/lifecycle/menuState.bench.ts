// The page's side of a menu-state report with a large roster: 1,000
// students and 10,000 sessions turned into the recent record and the checked
// report. The baseline is the bare newest-first sort of the sessions by date,
// the least any such computation must do.
import { bench, describe } from 'vitest';
import type { Row } from '../../data/runtime';
import { checkMenuState, computeRecentRecord } from './menuBridge';

const students: Row[] = Array.from({ length: 1000 }, (_, i) => ({ id: `st-${i}`, name: `Student ${(i * 7919) % 1000}` }));
const sessions: Row[] = Array.from({ length: 10_000 }, (_, i) => ({
  id: `se-${i}`,
  studentId: `st-${(i * 31) % 1000}`,
  date: new Date(Date.UTC(2024, 0, 1) + ((i * 104_729) % 31_536_000) * 1000).toISOString(),
  createdAt: `2024-01-01T00:00:${String(i % 60).padStart(2, '0')}`,
}));

describe('menu state from 1,000 students and 10,000 sessions', () => {
  bench('recent record and checked report', () => {
    const record = computeRecentRecord(students, sessions);
    checkMenuState({
      navigationLocked: false,
      exportAvailable: false,
      hasLastSession: record.lastSessionId !== null,
      recentStudents: record.recentStudents,
      aiEnabled: false,
    });
  });
  bench('baseline: sort the sessions by date', () => {
    const times = sessions.map((s) => new Date(s.date as string).getTime());
    times.sort((a, b) => b - a);
  });
});
