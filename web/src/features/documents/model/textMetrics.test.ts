// @vitest-environment node
/// <reference types="node" />
// The advances the column widths are measured with are the font's own: each
// one against the hmtx of the Tinos files the bundle carries, opened with the
// same font reader the PDF renderer uses.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { ADVANCES, MEASURED_RANGES, type TextFace } from './tinosAdvances';
import { textWidth, widestWord } from './textMetrics';

const require = createRequire(import.meta.url);
const fontkit = require('fontkit') as { openSync(path: string): { unitsPerEm: number; hasGlyphForCodePoint(cp: number): boolean; glyphForCodePoint(cp: number): { advanceWidth: number } } };
const FONT_DIR = process.env.CORVANE_DOCUMENT_FONT_DIR || '/usr/share/fonts/truetype/croscore';
const FILES: Record<TextFace, string> = { regular: 'Tinos-Regular.ttf', bold: 'Tinos-Bold.ttf', italic: 'Tinos-Italic.ttf', boldItalic: 'Tinos-BoldItalic.ttf' };
const codePoints = MEASURED_RANGES.flatMap(([first, last]) => Array.from({ length: last - first + 1 }, (_, i) => first + i));

describe('the advances', () => {
  test.each(Object.entries(FILES) as [TextFace, string][])('of %s are those of %s', (face, file) => {
    const font = fontkit.openSync(join(FONT_DIR, file));
    const fromFont = codePoints.map((cp) => (font.hasGlyphForCodePoint(cp) ? Math.round((font.glyphForCodePoint(cp).advanceWidth * 1000) / font.unitsPerEm) : -1));
    expect(ADVANCES[face], `regenerate tinosAdvances.ts for ${face}: ${JSON.stringify(fromFont)}`).toEqual(fromFont);
  });

  test('measure a text, its widest word, and count an unmeasured character as a whole em', () => {
    expect(textWidth('Tantrum', 10, 'bold')).toBeCloseTo(38.89, 1);
    expect(widestWord('Begins task', 10, 'bold')).toBeCloseTo(textWidth('Begins', 10, 'bold'), 5);
    expect(textWidth('漢', 10)).toBe(10);
  });
});
