// The teacher-log lists as a screen holds them, over the in-memory backend.
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { installHiddenFeatureKeys } from '../../shared/hiddenFeatures';
import { invalidateCache } from '../../data/dataCache';
import { memoryStorage } from '../../data/testing/memoryStorage';
import { deriveTeacherLogState } from '../../domain/interviews/teacherLogs';
import { useTeacherLogs } from './useTeacherLogs';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

function mount(studentId: string, repository: Parameters<typeof useTeacherLogs>[1]) {
  const held: { current?: ReturnType<typeof useTeacherLogs> } = {};
  function Probe() {
    held.current = useTeacherLogs(studentId, repository);
    return null;
  }
  render(<Probe />);
  return held as Required<typeof held>;
}

const log = { studentId: 'st1', authorName: 'Ms T', authorRole: '', sourceForm: 'corvane-form', enteredBy: 'self', roundStatus: null };

describe('useTeacherLogs', () => {
  test('with the switch off nothing is listed; on, logs load, reload on a sessions change, and none reported and discard reload', async () => {
    const { storage } = memoryStorage();
    const repo = storage.indirectAbc;
    const first = await repo.createSession({ ...log, enteredAt: '2025-10-01T10:00:00Z' });
    const off = mount('st1', repo);
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(off.current.logs).toEqual([]);
    cleanup();

    const stop = installHiddenFeatureKeys(() => {});
    for (let i = 0; i < 5; i++) window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyL', ctrlKey: true, shiftKey: true }));
    stop();
    const held = mount('st1', repo);
    await vi.waitFor(() => expect(held.current.logs.map((l) => l.id)).toEqual([first]));

    const second = await repo.createSession({ ...log, enteredAt: '2025-10-05T10:00:00Z' });
    await act(async () => invalidateCache('sessions'));
    await vi.waitFor(() => expect(held.current.logs.map((l) => l.id)).toEqual([second, first]));

    await act(() => held.current.markNoneReported(first, 'out'));
    const marked = held.current.logs.find((l) => l.id === first)!;
    expect(deriveTeacherLogState(marked, held.current.counts.get(first)?.count ?? 0)).toBe('none_reported');

    await act(() => held.current.discard(second));
    expect(held.current.logs.map((l) => l.id)).toEqual([first]);
    expect(held.current.error).toBeNull();
  });

  test('without the repository the load fails with the alert text and empty lists', async () => {
    const held = mount('st1', null);
    await vi.waitFor(() => expect(held.current.error).toBe('Unable to load teacher-collected logs.'));
    expect(held.current.logs).toEqual([]);
  });
});
