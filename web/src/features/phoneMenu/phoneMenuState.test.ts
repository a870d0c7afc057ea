// The phone menu's label and status dot for each state of the companion: the
// attention count wins over every link text, an unavailable voice connection
// of a connected phone is the attention colour, and the sleep warning is
// added to whatever the label says.
import { describe, expect, test } from 'vitest';
import type { VoiceTransport } from '../companion/companionSchemas';
import { menuShown, phoneDot, phoneMenuLabel, type PhoneMenuState } from './phoneMenuState';

const voice = (state: VoiceTransport['state']): VoiceTransport => ({ state, retrying: false, revision: 1, outage_id: state === 'unavailable' ? 1 : 0 });
const base: PhoneMenuState = {
  connected: false, setUp: true, reconnecting: false, transport: null, retryRunning: false, retryFailed: false,
  attentionCount: 0, voiceModelMissing: false, sleepNotPrevented: false,
};

describe('label and dot', () => {
  test.each<[string, Partial<PhoneMenuState>, string, ReturnType<typeof phoneDot>]>([
    ['not connected', {}, 'Phone not connected', 'neutral'],
    ['connected', { connected: true, transport: voice('ready') }, 'Phone connected', 'success'],
    ['reconnecting', { reconnecting: true }, 'Reconnecting to phone…', 'neutral'],
    ['voice unavailable', { connected: true, transport: voice('unavailable') }, 'Phone connected. Voice notes unavailable.', 'attention'],
    // An unavailable voice connection of a phone that is not connected says nothing of voice.
    ['voice unavailable, not connected', { transport: voice('unavailable') }, 'Phone not connected', 'neutral'],
    ['voice model missing', { connected: true, voiceModelMissing: true }, 'Phone connected · Voice notes need setup', 'success'],
    ['voice unavailable wins over the model', { connected: true, transport: voice('unavailable'), voiceModelMissing: true }, 'Phone connected. Voice notes unavailable.', 'attention'],
    ['sleep not prevented', { connected: true, sleepNotPrevented: true }, "Phone connected · Couldn't prevent computer sleep", 'attention'],
    ['model and sleep', { voiceModelMissing: true, sleepNotPrevented: true }, "Phone not connected · Voice notes need setup · Couldn't prevent computer sleep", 'attention'],
    ['one needs attention', { attentionCount: 1, connected: true, transport: voice('unavailable'), voiceModelMissing: true }, '1 observation needs attention', 'attention'],
    ['three need attention', { attentionCount: 3, connected: true }, '3 observations need attention', 'success'],
    ['attention and sleep', { attentionCount: 2, reconnecting: true, sleepNotPrevented: true }, "2 observations need attention · Couldn't prevent computer sleep", 'attention'],
  ])('%s', (_name, change, label, dot) => {
    const state = { ...base, ...change };
    expect(phoneMenuLabel(state)).toBe(label);
    expect(phoneDot(state)).toBe(dot);
  });
});

describe('whether the menu shows', () => {
  test.each([
    { setUp: false, attentionCount: 0, enabled: true, shown: false },
    { setUp: true, attentionCount: 0, enabled: true, shown: true },
    { setUp: false, attentionCount: 1, enabled: true, shown: true },
    { setUp: true, attentionCount: 1, enabled: false, shown: false },
  ])('set up $setUp, attention $attentionCount, enabled $enabled: $shown', ({ setUp, attentionCount, enabled, shown }) => {
    expect(menuShown({ setUp, attentionCount }, enabled)).toBe(shown);
  });
});
