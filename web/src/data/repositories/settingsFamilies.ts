// Record families kept as rows of the settings table: the row key is a prefix
// and the record's key, the value the whole record.
import { withKeyLock } from '../keyLock';
import { demoFor, generateUUID, nowIso, type Row, type StorageRuntime } from '../runtime';
import { listSettingRows } from './settings';

function family(runtime: StorageRuntime, prefix: string) {
  const call = (command: string, args: Row) => runtime.callInvoke(command, { ...args, isDemo: runtime.getIsDemo() });
  return {
    get: (id: string) => call('get_setting', { key: prefix + id }) as Promise<Row | null>,
    put: (id: string, value: Row) => call('set_setting', { key: prefix + id, value }) as Promise<void>,
    remove: (id: string, isDemo = demoFor(runtime)) =>
      runtime.callInvoke<void>('delete_setting', { key: prefix + id, isDemo }),
    /** Reads, edits and writes one record under its key's lock; a missing record stays missing. */
    change: (id: string, edit: (stored: Row) => Row) => {
      const isDemo = demoFor(runtime);
      return withKeyLock(isDemo, prefix + id, async () => {
        const stored = await runtime.callInvoke<Row | null>('get_setting', { key: prefix + id, isDemo });
        if (stored) await runtime.callInvoke('set_setting', { key: prefix + id, value: edit(stored), isDemo });
      });
    },
    all: async (isDemo = demoFor(runtime)): Promise<Row[]> => {
      const rows = await listSettingRows(runtime, prefix, isDemo);
      return rows.map((row) => row.value).filter((value): value is Row => value != null && value !== '');
    },
  };
}

const text = (value: unknown) => (value == null ? '' : String(value));
const newestFirst = (a: string, b: string) => (a < b ? 1 : a > b ? -1 : 0);

export function createConsultationSessions(runtime: StorageRuntime) {
  const rows = family(runtime, 'consultation-sessions:');
  const forRoom = async (roomId: string, drafts: boolean) =>
    (await rows.all()).filter((r) => r.roomId === roomId && (r._draft === true) === drafts);
  const listDraftsForRoom = async (roomId: string) =>
    (await forRoom(roomId, true)).sort((a, b) => newestFirst(text(a.createdAt) || text(a.date), text(b.createdAt) || text(b.date)));
  return {
    save: async (record: Row): Promise<string> => {
      const id = text(record.id) || generateUUID();
      await rows.put(id, { ...record, id, createdAt: record.createdAt ?? nowIso() });
      return id;
    },
    get: (id: string) => rows.get(id),
    update: (id: string, changes: Row) => rows.change(id, (stored) => ({ ...stored, ...changes })),
    delete: (id: string) => rows.remove(id),
    listForRoom: async (roomId: string) =>
      (await forRoom(roomId, false)).sort((a, b) => newestFirst(text(a.date) || text(a.createdAt), text(b.date) || text(b.createdAt))),
    listDraftsForRoom,
    getDraftForRoom: async (roomId: string) => (await listDraftsForRoom(roomId))[0] ?? null,
  };
}

export function createCustomCounters(runtime: StorageRuntime) {
  const rows = family(runtime, 'custom-counters:');
  const list = async () => (await rows.all()).sort((a, b) => text(a.label).localeCompare(text(b.label)));
  return {
    save: async (counter: Row): Promise<string> => {
      const key = text(counter.key);
      await rows.put(key, counter);
      return key;
    },
    get: (key: string) => rows.get(key),
    list,
    listActive: async () => (await list()).filter((counter) => counter.archived_at == null),
    archive: (key: string) => rows.change(key, (stored) => ({ ...stored, archived_at: nowIso() })),
    delete: (key: string) => rows.remove(key),
    /** Saves a counter to the library: "exists", "updated", "saved", or "error" when the write fails. */
    saveToLibrary: async (counter: Row & { label?: unknown; name?: unknown }): Promise<'exists' | 'updated' | 'saved' | 'error'> => {
      try {
        const stored = await rows.all();
        const active = stored.filter((c) => c.archived_at == null);
        const key = text(counter.key) || counterKeyFor(text(counter.name ?? counter.label), active.map((c) => text(c.key)));
        const record = {
          key,
          label: text(counter.label ?? counter.name),
          kind: text(counter.kind) || 'other',
          definition: text(counter.definition),
          hotkey: text(counter.hotkey),
          target_range: null,
          archived_at: null,
        };
        const same = active.find((c) => c.key === key);
        if (same && (['label', 'kind', 'definition', 'hotkey'] as const).every((m) => text(same[m]) === record[m])) return 'exists';
        const existed = stored.some((c) => c.key === key);
        await rows.put(key, record);
        return existed ? 'updated' : 'saved';
      } catch (error) {
        console.error('[counterLibrary] saveCounterToLibrary failed:', error);
        return 'error';
      }
    },
  };
}

export function createRefineAuditLog(runtime: StorageRuntime) {
  const rows = family(runtime, 'refine-audit-log:');
  const oldestFirst = (entries: Row[]) =>
    entries.sort((a, b) => (text(a.timestamp) < text(b.timestamp) ? -1 : text(a.timestamp) > text(b.timestamp) ? 1 : 0));
  const deleteWhere = async (keep: (entry: Row) => boolean) => {
    // One reading of the flag for the whole deletion, so it cannot straddle a mode switch.
    const isDemo = demoFor(runtime);
    const doomed = (await rows.all(isDemo)).filter((entry) => !keep(entry));
    const outcomes = await Promise.allSettled(doomed.map((entry) => rows.remove(text(entry.id), isDemo)));
    const failed = doomed.filter((_, i) => outcomes[i].status === 'rejected').map((entry) => text(entry.id));
    if (failed.length > 0) {
      const noun = failed.length === 1 ? 'entry' : 'entries';
      throw new Error(`refineAuditLog: failed to delete ${failed.length} ${noun} (${failed.join(', ')})`);
    }
  };
  return {
    append: async (entry: Row) => {
      await rows.put(text(entry.id), entry);
      return entry;
    },
    get: (id: string) => rows.get(id),
    listForSession: async (sessionId: string) => oldestFirst((await rows.all()).filter((e) => e.sessionId === sessionId)),
    listForStudent: async (studentId: string) =>
      oldestFirst((await rows.all()).filter((e) => e.studentId != null && e.studentId === studentId)),
    listAll: async () => oldestFirst(await rows.all()),
    deleteForSession: (sessionId: string) => deleteWhere((entry) => entry.sessionId !== sessionId),
    deleteAll: () => deleteWhere(() => false),
  };
}

const counterSlug = (name: string) =>
  name
    .toLowerCase()
    .trim()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');

/**
 * The library key of a new counter: "custom_" and a slug of its name, made
 * unique among the active counters; a name without letters or digits gets
 * the first free "counter_" number.
 */
export function counterKeyFor(name: string, activeKeys: Iterable<string>): string {
  const taken = new Set(activeKeys);
  const slug = counterSlug(name);
  if (slug === '') {
    let n = 1;
    while (taken.has(`counter_${n}`)) n += 1;
    return `counter_${n}`;
  }
  const base = `custom_${slug}`;
  if (!taken.has(base)) return base;
  let n = 2;
  while (taken.has(`${base}_${n}`)) n += 1;
  return `${base}_${n}`;
}
