// What the engine's state changes say to the practitioner. The native side
// names its transitions in its own words ("Crash: killed by signal 6
// (SIGABRT)", "Stopping sidecar"); the screens show what happened and what to
// do instead, and the engine's own detail goes to the log.

export const ENGINE_CRASHED =
  'Local AI stopped unexpectedly and is starting again. A draft that was being written has stopped; start it again once Local AI is back.';
export const ENGINE_COOLING_DOWN =
  'Local AI stopped several times within a minute, so Corvane has paused it. Press Restart to try again, or draft again in a minute.';
export const ENGINE_RESTART_FAILED =
  'Local AI stopped unexpectedly and couldn’t start again. Start it again from Settings › AI Assistant.';
export const ENGINE_STOPPED_FOR_REMOVAL = 'Local AI was stopped while model files were removed. Start it again from Settings › AI Assistant.';
export const ENGINE_NOT_RUNNING = 'The local AI engine isn’t running. Start it again from Settings › AI Assistant.';

/** Transitions whose message says nothing a practitioner needs: the state itself tells. */
const STATE_WORDS = new Set(['Starting sidecar', 'Stopping sidecar', 'Restarting sidecar', 'Switching runtime', 'Ready', 'Stopped', '']);

/** A sentence written for the practitioner: a capital first, a full stop last, no log prefix. */
const isSentence = (text: string) => /^[A-Z][^[\]{}]*[.!?]$/s.test(text) && !/^[A-Za-z-]+: /.test(text);

/**
 * The text shown for an engine state change, or '' when the state speaks for
 * itself. A start failure worded for the practitioner is kept after the
 * restart notice.
 */
export function engineStateText(message: string | null | undefined): string {
  const text = (message ?? '').trim();
  if (STATE_WORDS.has(text)) return '';
  if (text.startsWith('Crash: ')) return ENGINE_CRASHED;
  if (text.startsWith('Circuit breaker tripped: ')) return ENGINE_COOLING_DOWN;
  if (text.startsWith('Auto-restart failed: ')) {
    const reason = text.slice('Auto-restart failed: '.length).trim();
    return isSentence(reason) ? `Local AI stopped unexpectedly and couldn’t start again. ${reason}` : ENGINE_RESTART_FAILED;
  }
  if (text === 'Stopped to remove model files') return ENGINE_STOPPED_FOR_REMOVAL;
  if (isSentence(text)) return text;
  console.warn('[sidecar] engine message kept out of view:', text);
  return ENGINE_NOT_RUNNING;
}

/** The engine notice of a state: its message's text, else what the state itself means. */
export function engineNoticeText(state: string, message: string | null | undefined): string {
  const text = engineStateText(message);
  if (text) return text;
  if (state === 'cooldown') return ENGINE_COOLING_DOWN;
  if (state === 'crashed') return ENGINE_CRASHED;
  return '';
}
