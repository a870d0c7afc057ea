/// <reference types="node" />
// Reading a rendered PDF back the way a reader's tools see it: poppler's
// pdfinfo and pdftotext, PDF.js for the outline, pdftoppm for page pictures.
// Also small real PNGs for figures, since Node has no canvas to draw SVGs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { registerDocumentFonts } from '../fonts/documentFonts';

/** Where the file a bundle URL stands for lies under Vitest. */
const bundleFilePath = (url: string) => (url.startsWith('/@fs/') ? url.slice('/@fs'.length) : join(process.cwd(), url));

/**
 * Registers the document fonts from the files the bundle URLs stand for:
 * under Vitest a URL is "/@fs/<absolute path>" for a file outside the web
 * folder, or a path from the web folder for one inside it.
 */
export function registerFontsFromFiles(): void {
  registerDocumentFonts({ locate: bundleFilePath });
}

/** The bytes of the file a bundle URL stands for, as the page would fetch them. */
export const readBundleFile = async (url: string) => new Uint8Array(readFileSync(bundleFilePath(url)));

export interface PrintedPdf {
  path: string;
  info: string;
  pages: number;
  title: string;
  /** pdftotext -layout of one page, or of all. */
  text: (page?: number) => string;
}

export function tempFolder(prefix: string): { folder: string; remove: () => void } {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  return { folder, remove: () => rmSync(folder, { recursive: true, force: true }) };
}

export function readPdf(path: string): PrintedPdf {
  const info = execFileSync('pdfinfo', [path], { encoding: 'utf8' });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)?.[1]);
  const title = /^Title:\s+(.*)$/m.exec(info)?.[1] ?? '';
  const text = (page?: number) =>
    execFileSync('pdftotext', ['-layout', ...(page ? ['-f', String(page), '-l', String(page)] : []), path, '-'], { encoding: 'utf8' });
  return { path, info, pages, title, text };
}

export async function writePdf(folder: string, name: string, blob: Blob): Promise<PrintedPdf> {
  const path = join(folder, `${name}.pdf`);
  writeFileSync(path, new Uint8Array(await blob.arrayBuffer()));
  return readPdf(path);
}

/**
 * The outline's titles with their page numbers (1-based) and destination
 * heights (points down from the page's top edge), in order, as the preview's
 * viewer reads them.
 */
export async function outlineOf(bytes: Uint8Array): Promise<{ title: string; page: number; top: number }[]> {
  // PDF.js counts on a promise helper this Node may lack; the web view has it.
  const promises = Promise as unknown as { withResolvers?: () => unknown };
  promises.withResolvers ??= () => {
    let resolve: unknown;
    let reject: unknown;
    const promise = new Promise((yes, no) => {
      resolve = yes;
      reject = no;
    });
    return { promise, resolve, reject };
  };
  const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
  const task = pdfjs.getDocument({ data: bytes.slice(), useSystemFonts: false });
  const document = await task.promise;
  try {
    const outline = (await document.getOutline()) ?? [];
    const out: { title: string; page: number; top: number }[] = [];
    for (const item of outline) {
      const dest = typeof item.dest === 'string' ? await document.getDestination(item.dest) : item.dest;
      const page = dest ? (await document.getPageIndex(dest[0] as never)) + 1 : 0;
      const height = page ? (await document.getPage(page)).view[3] : 0;
      out.push({ title: item.title, page, top: typeof dest?.[3] === 'number' ? height - dest[3] : 0 });
    }
    return out;
  } finally {
    await task.destroy();
  }
}

/** The top edge (points from the page's top) of the first word `word` on page `page` at or below `from`. */
export function wordTop(path: string, page: number, word: string, from = 0): number {
  const html = execFileSync('pdftotext', ['-bbox', '-f', String(page), '-l', String(page), path, '-'], { encoding: 'utf8' });
  const tops = [...html.matchAll(new RegExp(`<word xMin="[\\d.]+" yMin="([\\d.]+)"[^>]*>${word}</word>`, 'g'))].map((m) => Number(m[1]));
  const top = tops.find((y) => y >= from);
  if (top === undefined) throw new Error(`"${word}" is not on page ${page} below ${from}`);
  return top;
}

/** The words of a page with their boxes (points from the page's top-left). */
export function wordBoxes(path: string, page: number): { word: string; x0: number; y0: number; x1: number; y1: number }[] {
  const html = execFileSync('pdftotext', ['-bbox', '-f', String(page), '-l', String(page), path, '-'], { encoding: 'utf8' });
  return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
    word: m[5],
    x0: Number(m[1]),
    y0: Number(m[2]),
    x1: Number(m[3]),
    y1: Number(m[4]),
  }));
}

/** Pairs of words on a page whose boxes overlap: text printed over text. */
export function overlappingWords(path: string, page: number): string[] {
  const boxes = wordBoxes(path, page);
  const out: string[] = [];
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i];
      const b = boxes[j];
      // A little slack: neighbouring lines' boxes may touch.
      if (a.x0 < b.x1 - 0.5 && b.x0 < a.x1 - 0.5 && a.y0 < b.y1 - 1 && b.y0 < a.y1 - 1) out.push(`${a.word} / ${b.word}`);
    }
  }
  return out;
}

/** Renders the pages to PNG pictures (for looking at them) and returns their paths. */
export function pagePictures(path: string, folder: string, resolution = 60): string[] {
  const prefix = join(folder, 'page');
  execFileSync('pdftoppm', ['-png', '-r', String(resolution), path, prefix]);
  const count = readPdf(path).pages;
  const width = String(count).length;
  return Array.from({ length: count }, (_, i) => `${prefix}-${String(i + 1).padStart(width, '0')}.png`);
}

// A minimal PNG writer: grey bars on white, enough to stand for a chart.

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set(new TextEncoder().encode(type), 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

/** A real PNG of the given pixel size: white, with a few grey bars. */
export function barsPng(width: number, height: number): Uint8Array {
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  const raw = new Uint8Array(h * (1 + w * 3)).fill(255);
  for (let y = 0; y < h; y++) {
    raw[y * (1 + w * 3)] = 0;
    for (let x = 0; x < w; x++) {
      const bar = Math.floor((x / w) * 8);
      const top = h - Math.round(((bar % 4) + 1) * (h / 5));
      if (bar % 2 === 0 && y >= top) raw.fill(110, y * (1 + w * 3) + 1 + x * 3, y * (1 + w * 3) + 4 + x * 3);
    }
  }
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, w);
  hv.setUint32(4, h);
  header.set([8, 2, 0, 0, 0], 8);
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header), chunk('IDAT', deflateSync(raw)), chunk('IEND', new Uint8Array())];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** Stands in for the page's canvas: a bars picture of the requested size and scale. */
export const barsRasterizer = async (_svg: string, options: { width: number; height: number; scale: number }) =>
  barsPng(options.width * options.scale, options.height * options.scale);

export const writeFile = (path: string, bytes: Uint8Array) => writeFileSync(path, bytes);
