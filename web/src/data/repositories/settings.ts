import { demoFor, type CallOptions, type StorageRuntime } from '../runtime';

export interface SettingRow {
  key: string;
  value: unknown;
}

export function createSettingsRepository(runtime: StorageRuntime, fixedIsDemo?: boolean) {
  const isDemo = (options?: CallOptions) => fixedIsDemo ?? demoFor(runtime, options);
  return {
    get: <T = unknown>(key: string, options?: CallOptions) =>
      runtime.callInvoke<T | null>('get_setting', { key, isDemo: isDemo(options) }),
    set: (key: string, value: unknown, options?: CallOptions) =>
      runtime.callInvoke<void>('set_setting', { key, value, isDemo: isDemo(options) }),
    remove: (key: string, options?: CallOptions) =>
      runtime.callInvoke<void>('delete_setting', { key, isDemo: isDemo(options) }),
    /** The keys of the rows under `prefix`. */
    list: async (prefix: string, options?: CallOptions): Promise<string[]> => {
      const rows = await listSettingRows(runtime, prefix, isDemo(options));
      return rows.map((row) => row.key);
    },
  };
}

export type SettingsRepository = ReturnType<typeof createSettingsRepository>;

export async function listSettingRows(runtime: StorageRuntime, prefix: string, isDemo: boolean): Promise<SettingRow[]> {
  const reply = await runtime.callInvoke('list_settings', { prefix, isDemo });
  return Array.isArray(reply) ? (reply as SettingRow[]) : [];
}

/** Preferences that belong to the installation, never to demo mode. */
export function createRealAdapter(runtime: StorageRuntime) {
  return {
    ...createSettingsRepository(runtime, false),
    students: {
      list: ({ includeArchived = false }: { includeArchived?: boolean } = {}) =>
        runtime.callInvoke<unknown[]>('list_students', { includeArchived, isDemo: false }),
    },
  };
}

export type RealAdapter = ReturnType<typeof createRealAdapter>;
