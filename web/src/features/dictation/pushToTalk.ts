// Push-to-talk: a press held 300 ms or longer records until its release; a
// shorter one (a tap) records until the next clean press and release.
import { matchesDictationKey, type DictationKeySpec, type KeyEventLike } from './dictationKeys';

export const HOLD_THRESHOLD_MS = 300;

export type PushToTalkState =
  | { phase: 'idle' }
  | { phase: 'pressing'; downAt: number }
  | { phase: 'ignoringKeyUp' }
  | { phase: 'tapRecording' }
  | { phase: 'stopPressing'; joined: boolean };

export type PushToTalkEffect = 'start' | 'tapped' | 'stop' | 'cancel' | 'none';

export interface PushToTalkStep {
  state: PushToTalkState;
  effect: PushToTalkEffect;
  consume: boolean;
}

export const IDLE: PushToTalkState = { phase: 'idle' };

const step = (state: PushToTalkState, effect: PushToTalkEffect, consume: boolean): PushToTalkStep => ({ state, effect, consume });

export function pushToTalkStep(
  state: PushToTalkState,
  event: KeyEventLike & { isComposing?: boolean },
  spec: DictationKeySpec,
  now: number,
  canStart: boolean,
): PushToTalkStep {
  const down = event.type === 'keydown';
  const up = event.type === 'keyup';
  const theKey = event.code === spec.code;
  const matches = matchesDictationKey(event, spec);
  switch (state.phase) {
    case 'idle':
      if (down && !event.repeat && !event.isComposing && canStart && matches) return step({ phase: 'pressing', downAt: now }, 'start', true);
      break;
    case 'pressing':
      if (down) return theKey ? step(state, 'none', true) : step({ phase: 'ignoringKeyUp' }, 'cancel', false);
      if (up && theKey) return now - state.downAt < HOLD_THRESHOLD_MS ? step({ phase: 'tapRecording' }, 'tapped', true) : step(IDLE, 'stop', true);
      break;
    case 'ignoringKeyUp':
      if (up && theKey) return step(IDLE, 'none', true);
      break;
    case 'tapRecording':
      if (down && !event.repeat && matches) return step({ phase: 'stopPressing', joined: false }, 'none', true);
      break;
    case 'stopPressing':
      if (down) return theKey ? step(state, 'none', true) : step({ phase: 'stopPressing', joined: true }, 'none', false);
      if (up && theKey) return state.joined ? step({ phase: 'tapRecording' }, 'none', true) : step(IDLE, 'stop', true);
      break;
  }
  return step(state, 'none', false);
}

export function pushToTalkBlur(state: PushToTalkState): PushToTalkStep {
  if (state.phase === 'pressing' || state.phase === 'stopPressing') return step(IDLE, 'stop', false);
  if (state.phase === 'ignoringKeyUp') return step(IDLE, 'none', false);
  return step(state, 'none', false);
}
