// @vitest-environment node
/// <reference types="node" />
// The Word export as Word and LibreOffice meet it: the package unzipped and
// its parts read (numbering definitions, headers and footers, styles, cell
// contents), then the file converted to PDF by LibreOffice and its text read
// back with poppler.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { strFromU8, unzipSync } from 'fflate';
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import type { BodyBlock, DocumentModel, EvalDocumentModel, PlainDocumentModel } from '../documentModel';
import { buildDocumentFrame } from '../model';
import { evaluationModel, frameContext, grid, heading, onePageModel, paragraph, tableBlock, text } from '../pdf/pdfFixtures';
import { barsRasterizer, readBundleFile } from '../pdf/pdfTestSupport';
import { buildDocxBlobFromModels } from './buildDocx';
import { MATRIX_FONT_FACES, obfuscateFont, sfntFromWoff } from './docxFonts';

const folder = mkdtempSync(join(tmpdir(), 'docx-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const item = (value: string): { blocks: BodyBlock[] } => ({ blocks: [paragraph(text(value))] });
const cell = (column: number, blocks: BodyBlock[], header = false) => ({ column, colspan: 1, rowspan: 1, header, blocks });

/** Two lists (the second ordered from 3) and a table whose cell holds only a nested table. */
function listsModel(): PlainDocumentModel {
  const nested: BodyBlock = {
    kind: 'table',
    grid: { columnWidths: [0.5, 0.5], headerRowCount: 0, rows: [{ cells: [cell(0, [paragraph(text('Inner left'))]), cell(1, [paragraph(text('Inner right'))])] }] },
  };
  return {
    frame: buildDocumentFrame({ title: 'Classroom Notes' }, frameContext('Riley Chen')),
    body: [
      paragraph(text('Supports already in place:')),
      { kind: 'list', ordered: false, items: [item('Visual schedule'), { blocks: [paragraph(text('Seating near the teacher')), { kind: 'list', ordered: false, items: [item('Front row')] }] }] },
      paragraph(text('Next steps:')),
      { kind: 'list', ordered: true, start: 3, items: [item('Meet with the family'), item('Review in six weeks')] },
      {
        kind: 'table',
        grid: {
          columnWidths: [0.3, 0.7],
          headerRowCount: 1,
          rows: [
            { cells: [cell(0, [paragraph(text('Part'))], true), cell(1, [paragraph(text('Detail'))], true)] },
            { cells: [cell(0, [paragraph(text('Layout'))]), cell(1, [nested])] },
          ],
        },
      },
    ],
    exhibits: [],
    appendix: [],
  };
}

/** The evaluation fixture with a level-3 heading in the second observation's write-up. */
function evaluationWithSubheading(): EvalDocumentModel {
  const model = evaluationModel();
  const observations = model.nodes[4];
  const body = observations.sections[1].blocks[0];
  if (body.kind === 'body') body.blocks.push(heading(3, 'Seating change'), paragraph(text('The seat moved to the front row on March 4.')));
  return model;
}

async function written(models: DocumentModel[], name: string) {
  const { blob, figuresOmitted } = await buildDocxBlobFromModels(models, name, { rasterize: barsRasterizer, loadFont: readBundleFile });
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const path = join(folder, `${name}.docx`);
  writeFileSync(path, bytes);
  const files = unzipSync(bytes);
  const parts = Object.fromEntries(Object.entries(files).map(([p, b]) => [p, p.endsWith('.xml') || p.endsWith('.rels') ? strFromU8(b) : ''])) as Record<string, string>;
  return { path, parts, files, figuresOmitted };
}

/** The abstract numbering definitions by their name, with each level's start and format. */
function definitions(numbering: string): Map<string, { start: string[]; format: string[]; text: string[] }> {
  const out = new Map<string, { start: string[]; format: string[]; text: string[] }>();
  for (const match of numbering.matchAll(/<w:abstractNum [\s\S]*?<\/w:abstractNum>/g)) {
    const name = /<w:name w:val="([^"]+)"\/>/.exec(match[0])?.[1];
    if (!name) continue;
    const levels = [...match[0].matchAll(/<w:lvl [\s\S]*?<\/w:lvl>/g)].map((l) => l[0]);
    out.set(name, {
      start: levels.map((l) => /<w:start w:val="(\d+)"\/>/.exec(l)?.[1] ?? ''),
      format: levels.map((l) => /<w:numFmt w:val="(\w+)"\/>/.exec(l)?.[1] ?? ''),
      text: levels.map((l) => /<w:lvlText w:val="([^"]*)"\/>/.exec(l)?.[1] ?? ''),
    });
  }
  return out;
}

/** The text of the XML part a relationship of the document names. */
function relationTargets(parts: Record<string, string>, kind: 'header' | 'footer', type: 'default' | 'first'): string {
  const reference = new RegExp(`<w:${kind}Reference w:type="${type}" r:id="(rId\\d+)"`).exec(parts['word/document.xml'])?.[1];
  const target = new RegExp(`Id="${reference}"[^>]*Target="([^"]+)"`).exec(parts['word/_rels/document.xml.rels'])?.[1] ?? new RegExp(`Target="([^"]+)"[^>]*Id="${reference}"`).exec(parts['word/_rels/document.xml.rels'])?.[1];
  return parts[`word/${target}`] ?? '';
}

const visibleText = (xml: string) => [...xml.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((m) => m[1]).join('');

describe('the package', () => {
  test('two lists get two numbering definitions; the second numbers from 3', async () => {
    const { parts } = await written([listsModel()], 'lists');
    const found = definitions(parts['word/numbering.xml']);
    expect([...found.keys()]).toEqual(['cv-body-list-1', 'cv-body-list-2', 'cv-body-list-3']);
    const bullets = found.get('cv-body-list-1')!;
    expect(bullets.format.slice(0, 4)).toEqual(['bullet', 'bullet', 'bullet', 'bullet']);
    expect(bullets.text.slice(0, 4)).toEqual(['•', '◦', '▪', '•']);
    const ordered = found.get('cv-body-list-3')!;
    expect(ordered.format[0]).toBe('decimal');
    expect(ordered.text.slice(0, 2)).toEqual(['%1.', '%2.']);
    expect(ordered.start[0]).toBe('3');
    // The nested bullet list is its own definition, used at level 1.
    const document = parts['word/document.xml'];
    const levels = [...document.matchAll(/<w:numPr><w:ilvl w:val="(\d)"\/><w:numId w:val="(\d+)"\/><\/w:numPr>/g)].map((m) => m[1]);
    expect(levels).toEqual(['0', '0', '1', '0', '0']);
    const indents = [...parts['word/numbering.xml'].matchAll(/<w:ind w:left="(\d+)" w:hanging="(\d+)"\/>/g)].slice(-9).map((m) => `${m[1]}/${m[2]}`);
    expect(indents).toEqual(['360/360', '720/360', '1080/360', '1440/360', '1800/360', '2160/360', '2520/360', '2880/360', '3240/360']);
  });

  test('a table cell holding only a nested table ends with an empty paragraph', async () => {
    const { parts } = await written([listsModel()], 'nested');
    const document = parts['word/document.xml'];
    expect(document).toMatch(/Inner right<\/w:t><\/w:r><\/w:p><\/w:tc><\/w:tr><\/w:tbl><w:p\/><\/w:tc>/);
    // Fixed layout, the grid's fractions of the full text width.
    expect(document).toContain('<w:tblLayout w:type="fixed"/>');
    expect(document).toMatch(/<w:gridCol w:w="2808"\/><w:gridCol w:w="6552"\/>/);
  });

  test('headers and footers: an empty first-page header, the running head after it, page fields on every page', async () => {
    const { parts } = await written([onePageModel(), listsModel()], 'frame');
    const document = parts['word/document.xml'];
    expect(document).toContain('<w:titlePg/>');
    expect(document).toMatch(/<w:pgSz w:w="12240" w:h="15840"/);
    expect(visibleText(relationTargets(parts, 'header', 'first'))).toBe('');
    const running = relationTargets(parts, 'header', 'default');
    expect(visibleText(running)).toBe('Jordan AveryConfidential');
    expect(running).toMatch(/Jordan Avery<\/w:t><\/w:r><w:r>[\s\S]*<w:tab\/><w:t[^>]*>Confidential/);
    expect(running).toMatch(/<w:tab w:val="right" w:pos="9360"\/>/);
    for (const type of ['default', 'first'] as const) {
      const footer = relationTargets(parts, 'footer', type);
      expect(footer).toMatch(/PAGE[\s\S]*NUMPAGES/);
      // Each field in its own run at the footer's 9 points.
      expect(footer).toMatch(/<w:sz w:val="18"\/><w:szCs w:val="18"\/><\/w:rPr><w:fldChar w:fldCharType="begin"\/><w:instrText xml:space="preserve">PAGE</);
      expect(footer).toMatch(/<w:sz w:val="18"\/><w:szCs w:val="18"\/><\/w:rPr><w:fldChar w:fldCharType="begin"\/><w:instrText xml:space="preserve">NUMPAGES</);
      expect(visibleText(footer)).toContain('Page ');
    }
    // The second model starts on a new page.
    expect(document).toContain('<w:pageBreakBefore/>');
  });

  test('styles: Times New Roman throughout; Heading 5 italic in a report whose sections carry write-ups', async () => {
    const { parts, figuresOmitted } = await written([evaluationWithSubheading()], 'eval-styles');
    expect(figuresOmitted).toBe(0);
    const styles = parts['word/styles.xml'];
    const style = (id: string) => new RegExp(`<w:style [^>]*w:styleId="${id}"[\\s\\S]*?</w:style>`).exec(styles)?.[0] ?? '';
    expect(style('Heading5')).toMatch(/<w:i\/>|<w:i w:val="true"\/>/);
    expect(style('Heading3')).toMatch(/<w:i w:val="false"\/>/);
    expect(style('Title')).toMatch(/<w:b\/>|<w:b w:val="true"\/>/);
    expect(styles).toContain('Times New Roman');
    const document = parts['word/document.xml'];
    // Under "Observation Results" a write-up's level 2 is Heading 4 and its level 3 Heading 5.
    expect(document).toMatch(/<w:pStyle w:val="Heading4"\/>[\s\S]*?Write-up/);
    expect(document).toMatch(/<w:pStyle w:val="Heading5"\/>[\s\S]*?Seating change/);
    const plain = await written([onePageModel()], 'plain-styles');
    expect(plain.parts['word/styles.xml']).not.toMatch(/w:styleId="Heading5"[\s\S]*?<w:i\/>/);
  });
  test('a grid table: header row repeated, rules under the header, above a new day and between body cells, rows never split', async () => {
    const model: PlainDocumentModel = { ...listsModel(), body: [tableBlock(grid(9))] };
    const { parts } = await written([model], 'grid');
    const document = parts['word/document.xml'];
    const table = document.slice(document.lastIndexOf('<w:tbl>'), document.lastIndexOf('</w:tbl>'));
    const rows = [...table.matchAll(/<w:tr>[\s\S]*?<\/w:tr>/g)].map((m) => m[0]);
    expect(rows).toHaveLength(10);
    expect(rows.map((r) => r.includes('<w:tblHeader/>'))).toEqual([true, false, false, false, false, false, false, false, false, false]);
    expect(rows.every((r) => r.includes('<w:cantSplit/>'))).toBe(true);
    const cells = (r: number) => [...rows[r].matchAll(/<w:tc>[\s\S]*?<\/w:tc>/g)].map((m) => m[0]);
    expect(cells(0).every((c) => /<w:bottom w:val="single" w:color="D8D4CD" w:sz="4"\/>/.test(c))).toBe(true);
    // Body row 8 starts a new day: a rule above it, and none under the cells of the row before it.
    expect(cells(8).every((c) => /<w:top w:val="single" w:color="B9B4AC" w:sz="4"\/>/.test(c))).toBe(true);
    expect(cells(7).some((c) => c.includes('ECEAE6'))).toBe(false);
    // A body cell in any column but the first has a hairline under it, except in the last row.
    expect(cells(2).map((c) => c.includes('w:color="ECEAE6" w:sz="2"'))).toEqual([false, true, true]);
    expect(cells(9).some((c) => c.includes('ECEAE6'))).toBe(false);
    expect(table).toContain('<w:top w:val="single" w:color="000000" w:sz="12"/>');
  });

  test('the matrices carry their typeface inside the file: Hanken Grotesk regular and bold, each obfuscated with its own key', async () => {
    const { parts, files } = await written([evaluationModel()], 'fonts');
    const font = /<w:font w:name="Hanken Grotesk">[\s\S]*?<\/w:font>/.exec(parts['word/fontTable.xml'])?.[0] ?? '';
    const faces = [
      ['embedRegular', MATRIX_FONT_FACES.regular],
      ['embedBold', MATRIX_FONT_FACES.bold],
    ] as const;
    const keys: string[] = [];
    for (const [element, url] of faces) {
      const [, id, key] = new RegExp(`<w:${element} r:id="([^"]+)" w:fontKey="(\\{[0-9A-F-]{36}\\})"/>`).exec(font) ?? [];
      expect(key, element).toBeDefined();
      keys.push(key);
      const target = new RegExp(`Id="${id}"[^>]*Target="([^"]+)"`).exec(parts['word/_rels/fontTable.xml.rels'])?.[1];
      const stored = files[`word/${target}`];
      const face = sfntFromWoff(await readBundleFile(url));
      // Only the first 32 bytes are masked; the key takes the mask off again.
      expect(stored.subarray(32)).toEqual(face.subarray(32));
      expect(stored.subarray(0, 32)).not.toEqual(face.subarray(0, 32));
      expect(obfuscateFont(stored, key)).toEqual(face);
    }
    expect(keys[0]).not.toBe(keys[1]);
    expect(parts['[Content_Types].xml']).toContain('Extension="odttf"');
    expect(parts['word/settings.xml']).toMatch(/<w:displayBackgroundShape\/><w:embedTrueTypeFonts\/>/);
    // A document without matrices carries no typeface.
    const plain = await written([onePageModel()], 'no-fonts');
    expect(Object.keys(plain.files).filter((p) => p.startsWith('word/fonts/'))).toEqual([]);
  });

  test('a WOFF face unpacks into a font file whose checksums hold', async () => {
    const font = sfntFromWoff(await readBundleFile(MATRIX_FONT_FACES.bold));
    const view = new DataView(font.buffer, font.byteOffset, font.byteLength);
    const sum = (from: number, length: number) => {
      let total = 0;
      for (let at = from; at < from + length; at += 4) total = (total + (at + 4 <= font.length ? view.getUint32(at) : 0)) >>> 0;
      return total;
    };
    const count = view.getUint16(4);
    expect(view.getUint32(0)).toBe(0x00010000);
    for (let i = 0; i < count; i++) {
      const record = 12 + 16 * i;
      const tag = String.fromCharCode(...font.subarray(record, record + 4));
      const [checksum, offset, length] = [view.getUint32(record + 4), view.getUint32(record + 8), view.getUint32(record + 12)];
      expect(offset % 4, tag).toBe(0);
      // The head table's checksum is counted with its adjustment field at zero.
      const adjustment = tag === 'head' ? view.getUint32(offset + 8) : 0;
      expect((sum(offset, length) - adjustment) >>> 0, tag).toBe(checksum);
    }
    expect(sum(0, font.length)).toBe(0xb1b0afba);
  });

  test.each([
    [60, 126],
    [20, 260],
  ])('a matrix with %i intervals per band gets interval columns of %i', async (bandSize, width) => {
    const model: PlainDocumentModel = {
      ...listsModel(),
      body: [],
      appendix: [
        {
          label: 'Appendix A',
          heading: 'Raw Records',
          tables: [],
          matrices: [{ bandSize, bands: [{ start: 0, end: 3, caption: 'Intervals 1–3' }], rows: [{ label: 'Sam', cells: [true, false, null] }], legend: [{ cell: true, label: 'Occurred' }] }],
        },
      ],
    };
    const { parts } = await written([model], `matrix-${bandSize}`);
    const document = parts['word/document.xml'];
    expect(document).toContain(`<w:tblGrid><w:gridCol w:w="1800"/><w:gridCol w:w="${width}"/><w:gridCol w:w="${width}"/><w:gridCol w:w="${width}"/></w:tblGrid>`);
    // A true interval is filled black; a false one is outlined in grey; an empty one has no outline.
    const matrix = document.slice(document.indexOf('<w:gridCol w:w="1800"/>'));
    const cells = [...matrix.matchAll(/<w:tc>[\s\S]*?<\/w:tc>/g)].map((m) => m[0]).slice(1, 4);
    expect(cells[0]).toMatch(/<w:shd [^>]*w:fill="000000"/);
    expect(cells[1]).toMatch(/w:color="B8B4AD"/);
    expect(cells[2]).not.toMatch(/w:val="single"/);
  });
});

/** A page drawn in grey levels at 72 dots per inch (one pixel per point), read from poppler's PGM. */
function greyPage(pdf: string, page: number): { width: number; height: number; at: (x: number, y: number) => number } {
  const prefix = join(folder, `grey-${page}`);
  execFileSync('pdftoppm', ['-gray', '-r', '72', '-f', String(page), '-l', String(page), '-singlefile', pdf, prefix]);
  const bytes = readFileSync(`${prefix}.pgm`);
  const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.subarray(0, 40).toString('latin1'));
  if (!header) throw new Error('not an 8-bit PGM');
  const [width, height] = [Number(header[1]), Number(header[2])];
  return { width, height, at: (x, y) => bytes[header[0].length + y * width + x] };
}

/** The tallest run of the figures' bar grey (110) down any one column of a page, in points. */
function tallestBar(pdf: string, page: number): number {
  const grey = greyPage(pdf, page);
  let tallest = 0;
  for (let x = 0; x < grey.width; x++) {
    let run = 0;
    for (let y = 0; y < grey.height; y++) {
      const level = grey.at(x, y);
      run = level >= 100 && level <= 120 ? run + 1 : 0;
      tallest = Math.max(tallest, run);
    }
  }
  return tallest;
}

describe('opened by LibreOffice', { timeout: 120_000 }, () => {
  let pdfPath = '';
  let pdfText = '';
  let firstPage = '';
  let secondPage = '';
  beforeAll(async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { path } = await written([evaluationWithSubheading(), listsModel()], 'report');
    const profile = mkdtempSync(join(tmpdir(), 'lo-profile-'));
    try {
      execFileSync('soffice', ['--headless', `-env:UserInstallation=file://${profile}`, '--convert-to', 'pdf', '--outdir', folder, path], { stdio: 'pipe', timeout: 110_000 });
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
    const pdf = join(folder, 'report.pdf');
    pdfPath = pdf;
    expect(readFileSync(pdf).subarray(0, 5).toString()).toBe('%PDF-');
    pdfText = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
    firstPage = execFileSync('pdftotext', ['-layout', '-f', '1', '-l', '1', pdf, '-'], { encoding: 'utf8' });
    secondPage = execFileSync('pdftotext', ['-layout', '-f', '2', '-l', '2', pdf, '-'], { encoding: 'utf8' });
  }, 120_000);

  test('the report reads back: frame, headings, tables, figures and the appendix', () => {
    const flat = pdfText.replace(/\s+/g, ' ');
    for (const expected of [
      'Maple Valley School District',
      'Observation Report',
      'Confidential',
      'Student: Sam Ortiz',
      'Summary Across Observations',
      'Operational Definitions',
      'Calling out: Speaking to the teacher or class without being called on.',
      'Observation Results',
      'Observation 1 · March 3, 2025',
      'Seating change',
      'Figure 1',
      'Table 1',
      'Figure 2 (continued)',
      'Appendix A',
      'Intervals 31–40',
      'Not observed',
      'Dana Whitfield, M.A., NCSP',
      'Classroom Notes',
      '3. Meet with the family',
      '4. Review in six weeks',
      'Inner right',
    ]) {
      expect(flat).toContain(expected);
    }
    expect(flat).not.toContain('Observation 3');
  });

  test('the first page has no running head; the later ones do; the footer counts every page', () => {
    const pages = Number(/Page 1 of (\d+)/.exec(firstPage)?.[1]);
    expect(pages).toBeGreaterThan(2);
    expect(firstPage.split('\n').slice(0, 3).join(' ')).not.toContain('Sam Ortiz');
    expect(secondPage.split('\n').find((l) => l.trim() !== '')).toMatch(/Sam Ortiz\s+Confidential/);
    expect(secondPage).toContain(`Page 2 of ${pages}`);
  });

  test('every figure prints whole, not cut to a strip one text line high', () => {
    // The bars picture's tallest bar is three fifths of its height: 140 points for Figure 1, 117 for each part of Figure 2;
    // a picture cut to one text line shows a strip of about 15.
    const pages = Number(/^Pages:\s+(\d+)/m.exec(execFileSync('pdfinfo', [pdfPath], { encoding: 'utf8' }))?.[1]);
    const figures: { page: number; bar: number }[] = [];
    for (let page = 1; page <= pages; page++) {
      const text = execFileSync('pdftotext', ['-f', String(page), '-l', String(page), pdfPath, '-'], { encoding: 'utf8' });
      if (/Figure \d/.test(text)) figures.push({ page, bar: tallestBar(pdfPath, page) });
    }
    expect(figures.length).toBeGreaterThan(0);
    for (const { page, bar } of figures) expect(bar, `page ${page}`).toBeGreaterThan(100);
  });

  test('the matrices print in the Hanken Grotesk the file carries, never in a stand-in face', () => {
    const fonts = execFileSync('pdffonts', [pdfPath], { encoding: 'utf8' });
    expect(fonts).toMatch(/\+HankenGrotesk-Regular\s/);
    expect(fonts).toMatch(/\+HankenGrotesk-Bold\s/);
    expect(fonts).not.toMatch(/DejaVu/);
  });

  test('the page numbers are set at the footer\'s size, as "Page" and "of" are', () => {
    const words = execFileSync('pdftotext', ['-bbox', '-f', '2', '-l', '2', pdfPath, '-'], { encoding: 'utf8' });
    const boxes = [...words.matchAll(/<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({ word: m[3], height: Number(m[2]) - Number(m[1]), top: Number(m[1]) }));
    const footer = boxes.filter((b) => b.top > 700);
    const page = footer.find((b) => b.word === 'Page')!;
    const numbers = footer.filter((b) => /^\d+$/.test(b.word));
    expect(numbers).toHaveLength(2);
    for (const n of numbers) expect(n.height).toBeCloseTo(page.height, 0);
  });
});
