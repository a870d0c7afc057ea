// Who reloads when one student's settings-backed list changes; kept apart
// from the stores so the student repository can notify without loading them.
export type Family = 'functionOverrides' | 'retagLog' | 'caseBehaviors' | 'abcTags';
const listeners = new Map<string, Set<() => void>>();

/** Listeners of one student's list; they reload after every write or removal. */
export function subscribeStudentRecords(family: Family, studentId: string, callback: () => void): () => void {
  const slot = `${family}:${studentId}`;
  const set = listeners.get(slot) ?? new Set();
  set.add(callback);
  listeners.set(slot, set);
  return () => {
    set.delete(callback);
    if (set.size === 0) listeners.delete(slot);
  };
}

export function notifyStudentRecordListeners(family: Family, studentId: string): void {
  for (const callback of [...(listeners.get(`${family}:${studentId}`) ?? [])]) callback();
}

