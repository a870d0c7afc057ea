// The crash slot's stored copy: written, read and removed in the settings records.
import { settingsRecords } from '../../data/settingsRecords';
import type { SessionRecord } from '../../data/records/session';

export const saveCrashSlot = (content: Record<string, unknown>) => settingsRecords.crashSlot.saveSession(content as SessionRecord);
export const loadCrashSlot = () => settingsRecords.crashSlot.loadSession();
export const clearCrashSlot = () => settingsRecords.crashSlot.clearSession();
