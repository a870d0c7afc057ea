// What the AI setup installs, worked out from the model list, and how far
// along that installation is.
import { type AiGenerationStatus, type ModelListing } from '../../shared/modelCommands';

export const DEFAULT_MODEL = 'qwen3.5:4b';

/** The built-in models' file names, as the catalogue expects them in the models folder. */
export const MODEL_FILES: Readonly<Record<string, string>> = {
  'qwen3.5:4b': 'Qwen_Qwen3.5-4B-Q4_K_M.gguf',
  'qwen3.5:9b': 'Qwen_Qwen3.5-9B-Q4_K_M.gguf',
};

/** Catalogue sizes are decimal megabytes. */
export const BYTES_PER_CATALOGUE_MB = 1_000_000;

export interface InstallTarget {
  /** The base model still to download, if any. */
  downloadName: string | null;
  /** The model the AI settings use once set up. */
  saveName: string;
  displayName: string | null;
  baseMb: number;
  adapterMb: number;
  usesAdapters: boolean;
  filesInstalled: boolean;
}

export function installTarget(models: readonly ModelListing[]): InstallTarget {
  const composites = models.filter((m) => m.base_model !== undefined && m.runtime === 'llama_cpp');
  if (composites.length === 0) {
    const entry = models.find((m) => m.name === DEFAULT_MODEL);
    const available = entry?.status === 'available';
    return {
      downloadName: available ? null : DEFAULT_MODEL,
      saveName: DEFAULT_MODEL,
      displayName: entry?.display_name ?? null,
      baseMb: available ? 0 : (entry?.size_mb ?? 0),
      adapterMb: 0,
      usesAdapters: false,
      filesInstalled: available,
    };
  }
  const baseOf = (composite: ModelListing) => models.find((m) => m.name === composite.base_model);
  const sizeOf = (composite: ModelListing) => baseOf(composite)?.size_mb ?? composite.size_mb;
  // The smallest base wins; on equal sizes the first in list order.
  const picked = composites.reduce((best, c) => (sizeOf(c) < sizeOf(best) ? c : best));
  const onBase = composites.filter((c) => c.base_model === picked.base_model);
  const installed = picked.base_installed === true;
  return {
    downloadName: installed ? null : (picked.base_model as string),
    saveName: picked.base_model as string,
    displayName: baseOf(picked)?.display_name ?? picked.display_name,
    baseMb: installed ? 0 : sizeOf(picked),
    adapterMb: onBase.filter((c) => c.status !== 'available').reduce((sum, c) => sum + (c.adapter_size_mb ?? 0), 0),
    usesAdapters: true,
    filesInstalled: onBase.every((c) => c.status === 'available'),
  };
}

/**
 * The percentage of the whole installation: the base download's own percent
 * weighted by its share, or, once the base is done, the adapter bytes the
 * native side reports against their planned total.
 */
export function combinedProgress(target: InstallTarget, percent: number | null, status: AiGenerationStatus | null): number | null {
  const totalMb = target.baseMb + target.adapterMb;
  if (percent !== null) {
    if (!target.usesAdapters || totalMb === 0) return percent;
    return Math.round((percent * target.baseMb) / totalMb);
  }
  if (status?.state === 'downloading' && totalMb > 0) {
    const baseBytes = target.baseMb * BYTES_PER_CATALOGUE_MB;
    const adapterBytes = status.total_bytes > 0 ? status.total_bytes : target.adapterMb * BYTES_PER_CATALOGUE_MB;
    const whole = baseBytes + adapterBytes;
    if (whole <= 0) return null;
    return Math.min(100, Math.round(((baseBytes + status.downloaded_bytes) / whole) * 100));
  }
  return null;
}
