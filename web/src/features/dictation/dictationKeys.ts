// The dictation key: its names as the user sees them, whether a key event is
// that key, and which keys may become it.
import type { DictationKey } from '../../data/preferences';

export type DictationKeySpec = DictationKey;
export type DictationPlatform = 'macos' | 'windows';

export function dictationPlatform(platform: string = globalThis.navigator?.platform ?? ''): DictationPlatform {
  return /Mac/i.test(platform) ? 'macos' : 'windows';
}

export const MODIFIER_CODES: readonly string[] = ['AltLeft', 'AltRight', 'ControlLeft', 'ControlRight', 'MetaLeft', 'MetaRight', 'ShiftLeft', 'ShiftRight'];

const MODIFIER_NAMES: Record<DictationPlatform, Record<string, string>> = {
  macos: {
    AltLeft: 'Left Option',
    AltRight: 'Right Option',
    ControlLeft: 'Left Control',
    ControlRight: 'Right Control',
    MetaLeft: 'Left Command',
    MetaRight: 'Right Command',
    ShiftLeft: 'Left Shift',
    ShiftRight: 'Right Shift',
  },
  windows: {
    AltLeft: 'Left Alt',
    AltRight: 'Right Alt',
    ControlLeft: 'Left Ctrl',
    ControlRight: 'Right Ctrl',
    MetaLeft: 'Left Windows',
    MetaRight: 'Right Windows',
    ShiftLeft: 'Left Shift',
    ShiftRight: 'Right Shift',
  },
};

const keyLabel = (code: string) => code.replace(/^Key/, '').replace(/^Digit/, '');

export function describeDictationKey(spec: DictationKeySpec, platform: DictationPlatform = dictationPlatform()): string {
  if (spec.kind === 'modifier') return MODIFIER_NAMES[platform][spec.code] ?? keyLabel(spec.code);
  if (platform === 'macos') {
    return `${spec.ctrl ? '⌃' : ''}${spec.alt ? '⌥' : ''}${spec.shift ? '⇧' : ''}${spec.meta ? '⌘' : ''}${keyLabel(spec.code)}`;
  }
  const parts = [spec.ctrl && 'Ctrl', spec.alt && 'Alt', spec.shift && 'Shift', spec.meta && 'Windows', keyLabel(spec.code)];
  return parts.filter(Boolean).join(' + ');
}

export interface KeyEventLike {
  type: string;
  code: string;
  key?: string;
  repeat?: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// The flag a modifier key sets on its own events.
const FLAG_OF: Record<string, 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'> = {
  AltLeft: 'altKey',
  AltRight: 'altKey',
  ControlLeft: 'ctrlKey',
  ControlRight: 'ctrlKey',
  MetaLeft: 'metaKey',
  MetaRight: 'metaKey',
  ShiftLeft: 'shiftKey',
  ShiftRight: 'shiftKey',
};
const FLAGS = ['ctrlKey', 'altKey', 'shiftKey', 'metaKey'] as const;

/** Whether the event is the configured key, with exactly its modifiers. */
export function matchesDictationKey(event: KeyEventLike, spec: DictationKeySpec): boolean {
  if (event.code !== spec.code) return false;
  if (spec.kind === 'modifier') {
    const own = FLAG_OF[spec.code];
    return FLAGS.every((flag) => flag === own || !event[flag]);
  }
  return event.ctrlKey === spec.ctrl && event.altKey === spec.alt && event.shiftKey === spec.shift && event.metaKey === spec.meta;
}

export type KeyRejection = 'bare_key' | 'reserved_key' | 'app_shortcut';
export type KeyWarning = 'os_shortcut' | 'windows_lone_alt';
export type KeyVerdict = { accepted: true; warning?: KeyWarning } | { accepted: false; reason: KeyRejection };

export const KEY_REJECTION_TEXT: Record<KeyRejection, string> = {
  bare_key: 'Use a modifier key, such as Ctrl or Shift, on its own or with another key.',
  reserved_key: 'That key is needed for typing or navigation. Choose another key or combination.',
  app_shortcut: 'Corvane already uses that shortcut. Choose another.',
};
export const KEY_WARNING_TEXT: Record<KeyWarning, string> = {
  os_shortcut: 'Your computer uses that shortcut, so it may not start dictation. Choose another for reliable access.',
  windows_lone_alt: 'Alt on its own may activate Windows menus. Right Ctrl is a more reliable choice.',
};

interface Shortcut {
  key: string;
  ctrl: boolean;
  meta: boolean;
  alt: boolean;
  shift: boolean;
  /** A "mod" entry on macOS, which also matches when Ctrl stands for Command. */
  mod?: boolean;
}

type Mods = { mod?: boolean; ctrl?: boolean; meta?: boolean; alt?: boolean; shift?: boolean };

function shortcuts(platform: DictationPlatform, mods: Mods, keys: readonly string[]): Shortcut[] {
  const macMod = platform === 'macos';
  return keys.map((key) => ({
    key,
    ctrl: !!mods.ctrl || (!!mods.mod && !macMod),
    meta: !!mods.meta || (!!mods.mod && macMod),
    alt: !!mods.alt,
    shift: !!mods.shift,
    mod: !!mods.mod,
  }));
}

const letters = (text: string) => [...text].map((c) => (/[0-9]/.test(c) ? `Digit${c}` : `Key${c}`));
const ARROWS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];

function appShortcuts(platform: DictationPlatform): Shortcut[] {
  const list = [
    ...shortcuts(platform, { mod: true }, [...letters('ZXCVABIUEFYKPN0'), 'Enter', 'Slash', 'Comma', 'Equal', 'Minus', 'Delete']),
    ...shortcuts(platform, { mod: true, shift: true }, [...letters('ZTOKCFNS78'), 'Equal']),
    ...shortcuts(platform, { mod: true, alt: true }, letters('230')),
    ...shortcuts(platform, { ctrl: true, shift: true }, ['KeyD']),
    ...shortcuts(platform, { alt: true }, ARROWS),
  ];
  if (platform === 'windows') {
    list.push(...shortcuts(platform, { alt: true }, letters('FEVH')), ...shortcuts(platform, {}, ['F10']), ...shortcuts(platform, { ctrl: true }, ['KeyQ']));
  } else {
    list.push(
      ...shortcuts(platform, { ctrl: true }, letters('AEDH')),
      ...shortcuts(platform, { alt: true }, ['KeyD']),
      ...shortcuts(platform, { meta: true }, letters('QWHM')),
      ...shortcuts(platform, { meta: true, alt: true }, ['KeyH']),
    );
  }
  return list;
}

function osShortcuts(platform: DictationPlatform): Shortcut[] {
  if (platform === 'windows') return shortcuts(platform, { alt: true }, ['Space']);
  return [
    ...shortcuts(platform, { mod: true }, ['Space']),
    ...shortcuts(platform, { mod: true, shift: true }, ['Space']),
    ...shortcuts(platform, { ctrl: true }, ['Space']),
    ...shortcuts(platform, { meta: true, ctrl: true }, ['KeyF']),
  ].map((entry) => ({ ...entry, mod: false }));
}

type Combo = Extract<DictationKeySpec, { kind: 'combo' }>;

function sameShortcut(spec: Combo, entry: Shortcut, platform: DictationPlatform): boolean {
  if (spec.code !== entry.key || spec.shift !== entry.shift || spec.alt !== entry.alt) return false;
  if (spec.ctrl === entry.ctrl && spec.meta === entry.meta) return true;
  // On a Mac a Command shortcut is also taken when Ctrl is pressed in its place.
  return platform === 'macos' && !!entry.mod && spec.ctrl !== spec.meta;
}

const RESERVED = new Set(['Escape', 'Tab', 'Enter', 'NumpadEnter', 'Backspace']);

export function validateDictationKey(spec: DictationKeySpec, platform: DictationPlatform): KeyVerdict {
  if (spec.kind === 'modifier') {
    return platform === 'windows' && spec.code.startsWith('Alt') ? { accepted: true, warning: 'windows_lone_alt' } : { accepted: true };
  }
  if (RESERVED.has(spec.code)) return { accepted: false, reason: 'reserved_key' };
  if (!spec.ctrl && !spec.alt && !spec.meta && !/^F\d{1,2}$/.test(spec.code)) return { accepted: false, reason: 'bare_key' };
  if (appShortcuts(platform).some((entry) => sameShortcut(spec, entry, platform))) return { accepted: false, reason: 'app_shortcut' };
  if (osShortcuts(platform).some((entry) => sameShortcut(spec, entry, platform))) return { accepted: true, warning: 'os_shortcut' };
  return { accepted: true };
}
