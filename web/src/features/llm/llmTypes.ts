// The shapes shared by the provider, the serving bracket and the service.
import type { GenerationProgress, ServingBinding } from './generationCommands';
import type { ChatMessage } from './promptFormat';

export interface Sampling {
  temperature: number;
  min_p: number;
  top_p: number;
  num_predict: number;
  num_ctx: number;
  repeat_penalty: number;
  repeat_last_n: number;
  stop_tokens?: string[];
}

/** Which adapter, artifact and serving contract really produced a text. */
export interface Provenance {
  adapterName: string | null;
  artifactVersion: number | null;
  servingContract: number;
}

export interface ChatOptions {
  task?: string;
  servingBinding?: ServingBinding;
  model?: string;
  options?: Partial<Sampling>;
  format?: unknown;
  signal?: AbortSignal;
  onProgress?: (progress: GenerationProgress) => void;
  onProvenance?: (provenance: Provenance | null) => void;
  /** Stream only: the repetition guard watches only what follows this text. */
  repetitionSplitAt?: string;
}

export type OnToken = (piece: string, visible: string) => void;

export interface ServiceStatus {
  enabled?: boolean;
  available?: boolean;
  provider?: string | null;
  model?: string;
  providerTier?: 'local' | null;
  contextSize?: number | null;
}

/** What a serving bracket needs of a service, and what its body is given. */
export interface ChatService {
  getStatus(): ServiceStatus;
  chat(messages: readonly ChatMessage[], options?: ChatOptions): Promise<string>;
  stream(messages: readonly ChatMessage[], onToken: OnToken, options?: ChatOptions): Promise<string>;
}
