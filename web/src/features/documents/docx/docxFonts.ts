// The interval matrices' typeface carried inside the Word file, so Word and
// LibreOffice draw them in Hanken Grotesk as the PDF does instead of putting
// whatever sans-serif face they have in its place. The bundle holds the faces
// as WOFF; a Word package embeds plain TrueType, obfuscated with a key of its
// own (the "odttf" parts of the package's font table).
import { strFromU8, strToU8, unzipSync, unzlibSync, zipSync, type Zippable } from 'fflate';
import hanken400 from '@fontsource/hanken-grotesk/files/hanken-grotesk-latin-400-normal.woff?url';
import hanken700 from '@fontsource/hanken-grotesk/files/hanken-grotesk-latin-700-normal.woff?url';
import { MATRIX_FAMILY } from '../fonts/documentFonts';

/** The matrices' family in the Word file: its regular face and its bold one. */
export const MATRIX_FONT_FACES = { family: MATRIX_FAMILY, regular: hanken400, bold: hanken700 } as const;

/** Reads a bundle file's bytes; `fetch` of its URL in the web view. */
export type LoadFontFile = (url: string) => Promise<Uint8Array>;

export const fetchFontFile: LoadFontFile = async (url) => {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Font ${url} could not be read (${response.status})`);
  return new Uint8Array(await response.arrayBuffer());
};

const u32 = (bytes: Uint8Array, at: number) => new DataView(bytes.buffer, bytes.byteOffset + at, 4).getUint32(0);
const u16 = (bytes: Uint8Array, at: number) => new DataView(bytes.buffer, bytes.byteOffset + at, 2).getUint16(0);

const HEAD = 0x68656164; // 'head'

/** The 32-bit sum of a table's big-endian words, the last one padded with zeros. */
function tableChecksum(bytes: Uint8Array): number {
  const padded = new Uint8Array((bytes.length + 3) & ~3);
  padded.set(bytes);
  let sum = 0;
  for (let at = 0; at < padded.length; at += 4) sum = (sum + u32(padded, at)) >>> 0;
  return sum;
}

/** A WOFF 1.0 font as the TrueType (or OpenType) file it packs. */
export function sfntFromWoff(woff: Uint8Array): Uint8Array {
  if (woff.length < 44 || strFromU8(woff.subarray(0, 4), true) !== 'wOFF') throw new Error('Not a WOFF font');
  const flavor = u32(woff, 4);
  const count = u16(woff, 12);
  const tables: { tag: number; data: Uint8Array }[] = [];
  for (let i = 0; i < count; i++) {
    const entry = 44 + 20 * i;
    const offset = u32(woff, entry + 4);
    const packed = u32(woff, entry + 8);
    const length = u32(woff, entry + 12);
    const stored = woff.subarray(offset, offset + packed);
    const data = packed < length ? unzlibSync(stored) : stored;
    if (data.length !== length) throw new Error('WOFF table has the wrong length');
    tables.push({ tag: u32(woff, entry), data });
  }
  tables.sort((a, b) => a.tag - b.tag);
  const headerLength = 12 + 16 * count;
  const total = tables.reduce((at, t) => at + ((t.data.length + 3) & ~3), headerLength);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  const power = 2 ** Math.floor(Math.log2(Math.max(1, count)));
  view.setUint32(0, flavor);
  view.setUint16(4, count);
  view.setUint16(6, power * 16);
  view.setUint16(8, Math.log2(power));
  view.setUint16(10, count * 16 - power * 16);
  let at = headerLength;
  let head = -1;
  // The head table's own checksum is counted with the file's checksum adjustment at zero.
  const headTable = tables.find((t) => t.tag === HEAD);
  if (headTable && headTable.data.length >= 12) {
    headTable.data = headTable.data.slice();
    new DataView(headTable.data.buffer).setUint32(8, 0);
  }
  tables.forEach((table, i) => {
    const record = 12 + 16 * i;
    view.setUint32(record, table.tag);
    view.setUint32(record + 4, tableChecksum(table.data));
    view.setUint32(record + 8, at);
    view.setUint32(record + 12, table.data.length);
    out.set(table.data, at);
    if (table.tag === HEAD) head = at;
    at += (table.data.length + 3) & ~3;
  });
  if (head >= 0) view.setUint32(head + 8, (0xb1b0afba - tableChecksum(out)) >>> 0);
  return out;
}

/**
 * A font part of a Word package: the first 32 bytes of the font XORed with
 * the 16 bytes of its key (the GUID's hex digits read from the end).
 */
export function obfuscateFont(font: Uint8Array, key: string): Uint8Array<ArrayBuffer> {
  const hex = key.replace(/[{}-]/g, '');
  if (!/^[0-9a-fA-F]{32}$/.test(hex)) throw new Error(`Not a font key: ${key}`);
  const mask = Array.from({ length: 16 }, (_, i) => parseInt(hex.slice(30 - 2 * i, 32 - 2 * i), 16));
  const out = new Uint8Array(font);
  for (let i = 0; i < Math.min(32, out.length); i++) out[i] ^= mask[i % 16];
  return out;
}

export interface EmbeddedFamily {
  family: string;
  regular: Uint8Array;
  bold: Uint8Array;
  /** Stands for random keys in tests; a new GUID per face by default. */
  key?: () => string;
}

const FONT_RELATIONSHIP = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships/font';
const escapeXml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
/** A new random GUID in braces, as a font key is written. */
function newKey(): string {
  const hex = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0').toUpperCase()).join('');
  return `{${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}}`;
}

/**
 * The Word package with the family's regular and bold faces embedded: the
 * font table names them with their keys, the settings ask Word to keep them
 * when it saves the file again.
 */
export function embedFontFamily(docx: Uint8Array, font: EmbeddedFamily): Uint8Array {
  const parts = unzipSync(docx);
  const key = font.key ?? newKey;
  const stem = font.family.toLowerCase().replace(/[^a-z0-9]+/g, '-');
  const faces = [
    { element: 'w:embedRegular', id: 'rIdCvFont1', name: `fonts/${stem}-regular.odttf`, data: font.regular, key: key() },
    { element: 'w:embedBold', id: 'rIdCvFont2', name: `fonts/${stem}-bold.odttf`, data: font.bold, key: key() },
  ];
  const entry =
    `<w:font w:name="${escapeXml(font.family)}"><w:charset w:val="00"/><w:family w:val="swiss"/><w:pitch w:val="variable"/>` +
    faces.map((f) => `<${f.element} r:id="${f.id}" w:fontKey="${f.key}"/>`).join('') +
    '</w:font>';
  const table = strFromU8(parts['word/fontTable.xml']);
  const root = /<w:fonts\b[^>]*?(\/?)>/.exec(table);
  if (!root) throw new Error('The package has no font table');
  parts['word/fontTable.xml'] = strToU8(
    root[1] === '/' ? table.replace(root[0], `${root[0].slice(0, -2)}>${entry}</w:fonts>`) : table.replace(root[0], `${root[0]}${entry}`),
  );
  const relationships = faces.map((f) => `<Relationship Id="${f.id}" Type="${FONT_RELATIONSHIP}" Target="${f.name}"/>`).join('');
  const rels = parts['word/_rels/fontTable.xml.rels'] ? strFromU8(parts['word/_rels/fontTable.xml.rels']) : '';
  parts['word/_rels/fontTable.xml.rels'] = strToU8(
    /<Relationships\b[^>]*\/>/.test(rels)
      ? rels.replace(/(<Relationships\b[^>]*)\/>/, `$1>${relationships}</Relationships>`)
      : rels.includes('</Relationships>')
        ? rels.replace('</Relationships>', `${relationships}</Relationships>`)
        : `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${relationships}</Relationships>`,
  );
  for (const face of faces) parts[`word/${face.name}`] = obfuscateFont(face.data, face.key);
  const types = strFromU8(parts['[Content_Types].xml']);
  if (!types.includes('Extension="odttf"')) {
    parts['[Content_Types].xml'] = strToU8(
      types.replace('</Types>', '<Default ContentType="application/vnd.openxmlformats-officedocument.obfuscatedFont" Extension="odttf"/></Types>'),
    );
  }
  const settings = parts['word/settings.xml'] ? strFromU8(parts['word/settings.xml']) : null;
  if (settings !== null && !settings.includes('<w:embedTrueTypeFonts')) {
    // Its place in the settings' fixed order: after the background shape, before everything this writer sets.
    const after = /<w:displayBackgroundShape\/>/.exec(settings) ?? /<w:settings\b[^>]*>/.exec(settings);
    if (after) parts['word/settings.xml'] = strToU8(settings.replace(after[0], `${after[0]}<w:embedTrueTypeFonts/>`));
  }
  // Pictures are stored as they are; everything else compressed.
  const zippable: Zippable = {};
  for (const [path, data] of Object.entries(parts)) zippable[path] = /\.(png|jpe?g|gif)$/i.test(path) ? [data, { level: 0 }] : data;
  return zipSync(zippable);
}
