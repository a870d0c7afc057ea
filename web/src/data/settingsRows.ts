// Whole-row reads and writes of settings for stores that keep lists and maps
// in single rows, in the database the page is using at the moment of the
// call. `change` reads, edits and writes one row under that row's lock, so two
// quick changes of one row never lose one; an edit that answers null writes
// nothing.
import { withKeyLock } from './keyLock';
import { demoFor, type StorageRuntime } from './runtime';

export type RowEdit<T> = (stored: unknown) => Promise<{ value: unknown; result: T } | null> | { value: unknown; result: T } | null;

export function settingsRows(runtime: StorageRuntime) {
  const isDemo = () => demoFor(runtime);
  const get = (key: string) => runtime.callInvoke<unknown>('get_setting', { key, isDemo: isDemo() });
  const set = (key: string, value: unknown) => runtime.callInvoke<void>('set_setting', { key, value, isDemo: isDemo() });
  const remove = (key: string) => runtime.callInvoke<void>('delete_setting', { key, isDemo: isDemo() });
  const change = <T>(key: string, edit: RowEdit<T>): Promise<T> =>
    withKeyLock(isDemo(), key, async () => {
      const outcome = await edit(await get(key));
      if (outcome === null) return undefined as T;
      await set(key, outcome.value);
      return outcome.result;
    });
  return { isDemo, get, set, remove, change };
}
