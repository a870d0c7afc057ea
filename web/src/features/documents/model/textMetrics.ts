// How wide a text prints in the documents' face: the sum of its characters'
// advances (kerning only ever narrows it). A character outside the measured
// ones counts a whole em, more than any measured one.
import { ADVANCES, MEASURED_RANGES, type TextFace } from './tinosAdvances';

export type { TextFace };

let indexOf: Map<number, number> | null = null;

function advanceIndex(): Map<number, number> {
  if (indexOf) return indexOf;
  indexOf = new Map();
  let at = 0;
  for (const [first, last] of MEASURED_RANGES) for (let cp = first; cp <= last; cp++) indexOf.set(cp, at++);
  return indexOf;
}

/** The printed width of `text` at `size` points. */
export function textWidth(text: string, size: number, face: TextFace = 'regular'): number {
  const index = advanceIndex();
  const advances = ADVANCES[face];
  let thousandths = 0;
  for (const char of text) {
    const at = index.get(char.codePointAt(0) ?? 0);
    thousandths += at === undefined ? 1000 : advances[at];
  }
  return (thousandths * size) / 1000;
}

/** The width of the widest word of `text`: what a line break between words cannot make narrower. */
export function widestWord(text: string, size: number, face: TextFace = 'regular'): number {
  let widest = 0;
  for (const word of text.split(/\s+/)) if (word !== '') widest = Math.max(widest, textWidth(word, size, face));
  return widest;
}

/** The face of text with these flags. */
export const faceOf = (bold: boolean, italic: boolean): TextFace => (bold ? (italic ? 'boldItalic' : 'bold') : italic ? 'italic' : 'regular');
