// A model was downloaded or deleted: what this page knows of the models is
// dropped, and every screen that lists them reads the list again.
import { clearModelMetadata } from '../llm';

export const MODELS_CHANGED_EVENT = 'cv:models-changed';

export function modelsChanged(): void {
  clearModelMetadata();
  window.dispatchEvent(new Event(MODELS_CHANGED_EVENT));
}
