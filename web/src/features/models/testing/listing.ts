// A model list entry as the native side lists it, with the fields a test names.
import type { ModelListing } from '../../../shared/modelCommands';

export function listing(name: string, fields: Partial<ModelListing> = {}): ModelListing {
  return {
    name,
    display_name: name.toUpperCase(),
    size_mb: 3013,
    context_size: 16384,
    status: 'not_downloaded',
    description: 'A model.',
    stability: 'Stable',
    template: 'chatml',
    think_suppression: 'none',
    sampling: { temperature: 0.7, top_p: 0.8, repeat_penalty: 1.08, num_predict: 2000, num_ctx: 4096 },
    runtime: 'llama_cpp',
    user_selectable: !fields.base_model,
    ...fields,
  };
}
