// Where the caret of a dictation stands on the screen, so the indicator and
// its messages appear next to it.
import type { DictationPin, TextField } from './dictationTarget';

export interface CaretRect {
  left: number;
  top: number;
  height: number;
}

const MIRRORED = [
  'boxSizing',
  'width',
  'height',
  'overflowX',
  'overflowY',
  'borderTopWidth',
  'borderRightWidth',
  'borderBottomWidth',
  'borderLeftWidth',
  'borderStyle',
  'paddingTop',
  'paddingRight',
  'paddingBottom',
  'paddingLeft',
  'fontStyle',
  'fontVariant',
  'fontWeight',
  'fontStretch',
  'fontSize',
  'lineHeight',
  'fontFamily',
  'textAlign',
  'textTransform',
  'textIndent',
  'letterSpacing',
  'wordSpacing',
  'tabSize',
] as const;

function lineHeight(style: CSSStyleDeclaration): number {
  const line = parseFloat(style.lineHeight);
  if (Number.isFinite(line)) return line;
  const font = parseFloat(style.fontSize);
  return 1.2 * (Number.isFinite(font) ? font : 16);
}

function fieldCaret(field: TextField, position: number): CaretRect {
  const style = getComputedStyle(field);
  const mirror = document.createElement('div');
  for (const property of MIRRORED) mirror.style[property] = style[property];
  mirror.style.position = 'absolute';
  mirror.style.visibility = 'hidden';
  mirror.style.left = '-9999px';
  mirror.style.top = '0';
  mirror.style.whiteSpace = field instanceof HTMLTextAreaElement ? 'pre-wrap' : 'pre';
  mirror.style.overflowWrap = 'break-word';
  mirror.textContent = field.value.slice(0, position);
  const marker = document.createElement('span');
  marker.textContent = '\u200b';
  mirror.appendChild(marker);
  document.body.appendChild(mirror);
  const box = field.getBoundingClientRect();
  const left = box.left + marker.offsetLeft - field.scrollLeft;
  const top = box.top + marker.offsetTop - field.scrollTop;
  mirror.remove();
  return { left, top, height: lineHeight(style) };
}

/** The caret's rectangle, or null when the pin's element has left the page. */
export function caretRect(pin: DictationPin): CaretRect | null {
  if (!pin.element.isConnected) return null;
  if (pin.kind === 'field') return fieldCaret(pin.element, pin.start);
  const { editor } = pin;
  if (editor.isDestroyed) return null;
  const coords = editor.view.coordsAtPos(Math.min(pin.to, editor.state.doc.content.size));
  return { left: coords.left, top: coords.top, height: Math.max(1, coords.bottom - coords.top) };
}

/** With no caret known: the middle of the window, 64 px above its bottom. */
export const fallbackRect = (): CaretRect => ({ left: window.innerWidth / 2, top: window.innerHeight - 64, height: 0 });

export const INDICATOR_WIDTH = 26;
export const INDICATOR_HEIGHT = 22;
const GAP = 8;

/** Centred under the caret line, or above it when it would leave the window. */
export function indicatorPlace(rect: CaretRect, height = INDICATOR_HEIGHT, width = INDICATOR_WIDTH): { left: number; top: number } {
  const below = rect.top + rect.height + GAP;
  const top = below + height <= window.innerHeight ? below : Math.max(0, rect.top - GAP - height);
  const left = Math.min(Math.max(0, rect.left - width / 2), Math.max(0, window.innerWidth - width));
  return { left, top };
}
