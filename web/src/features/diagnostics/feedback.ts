// Feedback: its kinds, the personal-information check, the submission and
// its delivery. Nothing is sent unless the build names a feedback service.
import { APP_VERSION } from '../../shared/telemetry/buildSettings';
import type { DiagnosticsBundle } from './diagnosticsBundle';

export type FeedbackKind = 'bug' | 'feature' | 'general';

export const FEEDBACK_KINDS: { value: FeedbackKind; label: string; placeholder: string }[] = [
  { value: 'bug', label: 'Bug Report', placeholder: 'Describe the bug... Please do not include student names or identifying information.' },
  {
    value: 'feature',
    label: 'Feature Request',
    placeholder: 'What would you like to see? Please do not include student names or identifying information.',
  },
  { value: 'general', label: 'General Feedback', placeholder: 'Tell us what you think... Please do not include student names or identifying information.' },
];

export const MAX_FEEDBACK_LENGTH = 5000;

const env = import.meta.env as Record<string, string | undefined>;
/** The feedback service (an HTTPS address); empty in the shipped build, so nothing is sent. */
export const FEEDBACK_URL = env.VITE_CORVANE_FEEDBACK_URL ?? '';

const EMAIL = /[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}/;
const PHONE = /\b\d{3}[-. ]?\d{3}[-. ]?\d{4}\b/;
// The keyword in any case; the word after it capitalised (so no case-insensitive flag).
const NAMED_CHILD = /(?<![\p{L}\p{N}])(?:[sS][tT][uU][dD][eE][nN][tT]|[cC][hH][iI][lL][dD]|[kK][iI][dD])(?::\s*|\s+)\p{Lu}/u;

/** True when the text looks like it names or reaches a person. */
export function mayContainPersonalInformation(text: string): boolean {
  return EMAIL.test(text) || PHONE.test(text) || NAMED_CHILD.test(text);
}

export interface FeedbackSubmission {
  type: FeedbackKind;
  text: string;
  screen: string;
  appVersion: string;
  platform: string;
  timestamp: string;
  email?: string;
  diagnostics?: DiagnosticsBundle;
}

function browserPlatform(): string {
  const nav = globalThis.navigator as (Navigator & { userAgentData?: { platform?: string } }) | undefined;
  return nav?.userAgentData?.platform || nav?.platform || 'unknown';
}

export function buildSubmission(input: {
  kind: FeedbackKind;
  text: string;
  email: string;
  screen: string | null | undefined;
  diagnostics: DiagnosticsBundle | null;
  now?: Date;
}): FeedbackSubmission {
  const submission: FeedbackSubmission = {
    type: input.kind,
    text: input.text.trim(),
    screen: input.screen || 'unknown',
    appVersion: APP_VERSION,
    platform: browserPlatform(),
    timestamp: (input.now ?? new Date()).toISOString(),
  };
  if (input.email.trim() !== '') submission.email = input.email.trim();
  if (input.diagnostics) submission.diagnostics = input.diagnostics;
  return submission;
}

export type SendResult = 'sent' | 'rate-limited' | 'failed' | 'not-configured';

/** The service's submission address, or null when there is no usable HTTPS service. */
export function submitAddress(base: string = FEEDBACK_URL): string | null {
  if (base.trim() === '') return null;
  try {
    const url = new URL(base.trim());
    if (url.protocol !== 'https:') return null;
    return `${url.origin}${url.pathname.replace(/\/+$/, '')}/submit`;
  } catch {
    return null;
  }
}

export async function sendFeedback(submission: FeedbackSubmission, base: string = FEEDBACK_URL, post: typeof fetch = fetch): Promise<SendResult> {
  const address = submitAddress(base);
  if (!address) return 'not-configured';
  try {
    const response = await post(address, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(submission),
    });
    if (response.ok) return 'sent';
    return response.status === 429 ? 'rate-limited' : 'failed';
  } catch {
    return 'failed';
  }
}
