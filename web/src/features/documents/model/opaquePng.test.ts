// @vitest-environment node
/// <reference types="node" />
// The figures' RGB PNG: what poppler and the PDF writer read back is the
// picture laid over white, and the writer embeds it without an alpha channel
// (no soft mask, so nothing to split and compress again).
import { inflateSync } from 'node:zlib';
import { describe, expect, test } from 'vitest';
import { encodeOpaquePng } from './opaquePng';
import { buildPdfBlobFromModels } from '../pdf/buildPdf';
import { evaluationModel } from '../pdf/pdfFixtures';
import { registerFontsFromFiles } from '../pdf/pdfTestSupport';

/** Reads an 8-bit RGB PNG of "Up"-filtered rows back to its pixels, checking every chunk's CRC. */
function decode(png: Uint8Array): { width: number; height: number; colorType: number; rgb: Uint8Array } {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let width = 0;
  let height = 0;
  let colorType = -1;
  const idat: Buffer[] = [];
  const types: string[] = [];
  while (at < png.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    types.push(type);
    const data = png.subarray(at + 8, at + 8 + length);
    const crc = view.getUint32(at + 8 + length);
    expect(crc, `${type} CRC`).toBe(crc32(png.subarray(at + 4, at + 8 + length)));
    if (type === 'IHDR') {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      colorType = data[9];
      expect(data[8]).toBe(8);
    }
    if (type === 'IDAT') idat.push(Buffer.from(data));
    at += 12 + length;
  }
  expect(types).toEqual(['IHDR', 'IDAT', 'IEND']);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 3;
  const rgb = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    expect(raw[y * (stride + 1)]).toBe(2);
    for (let b = 0; b < stride; b++) rgb[y * stride + b] = (raw[y * (stride + 1) + 1 + b] + (y > 0 ? rgb[(y - 1) * stride + b] : 0)) & 0xff;
  }
  return { width, height, colorType, rgb };
}

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const byte of bytes) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

describe('a figure as an RGB PNG', () => {
  test.each([
    ['opaque colours', [[10, 20, 30, 255], [255, 0, 128, 255], [0, 0, 0, 255]], [[10, 20, 30], [255, 0, 128], [0, 0, 0]]],
    ['transparency laid over white', [[0, 0, 0, 0], [0, 0, 0, 128], [200, 100, 0, 51]], [[255, 255, 255], [127, 127, 127], [244, 224, 204]]],
  ])('%s', (_name, pixels, expected) => {
    // Two rows of the three pixels, the second reversed, so rows differ.
    const rows = [pixels, [...pixels].reverse()];
    const rgba = new Uint8Array(rows.flat(2));
    const decoded = decode(encodeOpaquePng(rgba, 3, 2));
    expect(decoded).toMatchObject({ width: 3, height: 2, colorType: 2 });
    expect([...decoded.rgb]).toEqual([expected, [...expected].reverse()].flat(2));
  });

  test('refuses pixels that do not fill the picture', () => {
    expect(() => encodeOpaquePng(new Uint8Array(4 * 5), 3, 2)).toThrow(/do not fill/);
  });

  test('the report PDF embeds its figures as they are, without a soft mask', { timeout: 60_000 }, async () => {
    registerFontsFromFiles();
    // Each figure drawn as a flat chart of its print size, the way the page's canvas gives it.
    const rasterize = async (_svg: string, { width, height, scale }: { width: number; height: number; scale: number }) => {
      const w = Math.round(width * scale);
      const h = Math.round(height * scale);
      const rgba = new Uint8Array(w * h * 4).fill(255);
      for (let y = Math.floor(h / 4); y < h; y++) for (let x = 10; x < Math.floor(w / 3); x++) rgba.set([30, 90, 160, 255], (y * w + x) * 4);
      return encodeOpaquePng(rgba, w, h);
    };
    const { blob, figuresOmitted } = await buildPdfBlobFromModels([evaluationModel()], { rasterize });
    expect(figuresOmitted).toBe(0);
    const text = Buffer.from(await blob.arrayBuffer()).toString('latin1');
    expect(text).toMatch(/\/Subtype \/Image/);
    expect(text).toMatch(/\/Predictor 15/);
    expect(text).not.toMatch(/\/SMask/);
  });
});
