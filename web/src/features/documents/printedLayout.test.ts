// @vitest-environment node
/// <reference types="node" />
// What a reader of an exported report sees of its tables and figures, read
// back with poppler from the PDF and from the Word file as LibreOffice lays
// it out: no word of a table is broken inside or runs into the next column,
// and a figure's caption is on the page of its picture.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { abcSession, durationSession, intervalActivitySession, latencySession } from '../exhibits/exhibitSessions.fixture';
import type { DocumentModel, PlainDocumentModel, TableCell, TableExhibit } from './documentModel';
import { composeEvalSection } from './evaluation/composeEvalSection';
import { counted, frameContext, prepared } from './evaluation/evaluation.fixture';
import { buildDocxBlobFromModels } from './docx/buildDocx';
import { buildDocumentFrame, numberExhibits } from './model';
import { buildPdfBlobFromModels } from './pdf/buildPdf';
import { paragraph, text } from './pdf/pdfFixtures';
import { barsRasterizer, overlappingWords, readBundleFile, registerFontsFromFiles, tempFolder, wordBoxes } from './pdf/pdfTestSupport';

const temp = tempFolder('corvane-printed-');
afterAll(temp.remove);

type Row = Record<string, unknown>;

/** A frequency observation of several behaviours, each counted for the student and a peer. */
function counts(date: string, names: string[], context: string): Row {
  const events = names.flatMap((_, b) => [
    ...Array.from({ length: 5 + b }, (_, k) => ({ id: `t${b}-${k}`, subject: 'target', behaviorIndex: b, behaviorName: '', elapsed: 30 * k + b, timestamp: '', source: 'keyboard' })),
    ...Array.from({ length: 2 }, (_, k) => ({ id: `p${b}-${k}`, subject: 'peer', behaviorIndex: b, behaviorName: '', elapsed: 40 * k + b, timestamp: '', source: 'keyboard' })),
  ]);
  return { id: `f-${date}`, method: 'FREQUENCY', date, studentName: 'Avery Lin', behaviors: names.map((name) => ({ name })), frequencyEvents: events, peerEnabled: true, intervalSec: 15, observationDuration: 600, duration: 600, context };
}

function report(sessions: Row[]) {
  return composeEvalSection(sessions.map((s) => prepared(s)), {
    ...frameContext,
    scope: 'evaluation',
    figures: ['eval-summary-table', 'sessions-chart', 'event-record'],
    includeAppendix: false,
    sections: { methods: true, definitions: true, sessionResults: true, summary: true },
    operationalDefinitions: [],
  });
}

const behaviours = ['Tantrum', 'Begins task', 'Calling out'];
const REPORTS: [name: string, sessions: () => Row[]][] = [
  [
    'three behaviours with a peer in two settings, and an observation of another method',
    () => [
      counts('2026-03-02T09:00:00', behaviours, 'Reading'),
      counts('2026-03-04T09:00:00', behaviours, 'Math'),
      { id: 'pi', method: 'PARTIAL_INTERVAL', date: '2026-03-05T10:00:00', studentName: 'Avery Lin', behaviors: [{ name: 'Tantrum' }], intervalSec: 10, observationDuration: 60, duration: 60, data: Array.from({ length: 6 }, (_, i) => [i % 2 === 0]), context: 'Reading' },
    ],
  ],
  [
    'twelve columns: counts, intervals, ABC, latency and duration',
    () => [
      ...[0, 1, 2].flatMap((i) => [counted(`2026-03-0${2 + i}`, 30 + i, { peer: 6 }), intervalActivitySession()]),
      abcSession(),
      latencySession(),
      durationSession(),
    ],
  ],
];

const svg = (w: number, h: number) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}"><rect width="${w}" height="${h}" fill="#eee"/></svg>`;
const filler = Array.from({ length: 160 }, (_, i) => `word${i}`).join(' ');

/** A write-up whose second figure is taller than what is left of the page it starts on. */
function tallFigure(height: number): PlainDocumentModel {
  return {
    frame: buildDocumentFrame({ title: 'Functional Behavior Assessment' }, frameContext),
    body: [paragraph(text(filler)), paragraph(text(filler))],
    exhibits: numberExhibits([
      { kind: 'figure', sourceId: 'event-record', number: 0, label: '', noteLabel: '', title: 'Calling out across observations', note: 'Each point is one observation.', svg: svg(520, 300) },
      { kind: 'figure', sourceId: 'event-record', number: 0, label: '', noteLabel: '', title: 'Calling out: Timing and Count', note: 'Each tick marks one recorded occurrence. '.repeat(6), svg: svg(468, height) },
    ] as never),
    appendix: [],
  };
}
const TALL = [560, 680, 880];

const words = (cell: TableCell) => (typeof cell === 'string' ? cell : cell.map((p) => p.text).join('')).split(/\s+/).filter((w) => w !== '');
const pagesOf = (path: string) => Number(/^Pages:\s+(\d+)/m.exec(execFileSync('pdfinfo', [path], { encoding: 'utf8' }))![1]);

/** The words of the summary table as printed: its header, and its body on the page the table starts on. */
function printedTable(path: string) {
  for (let page = 1; page <= pagesOf(path); page++) {
    const boxes = wordBoxes(path, page);
    const caption = boxes.findIndex((w, i) => w.word === 'Table' && boxes[i + 1]?.word === '1');
    if (caption < 0) continue;
    const below = (y: number) => boxes.filter((w) => w.y0 > y + 0.5);
    const date = below(boxes[caption].y0).find((w) => w.word === 'Date')!;
    const firstRow = below(date.y0).find((w) => w.word === 'Mar')!;
    const end = Math.min(...below(firstRow.y0 - 1).filter((w) => ['Page', 'Figure', 'Note.'].includes(w.word)).map((w) => w.y0));
    const header = boxes.filter((w) => w.y0 >= date.y0 - 0.5 && w.y0 < firstRow.y0 - 0.5).map((w) => w.word);
    const body = boxes.filter((w) => w.y0 >= firstRow.y0 - 0.5 && w.y0 < end - 0.5).map((w) => w.word);
    return { page, header, body };
  }
  throw new Error(`no Table 1 in ${path}`);
}

/** Converts Word files to PDF with LibreOffice, all in one run. */
function libreOffice(paths: string[]): string[] {
  const profile = mkdtempSync(join(temp.folder, 'lo-profile-'));
  execFileSync('soffice', ['--headless', `-env:UserInstallation=file://${profile}`, '--convert-to', 'pdf', '--outdir', join(temp.folder, 'lo'), ...paths], { stdio: 'pipe', timeout: 240_000 });
  return paths.map((p) => join(temp.folder, 'lo', p.split('/').pop()!.replace(/\.docx$/, '.pdf')));
}

async function docx(model: DocumentModel, name: string): Promise<string> {
  const { blob } = await buildDocxBlobFromModels([model], name, { rasterize: barsRasterizer, loadFont: readBundleFile });
  const path = join(temp.folder, `${name}.docx`);
  writeFileSync(path, new Uint8Array(await blob.arrayBuffer()));
  return path;
}

const reports = REPORTS.map(([name, sessions]) => ({ name, model: report(sessions()) }));
const printed = new Map<string, { pdf: string; word: string }>();
const figures = new Map<number, string>();

beforeAll(async () => {
  registerFontsFromFiles();
  const documents: string[] = [];
  for (const [i, { name, model }] of reports.entries()) {
    const { blob } = await buildPdfBlobFromModels([model], { rasterize: barsRasterizer });
    const pdf = join(temp.folder, `report-${i}.pdf`);
    writeFileSync(pdf, new Uint8Array(await blob.arrayBuffer()));
    documents.push(await docx(model, `report-${i}`));
    printed.set(name, { pdf, word: '' });
  }
  for (const height of TALL) documents.push(await docx(tallFigure(height), `tall-${height}`));
  const converted = libreOffice(documents);
  reports.forEach(({ name }, i) => (printed.get(name)!.word = converted[i]));
  TALL.forEach((height, i) => figures.set(height, converted[reports.length + i]));
}, 300_000);

describe('a report table', () => {
  test.each(reports.map(({ name }) => name))('keeps every word whole, in the PDF and in LibreOffice: %s', (name) => {
    const { model } = reports.find((r) => r.name === name)!;
    const table = model.exhibits.find((e): e is TableExhibit => e.kind === 'table' && e.id === 'eval-summary-table')!;
    const headerWords = table.columns.flatMap(words).sort();
    const bodyWords = new Set(table.rows.flatMap((row) => row.flatMap(words)));
    const files = printed.get(name)!;
    for (const [reader, path] of [['the PDF', files.pdf], ['LibreOffice', files.word]] as const) {
      const { page, header, body } = printedTable(path);
      expect(header.sort(), `${reader}: the header`).toEqual(headerWords);
      expect(body.length, `${reader}: the body`).toBeGreaterThan(0);
      expect(body.filter((w) => !bodyWords.has(w)), `${reader}: words of the body not in any cell`).toEqual([]);
      if (reader === 'the PDF') expect(overlappingWords(path, page), `${reader}: text printed over text`).toEqual([]);
    }
  });
});

describe('a figure taller than what is left of its page', () => {
  test.each(TALL)('of %i points keeps its caption and its note on the page of its picture in LibreOffice', (height) => {
    const path = figures.get(height)!;
    const imagePages = execFileSync('pdfimages', ['-list', path], { encoding: 'utf8' }).split('\n').slice(2).filter(Boolean).map((line) => Number(line.trim().split(/\s+/)[0]));
    const at = (pattern: RegExp) =>
      Array.from({ length: pagesOf(path) }, (_, i) => i + 1).filter((page) => pattern.test(execFileSync('pdftotext', ['-f', String(page), '-l', String(page), path, '-'], { encoding: 'utf8' })));
    expect(imagePages).toHaveLength(2);
    expect(at(/^Figure 2$/m), 'the caption').toEqual([imagePages[1]]);
    expect(at(/Calling out: Timing and Count/), 'the title').toEqual([imagePages[1]]);
    expect(at(/Each tick marks one recorded occurrence/), 'the note').toEqual([imagePages[1]]);
  });
});
