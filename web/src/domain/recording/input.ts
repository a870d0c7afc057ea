// One interpretation of recording input. Keys, on-screen buttons and phone taps
// all become session commands and pass through `dispatchSessionCommand`, so a
// tap on the phone and a key on the laptop can never mean different things.

export type CommandSource = 'keyboard' | 'companion';

export interface SessionCommand {
  v: number;
  cmd: string;
  target?: unknown;
  value?: unknown;
  interval?: unknown;
  subject?: unknown;
  ts_ms?: unknown;
  source?: unknown;
  _source?: unknown;
  [extra: string]: unknown;
}

/** What a "mark" handler receives. */
export interface MarkInput {
  bIdx: number;
  target: number;
  source: CommandSource;
  interval?: unknown;
  subject?: 'peer';
  ts_ms?: number;
  value?: unknown;
}

export type CommandHandlers = {
  mark?: (input: MarkInput) => void;
} & { [cmd: string]: ((input: never) => void) | undefined };

export interface DispatchOptions {
  finished: boolean;
  warn?: (message: string, detail: unknown) => void;
  /** Raised when a handler throws, for the usage log. */
  onHandlerError?: (cmd: string, error: unknown) => void;
}

export const PHONE_PROTOCOL_VERSION = 2;

const defaultWarn = (message: string, detail: unknown) => console.warn(message, detail);

/** Applies one command; answers whether a handler took it. */
export function dispatchSessionCommand(raw: unknown, handlers: CommandHandlers, options: DispatchOptions): boolean {
  const warn = options.warn ?? defaultWarn;
  if (options.finished) return false;
  if (!raw || typeof raw !== 'object' || Array.isArray(raw) || typeof (raw as SessionCommand).cmd !== 'string') {
    warn('[useSessionInput] ignored malformed command:', raw);
    return false;
  }
  const command = raw as SessionCommand;
  const handler = handlers[command.cmd] as ((input: unknown) => void) | undefined;
  if (typeof handler !== 'function') return false;
  const source: CommandSource = command._source === 'companion' ? 'companion' : 'keyboard';
  let input: unknown;
  if (command.cmd === 'mark') {
    const target = command.target;
    if (typeof target !== 'number' || !Number.isInteger(target) || target < 1) {
      warn('[useSessionInput] mark missing valid target:', raw);
      return false;
    }
    const mark: MarkInput = { bIdx: target - 1, target, source };
    if ('interval' in command) mark.interval = command.interval;
    if (command.subject === 'peer') mark.subject = 'peer';
    if (typeof command.ts_ms === 'number') mark.ts_ms = command.ts_ms;
    if ('value' in command) mark.value = command.value;
    input = mark;
  } else {
    input = { ...command, source };
  }
  try {
    handler(input);
    return true;
  } catch (error) {
    console.error(`[useSessionInput] handler for "${command.cmd}" threw:`, error);
    options.onHandlerError?.(command.cmd, error);
    return false;
  }
}

/** A "companion:cmd" payload as the phone sent it, or null when it is not one this version understands. */
export function acceptPhoneCommand(payload: unknown, warn = defaultWarn): SessionCommand | null {
  const p = payload as Record<string, unknown> | null;
  if (!p || typeof p !== 'object' || typeof p.cmd !== 'string' || p.v !== PHONE_PROTOCOL_VERSION) {
    warn('[companionBridge] dropped malformed or wrong-version event payload:', payload);
    return null;
  }
  return { ...(p as SessionCommand), _source: 'companion' };
}

/** The interval of a "companion:mts-answer-dropped" event, or null. */
export function acceptDroppedAnswer(payload: unknown, warn = defaultWarn): number | null {
  const interval = (payload as Record<string, unknown> | null)?.interval;
  if (typeof interval !== 'number' || !Number.isInteger(interval) || interval < 0) {
    warn('[companionBridge] dropped malformed mts-answer-dropped payload:', payload);
    return null;
  }
  return interval;
}

// --- keys -------------------------------------------------------------------

const RESERVED_KEYS = new Set(['e', ' ', '/', '0']);

/** One key per behaviour, in order; a behaviour may end up with none. */
export function assignBehaviorKeys(behaviors: readonly { key?: unknown }[]): (string | null)[] {
  const own = behaviors.map((b) => (typeof b.key === 'string' ? b.key.trim().toLowerCase() : ''));
  const ownSet = new Set(own.filter(Boolean));
  const taken = new Set<string>();
  return own.map((key, i) => {
    let chosen: string | null = null;
    if (key && !RESERVED_KEYS.has(key) && !taken.has(key)) chosen = key;
    else {
      const number = String(i + 1);
      const free = (d: string) => !taken.has(d) && !ownSet.has(d) && !RESERVED_KEYS.has(d);
      if (i + 1 <= 9 && free(number)) chosen = number;
      else {
        for (let d = 1; d <= 9 && chosen === null; d++) if (free(String(d))) chosen = String(d);
      }
    }
    if (chosen !== null) taken.add(chosen);
    return chosen;
  });
}

export type ShortcutAction = 'playPause' | 'addNote' | 'undo' | 'redo' | 'end' | 'zen' | 'shortcuts' | 'definitions';

export interface Shortcut {
  action: ShortcutAction;
  keys: string;
  description: string;
}

/** The frame's own keys; "mod" is Ctrl on this platform. */
export const FRAME_SHORTCUTS: readonly Shortcut[] = [
  { action: 'playPause', keys: 'Space', description: 'Start/pause' },
  { action: 'addNote', keys: 'N', description: 'Add note' },
  { action: 'undo', keys: 'Ctrl+Z', description: 'Undo last action' },
  { action: 'redo', keys: 'Ctrl+Shift+Z', description: 'Redo last undo' },
  { action: 'end', keys: 'Ctrl+E', description: 'End session' },
  { action: 'zen', keys: 'Ctrl+Shift+F', description: 'Toggle Zen mode' },
  { action: 'shortcuts', keys: 'Ctrl+/', description: 'Show shortcuts' },
  { action: 'definitions', keys: '?', description: 'Show definitions' },
];

export interface KeyPress {
  key: string;
  ctrlKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
  /** The focus is in a text field. */
  inTextField?: boolean;
}

/** A keyboard event as `interpretKey` reads it. */
export const keyPressOf = (
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>,
  inTextField: boolean,
): KeyPress => ({ key: event.key, ctrlKey: event.ctrlKey, shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey, inTextField });

export type KeyMeaning =
  | { kind: 'command'; command: SessionCommand; description: string }
  | { kind: 'frame'; action: ShortcutAction }
  | null;

export interface KeyContext {
  /** Behaviour keys from `assignBehaviorKeys`. */
  behaviorKeys: readonly (string | null)[];
  behaviorNames: readonly string[];
  /** FREQUENCY with a peer: Alt with a behaviour key marks the peer. */
  peerKeys?: boolean;
  running: boolean;
}

/** What a key press means on a recording screen; behaviour keys come first. */
export function interpretKey(press: KeyPress, ctx: KeyContext): KeyMeaning {
  const mod = !!press.ctrlKey;
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  if (mod) {
    if (key === 'z') {
      if (press.inTextField) return null; // the field's own undo and redo
      return { kind: 'frame', action: press.shiftKey ? 'redo' : 'undo' };
    }
    if (key === 'e' && !press.shiftKey) return { kind: 'frame', action: 'end' };
    if (key === 'f' && press.shiftKey) return { kind: 'frame', action: 'zen' };
    if (key === '/') return { kind: 'frame', action: 'shortcuts' };
    return null;
  }
  if (press.inTextField || press.metaKey) return null;
  const index = ctx.behaviorKeys.findIndex((k) => k !== null && k === key);
  if (index >= 0) {
    const name = ctx.behaviorNames[index] ?? '';
    if (press.altKey) {
      if (!ctx.peerKeys) return null;
      return { kind: 'command', command: { v: 1, cmd: 'mark', target: index + 1, subject: 'peer' }, description: `Score peer: ${name}` };
    }
    return { kind: 'command', command: { v: 1, cmd: 'mark', target: index + 1 }, description: `Score: ${name}` };
  }
  if (press.altKey) return null;
  if (key === ' ') return { kind: 'command', command: { v: 1, cmd: ctx.running ? 'pause' : 'resume' }, description: 'Start/pause' };
  if (key === 'n') return { kind: 'frame', action: 'addNote' };
  if (press.key === '?') return { kind: 'frame', action: 'definitions' };
  return null;
}
