// The local-model services an interview job runs on: the extraction model
// with its catalogue identity, and the writer on the model of the AI settings.
import { createLLMService, DEFAULT_MODEL, loadLLMSettings } from '../../llm';
import { listModels } from '../../../shared/modelCommands';
import { EXTRACTION_CONTEXT, EXTRACTION_PRESET, type ExtractionIdentity } from '../analysis/analysisState';
import type { ExtractionCall } from '../analysis/extractChunks';
import { WRITER_SETTINGS } from '../drafting/draftInterview';
import { loadInterviewExemplars } from '../drafting/exemplars';
import type { PipelineServices } from './interviewPipeline';
import { MESSAGES } from './pipelineMessages';

export const EXTRACTION_MODEL = DEFAULT_MODEL;

export async function extractionIdentity(model = EXTRACTION_MODEL): Promise<ExtractionIdentity> {
  const entry = (await listModels()).find((m) => m.name === model);
  if (!entry?.runtime || !entry.template || !entry.think_suppression || !entry.sampling) throw new Error(MESSAGES.metadataMissing);
  return { modelId: model, runtime: entry.runtime, template: entry.template, thinkSuppression: entry.think_suppression, sampling: entry.sampling };
}

export async function extractionModelInstalled(): Promise<boolean> {
  return (await listModels()).some((m) => m.name === EXTRACTION_MODEL && m.status === 'available');
}

export async function desktopPipelineServices(): Promise<PipelineServices> {
  const settings = await loadLLMSettings();
  const identity = await extractionIdentity();
  const extraction = createLLMService({ enabled: true, provider: 'llamacpp', model: EXTRACTION_MODEL });
  const prose = createLLMService(settings);
  const extractWith =
    (task: string): ExtractionCall =>
    (messages, schema, signal) =>
      extraction.chat(messages, { task, format: schema, signal, options: { ...EXTRACTION_PRESET, num_ctx: EXTRACTION_CONTEXT } });
  return {
    identity,
    extract: extractWith('interview_extraction'),
    draft: {
      writeProse: (messages, onChunk, signal) => prose.stream(messages, (_piece, visible) => onChunk(visible), { task: 'interview_prose', signal, options: WRITER_SETTINGS }),
      extract: extractWith('interview_prose_check'),
      // Exemplar write-ups are optional: an unreadable one is none.
      loadExemplars: () => loadInterviewExemplars().catch(() => null),
    },
  };
}
