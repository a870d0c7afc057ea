// Whether a draft can run now on a model: the native side resolves the model
// file and the prompt pack for a drafting task, as it does for every draft,
// and the request is released at once. The answer is the sentence that says
// what is missing, or null when nothing is.
import { classifyAiError } from './aiErrors';
import { beginServingRequest, endServingRequest } from './generationCommands';

export async function draftingBlocker(model: string): Promise<string | null> {
  try {
    const binding = await beginServingRequest('summary_narrative', model);
    if (binding) await endServingRequest(binding.id).catch(() => undefined);
    return null;
  } catch (failure) {
    return classifyAiError(failure).message;
  }
}
