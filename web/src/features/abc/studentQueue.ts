// One queue per student for every write of that student's ABC data: stored
// ABC entries, function overrides and the retag log. Operations run one after
// another in the order issued, each reads what it changes afresh, and a
// failure of one does not stop the next. Demo and live data queue apart.
import { withKeyLock } from '../../data/keyLock';
import { demoFor, type StorageRuntime } from '../../data/runtime';

export type QueueRuntime = Pick<StorageRuntime, 'getIsDemo'>;

export function runInStudentQueue<T>(runtime: QueueRuntime, studentId: string, operation: () => Promise<T>): Promise<T> {
  return withKeyLock(demoFor(runtime as StorageRuntime), `abc:student:${studentId}`, operation);
}
