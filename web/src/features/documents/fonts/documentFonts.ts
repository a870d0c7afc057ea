// The two typefaces of every exported document, carried inside the bundle so
// an export looks the same on every machine and never reaches the network:
// Tinos (metric-compatible with Times) for all document text, taken at build
// time from the system's croscore fonts, and Hanken Grotesk for the compact
// interval matrices, from its npm package. Vite copies each file into the
// build and hands back its URL; the renderer fetches it when it first lays
// out a document, so the files load with the exports, never with the page.
import { Font } from '@react-pdf/renderer';
import tinosRegular from '@document-fonts/Tinos-Regular.ttf?url';
import tinosItalic from '@document-fonts/Tinos-Italic.ttf?url';
import tinosBold from '@document-fonts/Tinos-Bold.ttf?url';
import tinosBoldItalic from '@document-fonts/Tinos-BoldItalic.ttf?url';
import hanken400 from '@fontsource/hanken-grotesk/files/hanken-grotesk-latin-400-normal.woff?url';
import hanken500 from '@fontsource/hanken-grotesk/files/hanken-grotesk-latin-500-normal.woff?url';
import hanken600 from '@fontsource/hanken-grotesk/files/hanken-grotesk-latin-600-normal.woff?url';

/** The family of all document text. */
export const TEXT_FAMILY = 'Tinos';
/** The family of the interval matrices. */
export const MATRIX_FAMILY = 'Hanken Grotesk';

export interface DocumentFontFile {
  family: string;
  fontWeight: 400 | 500 | 600 | 700;
  fontStyle: 'normal' | 'italic';
  /** The file's URL in the bundle. */
  url: string;
}

export const DOCUMENT_FONT_FILES: readonly DocumentFontFile[] = [
  { family: TEXT_FAMILY, fontWeight: 400, fontStyle: 'normal', url: tinosRegular },
  { family: TEXT_FAMILY, fontWeight: 400, fontStyle: 'italic', url: tinosItalic },
  { family: TEXT_FAMILY, fontWeight: 700, fontStyle: 'normal', url: tinosBold },
  { family: TEXT_FAMILY, fontWeight: 700, fontStyle: 'italic', url: tinosBoldItalic },
  { family: MATRIX_FAMILY, fontWeight: 400, fontStyle: 'normal', url: hanken400 },
  { family: MATRIX_FAMILY, fontWeight: 500, fontStyle: 'normal', url: hanken500 },
  { family: MATRIX_FAMILY, fontWeight: 600, fontStyle: 'normal', url: hanken600 },
];

let registered = false;

/**
 * Registers the document typefaces with the PDF renderer, once per thread;
 * later calls do nothing. `locate` turns a bundle URL into what the renderer
 * can open where it runs (outside a web view: a file path).
 */
export function registerDocumentFonts({ locate = (url: string) => url }: { locate?: (url: string) => string } = {}): void {
  if (registered) return;
  registered = true;
  for (const file of DOCUMENT_FONT_FILES) {
    Font.register({ family: file.family, src: locate(file.url), fontWeight: file.fontWeight, fontStyle: file.fontStyle });
  }
  Font.registerHyphenationCallback(wholeWords);
}

/**
 * No hyphenation: a reader of a report meets whole words, and a hyphen inside
 * a name or a measure reads like punctuation. A word the renderer must still
 * break (one that meets another run, as "1.20" and "/min" do) breaks without
 * a hyphen being added.
 */
export const wholeWords = (word: string) => [{ string: word, hyphen: null }];
