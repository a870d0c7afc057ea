// A picture with no transparency as a PNG of red, green and blue alone. The
// PDF writer embeds such a PNG's compressed rows as they are; a PNG with an
// alpha channel (what a canvas gives) it must first inflate, split into
// colour and alpha and deflate twice again, all in script: for a report's
// figures at print resolution that was most of the PDF export's time.
import { zlibSync } from 'fflate';

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Uint8Array, start: number, end: number): number {
  let c = 0xffffffff;
  for (let i = start; i < end; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out, 4, 8 + data.length));
  return out;
}

/**
 * RGBA pixels (a canvas's image data) as an 8-bit RGB PNG, each pixel laid
 * over white first, so that what the page showed is what prints. Rows are
 * filtered against the row above ("Up"), which suits charts' flat colours.
 */
export function encodeOpaquePng(rgba: Uint8Array | Uint8ClampedArray, width: number, height: number): Uint8Array {
  if (rgba.length !== width * height * 4) throw new Error('the pixels do not fill the picture');
  const stride = width * 3;
  const raw = new Uint8Array((stride + 1) * height);
  let previous = new Uint8Array(stride);
  let current = new Uint8Array(stride);
  for (let y = 0; y < height; y++) {
    for (let x = 0, i = y * width * 4; x < width; x++, i += 4) {
      const alpha = rgba[i + 3];
      const o = x * 3;
      if (alpha === 255) {
        current[o] = rgba[i];
        current[o + 1] = rgba[i + 1];
        current[o + 2] = rgba[i + 2];
      } else {
        // Canvas pixels are unpremultiplied: over white, c * a + 255 * (1 - a).
        const rest = 255 - alpha;
        current[o] = Math.round((rgba[i] * alpha + 255 * rest) / 255);
        current[o + 1] = Math.round((rgba[i + 1] * alpha + 255 * rest) / 255);
        current[o + 2] = Math.round((rgba[i + 2] * alpha + 255 * rest) / 255);
      }
    }
    const row = y * (stride + 1);
    raw[row] = 2;
    for (let b = 0; b < stride; b++) raw[row + 1 + b] = (current[b] - previous[b]) & 0xff;
    [previous, current] = [current, previous];
  }
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, deflate, adaptive filtering, no interlace
  const parts = [
    new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlibSync(raw, { level: 6 })),
    chunk('IEND', new Uint8Array(0)),
  ];
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
