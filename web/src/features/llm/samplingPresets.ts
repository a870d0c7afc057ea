// Sampling presets shared by the AI features, keyed by the provider's option
// names. A key a preset leaves out takes the serving request's sampling, or
// failing that the provider's defaults.
import type { Sampling } from './llmTypes';

export type SamplingPreset = Readonly<Partial<Sampling>>;

/** Stops a draft at a trailing note or a run of blank lines. */
export const DRAFT_STOP_STRINGS: readonly string[] = Object.freeze(['\nFinal note:', '\nNote:', '\n\n\n']);

const stops = () => [...DRAFT_STOP_STRINGS];

export const summaryPreset: SamplingPreset = Object.freeze({
  temperature: 0.45,
  top_p: 0.9,
  repeat_penalty: 1.05,
  repeat_last_n: 256,
  num_predict: 2000,
  stop_tokens: stops(),
});

export const extractionBasePreset: SamplingPreset = Object.freeze({
  temperature: 0.2,
  top_p: 0.85,
  repeat_penalty: 1.1,
  repeat_last_n: 256,
  num_predict: 500,
});

export const claimExtractionPreset: SamplingPreset = Object.freeze({ ...extractionBasePreset, num_predict: 1600 });

export const digestPreset: SamplingPreset = Object.freeze({
  temperature: 0.4,
  min_p: 0.07,
  top_p: 0.95,
  repeat_penalty: 1.08,
  repeat_last_n: 256,
  num_predict: 400,
});

export const writeUpPreset: SamplingPreset = Object.freeze({
  temperature: 0.3,
  top_p: 0.85,
  repeat_penalty: 1.1,
  repeat_last_n: 256,
  num_predict: 2000,
  stop_tokens: stops(),
});

export const hypothesisPreset: SamplingPreset = Object.freeze({ ...writeUpPreset, num_predict: 400 });

/** The JSON schema the claim-extraction generation is constrained to. */
export const claimsOutputSchema = Object.freeze({
  type: 'array',
  minItems: 1,
  items: {
    type: 'object',
    additionalProperties: false,
    required: ['claim', 'source', 'type', 'noteIndices', 'quote'],
    properties: {
      claim: { type: 'string' },
      source: { type: 'string' },
      type: { type: 'string', enum: ['event', 'context', 'temporal', 'quantitative'] },
      noteIndices: { type: 'array', items: { type: 'integer', minimum: 1 } },
      quote: { type: 'string' },
    },
  },
});
