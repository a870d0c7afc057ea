// The page-wide choice between the live and the demo database, and what every
// repository gets to reach the native side.
import { inDesktopShell, invokeOrFallback, setInMemoryBackendLoader, type CommandArgs } from '../ipc';

// Outside the shell (a plain browser, the tests) record commands go to the
// in-memory backend, loaded as its own chunk on the first such call.
setInMemoryBackendLoader(() => import('./inMemoryBackend'));

let demoFlag = false;

export function isDemoMode(): boolean {
  return demoFlag;
}

export function setDemoMode(value: unknown): void {
  demoFlag = Boolean(value);
}

declare global {
  interface Window {
    __corvaneDemoMode?: (value: unknown) => void;
  }
}

/** Prepares storage before the start-up sequence declares it ready. */
export async function initStorage(): Promise<void> {
  if (!inDesktopShell()) return;
  window.__corvaneDemoMode = setDemoMode;
}

export interface StorageRuntime {
  /** One command; `headers` go with the call to the native side (an in-memory backend has no use for them). */
  callInvoke: <T = unknown>(command: string, args?: CommandArgs, headers?: Record<string, string>) => Promise<T>;
  getIsDemo: () => boolean;
}

export const storageRuntime: StorageRuntime = {
  callInvoke: invokeOrFallback,
  getIsDemo: isDemoMode,
};

/** Options that repository methods accept as their last argument. */
export interface CallOptions {
  isDemo?: boolean;
  seed?: boolean;
}

export function demoFor(runtime: StorageRuntime, options?: CallOptions): boolean {
  return options?.isDemo ?? runtime.getIsDemo();
}

/**
 * Records made while demo mode is on are not kept, except by the demo data
 * set's seeding, which passes `seed`.
 */
export function skipDemoWrite(runtime: StorageRuntime, options?: CallOptions): boolean {
  return demoFor(runtime, options) && !options?.seed;
}

export function generateUUID(): string {
  const cryptoApi = globalThis.crypto;
  if (typeof cryptoApi?.randomUUID === 'function') return cryptoApi.randomUUID();
  const bytes = new Uint8Array(16);
  cryptoApi.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function nowIso(): string {
  return new Date().toISOString();
}

export type Row = Record<string, unknown>;

export function asList<T = Row>(reply: unknown): T[] {
  return Array.isArray(reply) ? (reply as T[]) : [];
}
