// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { describeDictationKey, matchesDictationKey, validateDictationKey, type DictationKeySpec, type DictationPlatform } from './dictationKeys';
import { pushToTalkBlur, pushToTalkStep, type PushToTalkState } from './pushToTalk';

const combo = (code: string, mods: Partial<Record<'ctrl' | 'alt' | 'shift' | 'meta', boolean>> = {}): DictationKeySpec => ({
  kind: 'combo',
  code,
  ctrl: !!mods.ctrl,
  alt: !!mods.alt,
  shift: !!mods.shift,
  meta: !!mods.meta,
});
const modifier = (code: string): DictationKeySpec => ({ kind: 'modifier', code });

describe('key names', () => {
  test.each<[DictationKeySpec, DictationPlatform, string]>([
    [modifier('ControlRight'), 'windows', 'Right Ctrl'],
    [modifier('AltRight'), 'macos', 'Right Option'],
    [modifier('MetaLeft'), 'windows', 'Left Windows'],
    [modifier('MetaLeft'), 'macos', 'Left Command'],
    [combo('KeyD', { ctrl: true, shift: true }), 'windows', 'Ctrl + Shift + D'],
    [combo('Digit7', { ctrl: true, alt: true, shift: true, meta: true }), 'macos', '⌃⌥⇧⌘7'],
    [combo('F5'), 'windows', 'F5'],
  ])('%j on %s reads %s', (spec, platform, name) => expect(describeDictationKey(spec, platform)).toBe(name));
});

describe('which keys may become the dictation key', () => {
  test.each<[string, DictationKeySpec, DictationPlatform, ReturnType<typeof validateDictationKey>]>([
    ['a lone modifier', modifier('ControlRight'), 'windows', { accepted: true }],
    ['a lone Alt on other platforms', modifier('AltLeft'), 'windows', { accepted: true, warning: 'windows_lone_alt' }],
    ['a lone Option on macOS', modifier('AltRight'), 'macos', { accepted: true }],
    ['Command C', combo('KeyC', { meta: true }), 'macos', { accepted: false, reason: 'app_shortcut' }],
    ['Ctrl C on macOS (mod stands for either)', combo('KeyC', { ctrl: true }), 'macos', { accepted: false, reason: 'app_shortcut' }],
    ['Ctrl C elsewhere', combo('KeyC', { ctrl: true }), 'windows', { accepted: false, reason: 'app_shortcut' }],
    ['Ctrl Shift 7', combo('Digit7', { ctrl: true, shift: true }), 'windows', { accepted: false, reason: 'app_shortcut' }],
    ['Ctrl Shift D', combo('KeyD', { ctrl: true, shift: true }), 'windows', { accepted: false, reason: 'app_shortcut' }],
    ['Alt arrow', combo('ArrowLeft', { alt: true }), 'windows', { accepted: false, reason: 'app_shortcut' }],
    ['F10 elsewhere', combo('F10'), 'windows', { accepted: false, reason: 'app_shortcut' }],
    ['F10 on macOS', combo('F10'), 'macos', { accepted: true }],
    ['Ctrl Q elsewhere', combo('KeyQ', { ctrl: true }), 'windows', { accepted: false, reason: 'app_shortcut' }],
    ['Command Q on macOS', combo('KeyQ', { meta: true }), 'macos', { accepted: false, reason: 'app_shortcut' }],
    ['Shift A', combo('KeyA', { shift: true }), 'windows', { accepted: false, reason: 'bare_key' }],
    ['a bare letter', combo('KeyG'), 'macos', { accepted: false, reason: 'bare_key' }],
    ['F5 alone', combo('F5'), 'windows', { accepted: true }],
    ['Ctrl Enter', combo('Enter', { ctrl: true }), 'windows', { accepted: false, reason: 'reserved_key' }],
    ['Alt Tab', combo('Tab', { alt: true }), 'windows', { accepted: false, reason: 'reserved_key' }],
    ['Alt Space elsewhere', combo('Space', { alt: true }), 'windows', { accepted: true, warning: 'os_shortcut' }],
    ['Command Space on macOS', combo('Space', { meta: true }), 'macos', { accepted: true, warning: 'os_shortcut' }],
    ['Ctrl Space on macOS', combo('Space', { ctrl: true }), 'macos', { accepted: true, warning: 'os_shortcut' }],
    ['Ctrl Space elsewhere', combo('Space', { ctrl: true }), 'windows', { accepted: true }],
    ['Ctrl Alt G', combo('KeyG', { ctrl: true, alt: true }), 'windows', { accepted: true }],
  ])('%s', (_name, spec, platform, verdict) => expect(validateDictationKey(spec, platform)).toEqual(verdict));
});

const key = (type: 'keydown' | 'keyup', code: string, extra: Partial<{ repeat: boolean; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean; isComposing: boolean }> = {}) => ({
  type,
  code,
  repeat: false,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  ...extra,
});

describe('a modifier spec matches only its own key on its own', () => {
  test.each([
    [key('keydown', 'ControlRight', { ctrlKey: true }), true],
    [key('keydown', 'ControlRight', { ctrlKey: true, shiftKey: true }), false],
    [key('keydown', 'ControlLeft', { ctrlKey: true }), false],
  ])('%j', (event, matches) => expect(matchesDictationKey(event, modifier('ControlRight'))).toBe(matches));
});

describe('the push-to-talk machine', () => {
  const spec = modifier('ControlRight');
  const press = key('keydown', 'ControlRight', { ctrlKey: true });
  const release = key('keyup', 'ControlRight');
  type Row = [string, PushToTalkState, ReturnType<typeof key>, number, boolean, ReturnType<typeof pushToTalkStep>];
  test.each<Row>([
    ['idle: a clean press starts', { phase: 'idle' }, press, 10, true, { state: { phase: 'pressing', downAt: 10 }, effect: 'start', consume: true }],
    ['idle: no target, nothing', { phase: 'idle' }, press, 10, false, { state: { phase: 'idle' }, effect: 'none', consume: false }],
    ['idle: an auto-repeat starts nothing', { phase: 'idle' }, { ...press, repeat: true }, 10, true, { state: { phase: 'idle' }, effect: 'none', consume: false }],
    ['idle: not during a composition', { phase: 'idle' }, { ...press, isComposing: true }, 10, true, { state: { phase: 'idle' }, effect: 'none', consume: false }],
    ['idle: with another modifier held', { phase: 'idle' }, { ...press, shiftKey: true }, 10, true, { state: { phase: 'idle' }, effect: 'none', consume: false }],
    ['pressing: auto-repeat swallowed', { phase: 'pressing', downAt: 0 }, { ...press, repeat: true }, 100, true, { state: { phase: 'pressing', downAt: 0 }, effect: 'none', consume: true }],
    ['pressing: another key cancels and passes', { phase: 'pressing', downAt: 0 }, key('keydown', 'KeyA', { ctrlKey: true }), 100, true, { state: { phase: 'ignoringKeyUp' }, effect: 'cancel', consume: false }],
    ['pressing: release before 300 ms is a tap', { phase: 'pressing', downAt: 0 }, release, 299, true, { state: { phase: 'tapRecording' }, effect: 'tapped', consume: true }],
    ['pressing: release at 300 ms stops', { phase: 'pressing', downAt: 0 }, release, 300, true, { state: { phase: 'idle' }, effect: 'stop', consume: true }],
    ['ignoringKeyUp: the release is swallowed', { phase: 'ignoringKeyUp' }, release, 0, true, { state: { phase: 'idle' }, effect: 'none', consume: true }],
    ['ignoringKeyUp: other releases pass', { phase: 'ignoringKeyUp' }, key('keyup', 'KeyA'), 0, true, { state: { phase: 'ignoringKeyUp' }, effect: 'none', consume: false }],
    ['tapRecording: the key pressed again', { phase: 'tapRecording' }, press, 0, false, { state: { phase: 'stopPressing', joined: false }, effect: 'none', consume: true }],
    ['tapRecording: other keys pass', { phase: 'tapRecording' }, key('keydown', 'KeyA'), 0, false, { state: { phase: 'tapRecording' }, effect: 'none', consume: false }],
    ['stopPressing: auto-repeat swallowed', { phase: 'stopPressing', joined: false }, { ...press, repeat: true }, 0, false, { state: { phase: 'stopPressing', joined: false }, effect: 'none', consume: true }],
    ['stopPressing: another key joins and passes', { phase: 'stopPressing', joined: false }, key('keydown', 'KeyA', { ctrlKey: true }), 0, false, { state: { phase: 'stopPressing', joined: true }, effect: 'none', consume: false }],
    ['stopPressing: joined release goes on recording', { phase: 'stopPressing', joined: true }, release, 0, false, { state: { phase: 'tapRecording' }, effect: 'none', consume: true }],
    ['stopPressing: clean release stops', { phase: 'stopPressing', joined: false }, release, 0, false, { state: { phase: 'idle' }, effect: 'stop', consume: true }],
  ])('%s', (_name, state, event, now, canStart, expected) => expect(pushToTalkStep(state, event, spec, now, canStart)).toEqual(expected));

  test.each<[PushToTalkState, ReturnType<typeof pushToTalkBlur>]>([
    [{ phase: 'pressing', downAt: 0 }, { state: { phase: 'idle' }, effect: 'stop', consume: false }],
    [{ phase: 'stopPressing', joined: true }, { state: { phase: 'idle' }, effect: 'stop', consume: false }],
    [{ phase: 'ignoringKeyUp' }, { state: { phase: 'idle' }, effect: 'none', consume: false }],
    [{ phase: 'tapRecording' }, { state: { phase: 'tapRecording' }, effect: 'none', consume: false }],
  ])('blur in %j', (state, expected) => expect(pushToTalkBlur(state)).toEqual(expected));
});
