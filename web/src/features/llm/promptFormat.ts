// Chat messages become the one prompt text the engine takes, written in the
// model's chat template. The thinking section of a model that thinks is
// suppressed here, in the prompt, so that the model answers at once.
import { templateFromModelName, type ThinkSuppression } from './modelMetadata';

export { templateFromModelName };

export interface ChatMessage {
  role: string;
  content: string;
}

export function formatPrompt(
  messages: readonly ChatMessage[],
  model: string,
  template: string,
  thinkSuppression?: ThinkSuppression,
): string {
  if (template === 'gemma4') return formatGemma4(messages);
  if (template === 'gemma') return formatGemma(messages);
  return formatChatml(messages, model, thinkSuppression);
}

/** Qwen 3.5 (and the MLX builds of Qwen 3) ignore "/no_think"; an empty think block stops them instead. */
function chatmlThinkSuppression(model: string): ThinkSuppression {
  if (model.startsWith('qwen3.5')) return 'empty_think_prefill';
  if (model.startsWith('qwen3') && model.slice('qwen3'.length).includes('-mlx')) return 'empty_think_prefill';
  return 'no_think_suffix';
}

export function formatChatml(
  messages: readonly ChatMessage[],
  model: string,
  thinkSuppression?: ThinkSuppression,
): string {
  const suppression = thinkSuppression ?? chatmlThinkSuppression(model);
  const last = messages.length - 1;
  const turns = messages.map((message, index) => {
    const content =
      suppression === 'no_think_suffix' && index === last && message.role === 'user'
        ? `${message.content} /no_think`
        : message.content;
    return `<|im_start|>${message.role}\n${content}<|im_end|>`;
  });
  const header =
    suppression === 'empty_think_prefill'
      ? '\n<|im_start|>assistant\n<think>\n\n</think>\n\n'
      : '\n<|im_start|>assistant\n';
  return turns.join('\n') + header;
}

const GEMMA_ROLES: Record<string, string> = { assistant: 'model', system: 'system', user: 'user' };
const gemmaRole = (role: string) => GEMMA_ROLES[role] ?? role;

export function formatGemma(messages: readonly ChatMessage[]): string {
  const turns = messages.map(
    (message) => `<start_of_turn>${gemmaRole(message.role)}\n${message.content}<end_of_turn>`,
  );
  return `${turns.join('\n')}\n<start_of_turn>model\n`;
}

export function formatGemma4(messages: readonly ChatMessage[]): string {
  let prompt = '';
  for (const message of messages) {
    const role = gemmaRole(message.role);
    const content = role === 'model' ? message.content : message.content.trim();
    if (role === 'system' && content === '') continue;
    prompt += `<|turn>${role}\n${content}<turn|>\n`;
  }
  return `${prompt}<|turn>model\n`;
}
