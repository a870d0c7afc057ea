// Keeps the native menu bar in step with the page and answers its events.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeValidated, useShellEvent } from '../../ipc';
import { cacheKeys, useCacheInvalidation } from '../../data/dataCache';
import type { Row } from '../../data/runtime';
import { loadSessionSummaries, storage } from '../../data/storage';
import { LLM_SETTINGS_CHANGED, loadLLMSettings, saveLLMSettings, stopSidecar } from '../../features/llm/llmSettings';
import type { NavigationLevel } from '../../shared/navigation';
import { useNativeMenuHost } from '../../shared/nativeMenu';
import { useObservationActive } from '../../shared/observationActivity';
import { openHelpLink } from '../../shared/helpLinks';
import { useToast } from '../../shared/toasts';
import { useKeyboardShortcuts, type ShortcutEntry } from './keyboardShortcuts';
import { requestAppExit } from './exitCommands';

export interface RecentStudentEntry {
  id: string;
  name: string;
}

export interface RecentRecord {
  recentStudents: RecentStudentEntry[];
  lastSessionId: string | null;
}

export const EMPTY_RECENT: RecentRecord = { recentStudents: [], lastSessionId: null };
export const MAX_RECENT_STUDENTS = 8;

export interface MenuStateReport {
  navigationLocked: boolean;
  exportAvailable: boolean;
  hasLastSession: boolean;
  recentStudents: { id: string; name: string }[];
  aiEnabled: boolean;
}

/**
 * The report exactly as the native side accepts it, or an error that names
 * the member at fault. Checked by hand: the menu bridge is part of the first
 * paint, and a schema library there would weigh more than the whole check.
 */
export function checkMenuState(state: MenuStateReport): MenuStateReport {
  for (const flag of ['navigationLocked', 'exportAvailable', 'hasLastSession', 'aiEnabled'] as const) {
    if (typeof state[flag] !== 'boolean') throw new TypeError(`menu state: ${flag} must be true or false`);
  }
  const students = state.recentStudents;
  if (!Array.isArray(students) || students.length > MAX_RECENT_STUDENTS) {
    throw new TypeError(`menu state: recentStudents must be a list of at most ${MAX_RECENT_STUDENTS}`);
  }
  for (const student of students) {
    if (typeof student?.id !== 'string' || student.id === '' || typeof student.name !== 'string') {
      throw new TypeError('menu state: each recent student needs a non-empty id and a name');
    }
  }
  return {
    navigationLocked: state.navigationLocked,
    exportAvailable: state.exportAvailable,
    hasLastSession: state.hasLastSession,
    recentStudents: students.map(({ id, name }) => ({ id, name })),
    aiEnabled: state.aiEnabled,
  };
}

export function recentRecordsEqual(a: RecentRecord, b: RecentRecord): boolean {
  if (a.lastSessionId !== b.lastSessionId || a.recentStudents.length !== b.recentStudents.length) return false;
  return a.recentStudents.every((s, i) => s.id === b.recentStudents[i].id && s.name === b.recentStudents[i].name);
}

const nameOrder = new Intl.Collator(undefined, { sensitivity: 'base' });
const text = (value: unknown) => (value == null ? '' : String(value));
const byTextDescending = (a: string, b: string) => (a < b ? 1 : a > b ? -1 : 0);

/** The students with the newest sessions first, and the newest session. */
export function computeRecentRecord(students: readonly Row[], sessions: readonly Row[]): RecentRecord {
  const roster = new Map<string, Row>();
  for (const student of students) roster.set(text(student.id), student);
  const dated: { session: Row; time: number }[] = [];
  for (const session of sessions) {
    if (!roster.has(text(session.studentId))) continue;
    const time = new Date(session.date as string).getTime();
    if (Number.isNaN(time)) continue;
    dated.push({ session, time });
  }
  if (dated.length === 0) return EMPTY_RECENT;
  dated.sort(
    (a, b) =>
      b.time - a.time ||
      byTextDescending(text(a.session.createdAt), text(b.session.createdAt)) ||
      byTextDescending(text(a.session.id), text(b.session.id)),
  );
  const latest = new Map<string, number>();
  for (const { session, time } of dated) {
    const id = text(session.studentId);
    if (!latest.has(id)) latest.set(id, time);
  }
  const ordered = [...latest.entries()].sort(
    ([idA, timeA], [idB, timeB]) => timeB - timeA || nameOrder.compare(text(roster.get(idA)?.name), text(roster.get(idB)?.name)),
  );
  return {
    recentStudents: ordered.slice(0, MAX_RECENT_STUDENTS).map(([id]) => ({ id, name: text(roster.get(id)?.name) })),
    lastSessionId: text(dated[0].session.id),
  };
}

async function loadRecentRecord(): Promise<RecentRecord> {
  // Each student's newest session is all the record needs: the summaries the
  // roster reads too, instead of every session row of the caseload.
  const [students, summaries] = await Promise.all([storage.students.list(), loadSessionSummaries()]);
  const newest = Array.isArray(summaries)
    ? summaries.map((s) => ({ id: s.lastSessionId, studentId: s.studentId, date: s.lastDate, createdAt: s.lastCreatedAt }))
    : [];
  return computeRecentRecord(Array.isArray(students) ? (students as Row[]) : [], newest);
}

export interface SettingsRequestArgs {
  section: string | null;
  checkForUpdates: boolean;
}

export interface NativeMenuBridgeProps {
  level: NavigationLevel;
  goToPicker: () => void;
  selectStudent: (student: Row) => void;
  openSessionById: (sessionId: string, view?: string) => void | Promise<void>;
  openSettings: (request: SettingsRequestArgs) => void;
  openWhatsNew: () => void;
}

/** Sends each report only after the previous one has finished. */
export function createReportChain(send: (state: MenuStateReport) => Promise<unknown>) {
  let chain: Promise<void> = Promise.resolve();
  return (state: MenuStateReport) => {
    chain = chain.then(async () => {
      try {
        await send(checkMenuState(state));
      } catch (error) {
        console.error('[nativeMenu] set_menu_state failed:', error);
      }
    });
    return chain;
  };
}

const sendMenuState = (state: MenuStateReport) => invokeValidated('set_menu_state', { state });

export function NativeMenuBridge(props: NativeMenuBridgeProps) {
  const { exportAvailable, runExport, runGuarded } = useNativeMenuHost();
  const toast = useToast();
  const observationActive = useObservationActive();
  const navigationLocked = props.level === 'record' || observationActive;
  const [recent, setRecent] = useState<RecentRecord>(EMPTY_RECENT);
  const [aiEnabled, setAiEnabled] = useState(false);
  const [recentVersion, setRecentVersion] = useState(0);
  const [aiVersion, setAiVersion] = useState(0);
  const latest = useRef({ navigationLocked, props, runExport, runGuarded });
  latest.current = { navigationLocked, props, runExport, runGuarded };
  const report = useRef(createReportChain(sendMenuState));

  const reloadRecent = useCallback(() => setRecentVersion((v) => v + 1), []);
  useCacheInvalidation(cacheKeys.students, reloadRecent);
  useCacheInvalidation(cacheKeys.sessions, reloadRecent);
  useCacheInvalidation(cacheKeys.settings, () => setAiVersion((v) => v + 1));

  const recentLoad = useRef(0);
  useEffect(() => {
    const load = ++recentLoad.current;
    loadRecentRecord().then(
      (record) => {
        if (load !== recentLoad.current) return;
        setRecent((held) => (recentRecordsEqual(held, record) ? held : record));
      },
      (error) => console.error('[nativeMenu] roster load failed:', error),
    );
  }, [props.level, recentVersion]);

  const aiLoad = useRef(0);
  useEffect(() => {
    const load = ++aiLoad.current;
    loadLLMSettings().then(
      (settings) => {
        if (load === aiLoad.current) setAiEnabled(!!settings.enabled);
      },
      (error) => console.error('[nativeMenu] LLM settings load failed:', error),
    );
  }, [aiVersion]);
  useEffect(() => {
    const onChange = () => setAiVersion((v) => v + 1);
    window.addEventListener(LLM_SETTINGS_CHANGED, onChange);
    return () => window.removeEventListener(LLM_SETTINGS_CHANGED, onChange);
  }, []);

  useEffect(() => {
    void report.current({
      navigationLocked,
      exportAvailable,
      hasLastSession: recent.lastSessionId !== null,
      recentStudents: recent.recentStudents,
      aiEnabled,
    });
  }, [navigationLocked, exportAvailable, recent, aiEnabled]);

  const newSession = useCallback(() => {
    const now = latest.current;
    if (!now.navigationLocked) now.runGuarded(now.props.goToPicker);
  }, []);
  const preferences = useCallback(() => latest.current.props.openSettings({ section: null, checkForUpdates: false }), []);

  useShellEvent('menu://preferences', preferences);
  useShellEvent('menu://new-session', newSession);
  useShellEvent('menu://check-updates', () => latest.current.props.openSettings({ section: 'about', checkForUpdates: true }));
  useShellEvent('menu://about', () => latest.current.props.openSettings({ section: 'about', checkForUpdates: false }));
  useShellEvent('menu://whats-new', () => latest.current.props.openWhatsNew());
  useShellEvent('menu://zoom', (event) => {
    const detail = event.payload;
    if (detail === 'in' || detail === 'out' || detail === 'reset') {
      window.dispatchEvent(new CustomEvent('cv:app-zoom-request', { detail }));
    }
  });
  useShellEvent('menu://open-website', () => openHelpLink('website', toast));
  useShellEvent('menu://export-session', () => latest.current.runExport());
  useShellEvent('menu://toggle-local-ai', async () => {
    try {
      const settings = await loadLLMSettings();
      const enabled = !settings.enabled;
      await saveLLMSettings({ ...settings, enabled });
      if (!enabled) await stopSidecar();
    } catch (error) {
      console.error('[nativeMenu] toggle Local AI failed:', error);
    }
  });
  useShellEvent('menu://open-student', async (event) => {
    const id = event.payload;
    if (typeof id !== 'string' || latest.current.navigationLocked) return;
    try {
      const student = await storage.students.get(id);
      const now = latest.current;
      if (student && !now.navigationLocked) now.runGuarded(() => now.props.selectStudent(student as Row));
    } catch (error) {
      console.error('[nativeMenu] open recent student failed:', error);
    }
  });
  useShellEvent('menu://open-last-session', async () => {
    if (latest.current.navigationLocked) return;
    try {
      const { lastSessionId } = await loadRecentRecord();
      const now = latest.current;
      if (lastSessionId && !now.navigationLocked) now.runGuarded(() => void now.props.openSessionById(lastSessionId, 'results'));
    } catch (error) {
      console.error('[nativeMenu] open last session failed:', error);
    }
  });

  const windows = typeof document !== 'undefined' && document.documentElement.getAttribute('data-platform') === 'windows';
  const shortcuts: ShortcutEntry[] = [
    { key: 'n', code: 'KeyN', meta: true, handler: newSession, description: 'New session' },
    { key: ',', code: 'Comma', meta: true, handler: preferences, description: 'Settings' },
    { key: 'q', code: 'KeyQ', meta: true, handler: () => void requestAppExit().catch(() => {}), description: 'Exit' },
  ];
  useKeyboardShortcuts(shortcuts, windows);
  return null;
}
