// A desktop window driven by automation (the end-to-end tests) can reach the
// local-model service the AI features use. Such a driver can already send
// every command through the shell's interface, so this gives it nothing it
// could not do before.
import { classifyAiError } from './aiErrors';
import { createLLMService } from './llmService';
import { withServingRequest } from './servingBracket';

const localModel = { createLLMService, withServingRequest, classifyAiError };

declare global {
  interface Window {
    __corvaneLocalModel?: typeof localModel;
  }
}

window.__corvaneLocalModel = localModel;
