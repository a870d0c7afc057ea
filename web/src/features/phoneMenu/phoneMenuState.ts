// What the phone menu says about the companion: one label for the button's
// tooltip and accessible name, one colour for its status dot, and which
// sections the open menu shows. Pure, so that every combination is testable.
import type { VoiceTransport } from '../companion';

export const PHONE_TEXTS = {
  connected: 'Phone connected',
  notConnected: 'Phone not connected',
  reconnecting: 'Reconnecting to phone…',
  voiceUnavailableLabel: 'Phone connected. Voice notes unavailable.',
  voiceUnavailableMenu: 'Voice notes unavailable.',
  voiceModelMissing: ' · Voice notes need setup',
  sleepLabel: " · Couldn't prevent computer sleep",
  sleepMessage: "Corvane couldn't prevent computer sleep. Keep your computer awake while using Companion.",
  reconnect: 'Reconnect',
  reconnectBusy: 'Reconnecting…',
  retryVoice: 'Retry voice connection',
  retryVoiceBusy: 'Retrying voice connection…',
  retryFailed: "Couldn't retry the voice connection. Try again.",
} as const;

export interface PhoneMenuState {
  connected: boolean;
  setUp: boolean;
  reconnecting: boolean;
  transport: VoiceTransport | null;
  retryRunning: boolean;
  retryFailed: boolean;
  attentionCount: number;
  voiceModelMissing: boolean;
  sleepNotPrevented: boolean;
}

export const voiceUnavailable = (s: Pick<PhoneMenuState, 'connected' | 'transport'>) => s.connected && s.transport?.state === 'unavailable';
export const retryingVoice = (s: PhoneMenuState) => s.retryRunning || s.transport?.retrying === true;

/** The menu is there only when a phone was set up here, or a returned observation waits. */
export const menuShown = (s: Pick<PhoneMenuState, 'setUp' | 'attentionCount'>, enabled: boolean) => enabled && (s.setUp || s.attentionCount > 0);

export const attentionText = (n: number) => `${n} ${n === 1 ? 'observation needs attention' : 'observations need attention'}`;

export function phoneMenuLabel(s: PhoneMenuState): string {
  const base = s.attentionCount > 0 ? attentionText(s.attentionCount) : s.connected ? PHONE_TEXTS.connected : s.reconnecting ? PHONE_TEXTS.reconnecting : PHONE_TEXTS.notConnected;
  let label = base;
  if (s.attentionCount === 0) {
    if (voiceUnavailable(s)) label = PHONE_TEXTS.voiceUnavailableLabel;
    else if (s.voiceModelMissing) label = base + PHONE_TEXTS.voiceModelMissing;
  }
  return s.sleepNotPrevented ? label + PHONE_TEXTS.sleepLabel : label;
}

export type PhoneDot = 'attention' | 'success' | 'neutral';

export function phoneDot(s: PhoneMenuState): PhoneDot {
  if (voiceUnavailable(s) || s.sleepNotPrevented) return 'attention';
  return s.connected ? 'success' : 'neutral';
}

/** The reconnect button: offered when no phone is connected on a computer that has one set up. */
export const reconnectOffered = (s: PhoneMenuState) => !s.connected && s.setUp;
export const canReconnect = (s: PhoneMenuState) => !s.connected && !s.reconnecting;
export const canRetryVoice = (s: PhoneMenuState) => voiceUnavailable(s) && !retryingVoice(s);
