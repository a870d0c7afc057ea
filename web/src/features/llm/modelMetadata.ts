// What a generation needs to know of a model beyond its name: its chat
// template, sampling defaults and how its thinking section is suppressed.
// Read from the model list once per model and kept for the page's life; the
// AI screens empty it after a download or a delete, when the list changed.
import { IpcSchemaValidationError } from '../../ipc';
import { listModels, type ModelListing } from '../../shared/modelCommands';

export type ThinkSuppression = 'none' | 'no_think_suffix' | 'empty_think_prefill';

export interface ModelMetadata {
  template: string;
  sampling: ModelListing['sampling'] | null;
  thinkSuppression?: ThinkSuppression;
}

const THINK_SUPPRESSIONS: readonly string[] = ['none', 'no_think_suffix', 'empty_think_prefill'];

const cache = new Map<string, ModelMetadata>();
let listStale = false;

/** The chat template a model's name points to when the list says nothing. */
export function templateFromModelName(name: string): string {
  if (/gemma-?4/i.test(name)) return 'gemma4';
  if (/gemma/i.test(name)) return 'gemma';
  return 'chatml';
}

export async function modelMetadata(model: string): Promise<ModelMetadata> {
  const known = cache.get(model);
  if (known) return known;
  const fallback: ModelMetadata = { template: templateFromModelName(model), sampling: null };
  let models: ModelListing[];
  try {
    models = await listModels();
  } catch (error) {
    if (error instanceof IpcSchemaValidationError) throw error;
    console.warn('[llamacpp] model metadata unavailable; using model-name fallback', error);
    return fallback;
  }
  listStale = false;
  const entry = models.find((m) => m.name === model);
  const found: ModelMetadata = {
    template: typeof entry?.template === 'string' ? entry.template : fallback.template,
    sampling: entry?.sampling ?? null,
    ...(entry && THINK_SUPPRESSIONS.includes(entry.think_suppression)
      ? { thinkSuppression: entry.think_suppression as ThinkSuppression }
      : {}),
  };
  cache.set(model, found);
  return found;
}

/** Forgets every model's metadata; the next lookup reads the model list again. */
export function clearModelMetadata(): void {
  cache.clear();
  listStale = true;
}

/** Whether the model list changed since the metadata was last read from it. */
export const isModelListStale = () => listStale;
