// The live session's channel to the phone: open, state updates and close go
// through one promise chain, so they reach the desktop side in the order the
// recording screen made them, and one refused call never holds up the next.
// Nothing is sent outside the desktop application or before a phone was ever
// set up on this computer.
import { inDesktopShell, invokeValidated } from '../../ipc';
import { isCompanionConfigured } from './companionConfigured';
import type { VoiceClipStatus } from './companionSchemas';

let chain: Promise<unknown> = Promise.resolve();

/** Runs `call` after every earlier call of the channel has settled; the answer is the call's own. */
function enqueue(call: () => Promise<unknown>): Promise<void> {
  const run = chain.then(call, call);
  chain = run.catch(() => {});
  return run.then(() => undefined);
}

const channelOpen = () => inDesktopShell() && isCompanionConfigured();

/** A copy taken now, in the form it travels in: what the caller changes later is not what was sent. */
const snapshot = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

/** Opens the live session on the desktop side and sends the phone its manifest. */
export function openCompanionSession(manifest: Record<string, unknown>): Promise<void> {
  if (!channelOpen()) return Promise.resolve();
  const copy = snapshot(manifest);
  return enqueue(() => invokeValidated('companion_open_session', { manifest: copy }));
}

/** Sends the phone the live state. */
export function updateCompanionState(body: Record<string, unknown>): Promise<void> {
  if (!channelOpen()) return Promise.resolve();
  const copy = snapshot(body);
  return enqueue(() => invokeValidated('companion_update_state', { body: copy }));
}

/** Tells the phone how one of its voice clips fares. */
export function updateCompanionVoiceStatus(clipId: number, status: VoiceClipStatus): Promise<void> {
  return updateCompanionState({ state: 'voice_status', clip_id: String(clipId), status });
}

/**
 * Ends the live session and tells the phone. `shouldClose`, when given, is
 * asked again right before the call, after everything queued before it: false
 * skips the call (a screen mounted again in the meantime keeps its session).
 */
export function closeCompanionSession(options: { shouldClose?: () => boolean } = {}): Promise<void> {
  if (!channelOpen()) return Promise.resolve();
  return enqueue(async () => {
    if (options.shouldClose && !options.shouldClose()) return;
    await invokeValidated('companion_close_session', {});
  });
}
