// Sampling presets of the front end's writing tasks, in the provider's option
// names. A key a preset leaves out takes the serving request's value, failing
// that the provider's default.
import type { Sampling } from './llmTypes';

/** Where a writing model tends to run on into notes of its own. */
export const WRITING_STOP_STRINGS: readonly string[] = Object.freeze(['\nFinal note:', '\nNote:', '\n\n\n']);

export const summaryPreset: Readonly<Partial<Sampling>> = Object.freeze({
  temperature: 0.45,
  top_p: 0.9,
  repeat_penalty: 1.05,
  repeat_last_n: 256,
  num_predict: 2000,
  stop_tokens: [...WRITING_STOP_STRINGS],
});
