// The diagnostics bundle a user may attach to feedback: the application's
// technical state, gathered on request and shown in full before it can be
// sent. It never carries student text: log lines keep only their header
// fields, the engine's standard-error lines (which can quote a prompt) are
// left out, and any roster name that still turns up is replaced by a code.
import { z } from 'zod';
import { invokeValidated } from '../../ipc';
import { storage } from '../../data/storage';
import { preferences } from '../../data/preferences';
import { sendToPhoneFailures, type SendToPhoneFailure } from './sendToPhoneFailures';

export interface SystemSection {
  appVersion: string;
  os: string;
  osVersion: string;
  arch: string;
}

export interface SidecarSection {
  state: string;
  pid: number | null;
  tokensPerSec: number | null;
  stderrTail: string[];
  selectedBackend: string | null;
  gpu: boolean | null;
  device: string | null;
}

export interface ModelEntry {
  name: string;
  displayName: string;
  status: string;
  sizeMb: number;
  runtime: string;
  baseInstalled: string | null;
}

export const RECORD_COUNT_NAMES = [
  'students',
  'sessions',
  'portraits',
  'interventions',
  'plannedObservations',
  'indirectAbcSessions',
  'groups',
  'rooms',
] as const;

export interface DbSection {
  schemaVersion: number;
  fileSizeBytes: number;
  recordCounts: Record<(typeof RECORD_COUNT_NAMES)[number], number>;
}

export interface SettingsSection {
  ai: { enabled: boolean; provider: string; model: string } | null;
  recording: Record<string, unknown> | null;
}

export interface DiagnosticsBundle {
  generatedAt: string;
  system: SystemSection | null;
  sidecar: SidecarSection | null;
  models: ModelEntry[] | null;
  db: DbSection | null;
  settings: SettingsSection;
  recentLogs: string | null;
  sendToPhoneFailures: SendToPhoneFailure[];
}

const count = z.number().int();
const systemSchema = z.object({ appVersion: z.string(), os: z.string(), osVersion: z.string(), arch: z.string() });
const sidecarSchema = z.object({
  state: z.string(),
  pid: z.number().int().nullable(),
  tokensPerSec: z.number().nullable(),
  stderrTail: z.array(z.string()),
  selectedBackend: z.string().nullable(),
  gpu: z.boolean().nullable(),
  device: z.string().nullable(),
});
const modelsSchema = z.array(
  z.object({
    name: z.string(),
    display_name: z.string(),
    status: z.string(),
    size_mb: z.number(),
    runtime: z.string(),
    base_installed: z.string().nullable().optional(),
  }),
);
const dbSchema = z.object({
  schemaVersion: count,
  fileSizeBytes: count.nonnegative(),
  recordCounts: z.object(Object.fromEntries(RECORD_COUNT_NAMES.map((name) => [name, count])) as Record<(typeof RECORD_COUNT_NAMES)[number], typeof count>),
});

/** Where each section comes from; the page's own by default, a test's own in tests. */
export interface DiagnosticsSources {
  systemInfo(): Promise<unknown>;
  sidecar(): Promise<unknown>;
  models(): Promise<unknown>;
  dbStats(): Promise<unknown>;
  recentLogs(): Promise<unknown>;
  aiSettings(): Promise<{ enabled?: unknown; provider?: unknown; model?: unknown }>;
  recordingSettings(): Promise<Record<string, unknown>>;
  sendToPhoneFailures(): SendToPhoneFailure[];
  /** Every name on the roster, live and demo, archived ones too. */
  studentNames(): Promise<string[]>;
  now(): Date;
}

async function rosterNames(isDemo: boolean): Promise<string[]> {
  const rows = await storage.students.list({ includeArchived: true, isDemo });
  return Array.isArray(rows) ? rows.map((row) => String((row as { name?: unknown }).name ?? '')) : [];
}

export const pageSources: DiagnosticsSources = {
  systemInfo: () => invokeValidated('get_system_info', {}),
  sidecar: () => invokeValidated('read_sidecar_diagnostics', {}),
  models: () => invokeValidated('list_models', {}),
  dbStats: () => invokeValidated('get_db_stats', {}),
  recentLogs: () => invokeValidated('read_recent_logs', {}),
  aiSettings: () => preferences.loadLLMSettings(),
  recordingSettings: () => preferences.loadSettings(),
  sendToPhoneFailures: () => sendToPhoneFailures(),
  studentNames: async () => {
    const lists = await Promise.allSettled([rosterNames(false), rosterNames(true)]);
    return lists.flatMap((list) => (list.status === 'fulfilled' ? list.value : []));
  },
  now: () => new Date(),
};

async function collect<T>(name: string, source: () => Promise<T | null>): Promise<T | null> {
  try {
    return await source();
  } catch (error) {
    console.warn(`[diagnostics] collector "${name}" failed; section omitted from bundle`, error);
    return null;
  }
}

// A log line as the native side hands it over: four bracketed header fields
// (date, time, target, level). Anything after them is message text and stays behind.
const LOG_HEADER = /^(?:\[[^\]\n]*\]){4}/;

/** Only the header fields of each log line; lines without them are dropped. */
export function logHeadersOnly(text: string): string {
  return text
    .split('\n')
    .map((line) => LOG_HEADER.exec(line)?.[0] ?? null)
    .filter((line): line is string => line !== null)
    .join('\n');
}

const RECORDING_KEYS = ['defaultMethod', 'signalStyle', 'keepScreenAwake', 'showElapsedTime', 'quickPhrasesIncludeStudentContext'] as const;

function nonNull<T>(value: T | null | undefined): value is T {
  return value !== null && value !== undefined;
}

/** Gathers every section at once; a section that fails is null. */
export async function gatherDiagnostics(sources: DiagnosticsSources = pageSources): Promise<DiagnosticsBundle> {
  const [system, sidecar, models, db, recentLogs, ai, recording, names] = await Promise.all([
    collect('system', async () => {
      const reply = systemSchema.safeParse(await sources.systemInfo());
      return reply.success ? reply.data : null;
    }),
    collect('sidecar', async () => {
      const reply = sidecarSchema.safeParse(await sources.sidecar());
      // The engine's own error lines can quote the text it was given: left out.
      return reply.success ? { ...reply.data, stderrTail: [] } : null;
    }),
    collect('models', async () => {
      const reply = modelsSchema.safeParse(await sources.models());
      if (!reply.success) return null;
      return reply.data.map(
        (model): ModelEntry => ({
          name: model.name,
          displayName: model.display_name,
          status: model.status,
          sizeMb: model.size_mb,
          runtime: model.runtime,
          baseInstalled: model.base_installed ?? null,
        }),
      );
    }),
    collect('db', async () => {
      const reply = dbSchema.safeParse(await sources.dbStats());
      if (!reply.success) return null;
      const { schemaVersion, fileSizeBytes, recordCounts } = reply.data;
      return { schemaVersion, fileSizeBytes, recordCounts };
    }),
    collect('recentLogs', async () => {
      const reply = await sources.recentLogs();
      return typeof reply === 'string' ? logHeadersOnly(reply) : null;
    }),
    collect('settings.ai', async () => {
      const stored = await sources.aiSettings();
      return { enabled: stored.enabled === true, provider: String(stored.provider ?? ''), model: String(stored.model ?? '') };
    }),
    collect('settings.recording', async () => {
      const stored = await sources.recordingSettings();
      const picked = Object.fromEntries(RECORDING_KEYS.filter((key) => nonNull(stored[key])).map((key) => [key, stored[key]]));
      return Object.keys(picked).length > 0 ? picked : null;
    }),
    sources.studentNames().catch(() => [] as string[]),
  ]);
  const bundle: DiagnosticsBundle = {
    generatedAt: sources.now().toISOString(),
    system,
    sidecar,
    models,
    db,
    settings: { ai, recording },
    recentLogs,
    sendToPhoneFailures: sources.sendToPhoneFailures().slice(-20),
  };
  return withoutNames(bundle, names);
}

/**
 * The bundle with every roster name, and every word of three or more letters
 * of one, replaced by "[student]" wherever it still appears as a word.
 */
export function withoutNames(bundle: DiagnosticsBundle, names: string[]): DiagnosticsBundle {
  const words = new Set<string>();
  for (const name of names) {
    const whole = name.trim();
    if (whole.length >= 3) words.add(whole);
    for (const word of whole.split(/[\s,.'-]+/)) if (word.length >= 3) words.add(word);
  }
  if (words.size === 0) return bundle;
  const alternatives = [...words]
    .sort((a, b) => b.length - a.length)
    .map((word) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'))
    .join('|');
  // Whole words only, so that a short name does not eat into technical words.
  const pattern = new RegExp(`(?<![\\p{L}\\p{N}])(?:${alternatives})(?![\\p{L}\\p{N}])`, 'giu');
  const scrub = (value: unknown): unknown => {
    if (typeof value === 'string') return value.replace(pattern, '[student]');
    if (Array.isArray(value)) return value.map(scrub);
    if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, scrub(inner)]));
    return value;
  };
  return scrub(bundle) as DiagnosticsBundle;
}

/** True when none of the four essential sources gave anything. */
export function nothingCollected(bundle: DiagnosticsBundle): boolean {
  return bundle.system === null && bundle.db === null && bundle.recentLogs === null && bundle.sendToPhoneFailures.length === 0;
}

/** "1000 B", "2 KB", "5.1 MB". */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

const shown = (value: unknown) => (value === null || value === undefined || value === '' ? '—' : String(value));

/** The bundle as the user reads it before sending. */
export function renderBundleText(bundle: DiagnosticsBundle): string {
  const lines = [`Corvane diagnostics — ${bundle.generatedAt}`];
  lines.push('', 'System');
  if (bundle.system) {
    const { appVersion, os, osVersion, arch } = bundle.system;
    lines.push(`  App version: ${appVersion}`, `  OS: ${os} ${osVersion} (${arch})`);
  } else lines.push('  (unavailable)');

  lines.push('', 'Local AI');
  const sidecar = bundle.sidecar;
  if (sidecar) {
    lines.push(
      `  State: ${shown(sidecar.state)}`,
      `  PID: ${shown(sidecar.pid)}`,
      `  Tokens/sec: ${sidecar.tokensPerSec === null ? '—' : sidecar.tokensPerSec.toFixed(1)}`,
      `  Backend: ${shown(sidecar.selectedBackend)}${sidecar.device ? ` (${sidecar.device})` : ''}`,
      `  GPU: ${sidecar.gpu === null ? '—' : sidecar.gpu ? 'yes' : 'no'}`,
    );
    if (sidecar.stderrTail.length > 0) lines.push('  Recent stderr:', ...sidecar.stderrTail.map((line) => `    ${line}`));
  } else lines.push('  (unavailable)');

  lines.push('', 'Models');
  if (bundle.models === null) lines.push('  (unavailable)');
  else if (bundle.models.length === 0) lines.push('  (none installed)');
  else for (const m of bundle.models) lines.push(`  ${m.name} (${m.displayName}) — ${m.status}, ${m.sizeMb} MB, ${m.runtime}`);

  lines.push('', 'Database');
  if (bundle.db) {
    const counts = RECORD_COUNT_NAMES.map((name) => `${name} ${bundle.db!.recordCounts[name]}`).join(', ');
    lines.push(`  Schema version: ${bundle.db.schemaVersion}`, `  File size: ${formatFileSize(bundle.db.fileSizeBytes)}`, `  Records: ${counts}`);
  } else lines.push('  (unavailable)');

  lines.push('', 'Settings');
  const ai = bundle.settings.ai;
  lines.push(ai ? `  AI: ${ai.enabled ? 'enabled' : 'disabled'}, provider ${ai.provider}, model ${ai.model === '' ? '—' : ai.model}` : '  AI: (unavailable)');
  if (bundle.settings.recording) {
    lines.push(`  Recording: ${Object.entries(bundle.settings.recording).map(([key, value]) => `${key} ${String(value)}`).join(', ')}`);
  }

  lines.push('', 'Recent logs');
  lines.push(bundle.recentLogs === null ? '  (unavailable)' : bundle.recentLogs.replace(/\s+$/, ''));

  lines.push('', 'Send to Phone failures (this app session)');
  if (bundle.sendToPhoneFailures.length === 0) lines.push('  (none recorded)');
  else for (const failure of bundle.sendToPhoneFailures) lines.push(`  ${failure.stage}: ${failure.code}`);
  return lines.join('\n');
}
