// Recording a new dictation key from what the user presses: a key with the
// modifiers held, or a modifier pressed and released on its own.
import { MODIFIER_CODES, type DictationKeySpec, type KeyEventLike } from './dictationKeys';

export interface ShortcutRecording {
  /** The modifier pressed first while nothing else was held. */
  modifier: string | null;
  /** Another key came with it, so its release proposes nothing. */
  spoiled: boolean;
}

export const START_RECORDING: ShortcutRecording = { modifier: null, spoiled: false };

export function recordShortcutKey(state: ShortcutRecording, event: KeyEventLike): { state: ShortcutRecording; proposal: DictationKeySpec | null } {
  const isModifier = MODIFIER_CODES.includes(event.code);
  if (event.type === 'keydown') {
    if (event.repeat) return { state, proposal: null };
    if (!isModifier) {
      if (!event.code) return { state, proposal: null };
      return {
        state: START_RECORDING,
        proposal: { kind: 'combo', code: event.code, ctrl: event.ctrlKey, alt: event.altKey, shift: event.shiftKey, meta: event.metaKey },
      };
    }
    if (state.modifier === null && !state.spoiled) return { state: { modifier: event.code, spoiled: false }, proposal: null };
    return { state: { ...state, spoiled: true }, proposal: null };
  }
  if (event.type === 'keyup' && isModifier) {
    const proposal: DictationKeySpec | null = state.modifier === event.code && !state.spoiled ? { kind: 'modifier', code: event.code } : null;
    const stillHeld = event.ctrlKey || event.altKey || event.shiftKey || event.metaKey;
    return { state: stillHeld && !proposal ? state : START_RECORDING, proposal };
  }
  return { state, proposal: null };
}
