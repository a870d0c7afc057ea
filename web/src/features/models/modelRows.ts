// What the models list shows, worked out from the model list alone: which
// entries are rows, their order, their size line and the adapters they miss.
import { type ModelListing } from '../../shared/modelCommands';

/** At least 1,024 MB as GB with one decimal, else whole megabytes. */
export function sizeText(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} GB` : `${Math.round(mb)} MB`;
}

/** Megabytes of adapters on this base that are not on disk yet. */
export function pendingAdapterMb(base: string, models: readonly ModelListing[]): number {
  return models
    .filter((m) => m.base_model === base && m.status !== 'available')
    .reduce((sum, m) => sum + (m.adapter_size_mb ?? 0), 0);
}

/** The plain base models: available, active or downloading ones first, each group in list order. */
export function modelRows(models: readonly ModelListing[], activeModel: string, downloading: string | null): ModelListing[] {
  const bases = models.filter((m) => m.base_model === undefined);
  const first = (m: ModelListing) => m.status === 'available' || m.name === activeModel || m.name === downloading;
  return [...bases.filter(first), ...bases.filter((m) => !first(m))];
}

/** Megabytes of every adapter on this base, fetched or not. */
function adapterMb(base: string, models: readonly ModelListing[]): number {
  return models.filter((m) => m.base_model === base).reduce((sum, m) => sum + (m.adapter_size_mb ?? 0), 0);
}

/**
 * The row's size: the model with the adapters built on it, the same before
 * and after they are on disk; while an installed model still misses
 * adapters, what the update adds.
 */
export function rowSizeText(model: ModelListing, models: readonly ModelListing[]): string {
  const pending = pendingAdapterMb(model.name, models);
  if (model.status === 'available' && pending > 0) return `${sizeText(pending)} update`;
  return sizeText(model.size_mb + adapterMb(model.name, models));
}

// The two proxy failure texts; the host of the security page is a build
// setting of the native side, so only the fixed parts are compared.
const PROXY_TEXTS = [
  /^Your network's proxy blocked Corvane\. Ask your IT team to allow the hosts listed at \S+\.$/,
  /^Your network's proxy asks for a sign-in, which Corvane can't do yet\. Ask your IT team to let Corvane's hosts through without one\. They're listed at \S+\.$/,
];

export const isProxyFailureText = (text: string) => PROXY_TEXTS.some((pattern) => pattern.test(text));

/** The progress a download starts at: the bytes already on disk of its size. */
export function initialPercent(resuming: boolean, bytesCompleted: number, totalBytes: number): number {
  return resuming && bytesCompleted > 0 && totalBytes > 0 ? Math.round((bytesCompleted / totalBytes) * 100) : 0;
}
