// The write-up editor's AI actions on a selection: "Rewrite" asks the local
// model to improve the passage, "Tighten" to shorten it. The prompt is worded
// here from the policy pack's editor texts of the pack that serves the
// request; the answer is plain text for the review card, never markup.
import { type ChatMessage, createLLMService, type GenerationProgress, type LLMService, type LLMSettings, policyText, summaryPreset, withRequestPolicyText, withServingRequest } from '../llm';

export type RewriteKind = 'improve' | 'shorten';

/** The menu's actions, with the label each shows while it runs. */
export const EDITOR_ACTIONS = {
  rewrite: { label: 'Rewrite', running: 'Rewriting', kind: 'improve' },
  tighten: { label: 'Tighten', running: 'Tightening', kind: 'shorten' },
} as const satisfies Record<string, { label: string; running: string; kind: RewriteKind }>;

export type EditorAction = keyof typeof EDITOR_ACTIONS;

/** "rewrite" and "tighten" map to their kinds; any other name passes through, and only "shorten" shortens. */
export function rewriteKindOf(action: string): string {
  return action in EDITOR_ACTIONS ? EDITOR_ACTIONS[action as EditorAction].kind : action;
}

export const PRIOR_CONTEXT_LIMIT = 1500;

export function rewriteMessages(kind: string, selectionText: string, priorContext: string): ChatMessage[] {
  const lines: string[] = [];
  if (priorContext.trim() !== '') {
    lines.push(policyText('web.editor.prior_context_label'), priorContext.slice(-PRIOR_CONTEXT_LIMIT));
  }
  lines.push(
    policyText(kind === 'shorten' ? 'web.editor.shorten_instruction' : 'web.editor.improve_instruction'),
    policyText('web.editor.rewrite_guardrail'),
    '',
    selectionText,
  );
  return [
    { role: 'system', content: policyText('web.editor.rewrite_system') },
    { role: 'user', content: lines.join('\n') },
  ];
}

export interface RewriteRequest {
  action: string;
  selectionText: string;
  priorContext: string;
  signal?: AbortSignal;
  onProgress?: (progress: GenerationProgress) => void;
}

export interface EditorAi {
  rewriteSelection(request: RewriteRequest): Promise<string>;
}

export function createEditorAi(
  settings: Pick<LLMSettings, 'enabled' | 'provider' | 'model'>,
  _session: unknown,
  service: LLMService = createLLMService(settings),
): EditorAi {
  return {
    rewriteSelection: ({ action, selectionText, priorContext, signal, onProgress }) => {
      const kind = rewriteKindOf(action);
      const task = kind === 'shorten' ? 'editor_shorten' : 'editor_improve';
      return withServingRequest(
        service,
        task,
        ({ service: bound, servingRequest }) =>
          withRequestPolicyText(
            servingRequest,
            () => bound.chat(rewriteMessages(kind, selectionText, priorContext), { options: { ...summaryPreset }, signal, onProgress }),
            signal,
          ),
        signal,
      );
    },
  };
}
