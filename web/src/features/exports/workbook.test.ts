// @vitest-environment node
/// <reference types="node" />
// The workbook as a spreadsheet program meets it: the ZIP unpacked and its
// parts read, then the file opened by openpyxl (Debian's, not a private copy)
// to read back values, number formats, styles, frozen panes and filters.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { strFromU8, unzipSync } from 'fflate';
import { afterAll, describe, expect, test } from 'vitest';
import { buildSessionResults } from '../../domain/results/resultsRecord';
import type { Sheet } from './sheet';
import { csvField, sessionCsv } from './csv';
import { cellLimited, columnName, sessionWorkbook, writeWorkbook, XLSX_MIME, xmlText } from './workbook';

const folder = mkdtempSync(join(tmpdir(), 'workbook-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const LONG_NOTE = 'n'.repeat(40_000);
const AT = new Date(2026, 2, 5, 9, 15, 42, 500).getTime();

const threeTables: Sheet = {
  tables: [
    { tab: 'Session', header: null, rows: [['Student', '=HYPERLINK("x")'], ['Date', { kind: 'date', ms: AT }], ['Start time', { kind: 'time', ms: AT, precision: 'minute' }], ['Blank', '  ']], wrap: [1], keep: [] },
    {
      tab: 'Marks',
      header: ['#', 'Elapsed', 'Clock time', 'Note'],
      rows: [
        [1, { kind: 'elapsed', seconds: 3725 }, { kind: 'time', ms: AT, precision: 'second' }, LONG_NOTE],
        [2, { kind: 'elapsed', seconds: 5 }, null, 'Said "no" & <left>\u000b_x0041_\u0001'],
        [3, null, null, 'Said "no" & <left>\u000b_x0041_\u0001'],
      ],
      wrap: [3],
      keep: [0],
    },
    { tab: 'Notes', header: ['Note #', 'Tags'], rows: [[1, 'a, b']], wrap: [], keep: [] },
  ],
};

async function unzipped(blob: Blob): Promise<Record<string, string>> {
  const files = unzipSync(new Uint8Array(await blob.arrayBuffer()));
  return Object.fromEntries(Object.entries(files).map(([path, bytes]) => [path, strFromU8(bytes)]));
}

function openpyxl(path: string): Record<string, unknown> {
  const script = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "active": wb.active.title}
for ws in wb.worksheets:
    cells = {}
    for row in ws.iter_rows():
        for c in row:
            if c.value is None:
                continue
            v = c.value
            if hasattr(v, "isoformat"):
                v = v.isoformat()
            elif hasattr(v, "total_seconds"):
                v = v.total_seconds()
            cells[c.coordinate] = {"v": v, "fmt": c.number_format, "bold": bool(c.font.b), "wrap": bool(c.alignment.wrap_text), "type": c.data_type}
    out[ws.title] = {"cells": cells, "freeze": ws.freeze_panes, "filter": ws.auto_filter.ref,
                     "widths": {k: d.width for k, d in ws.column_dimensions.items()}}
print(json.dumps(out))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8' }));
}

describe('the package', () => {
  test('three tables: sheets 1 to 3, styles as rId4, shared strings as rId5, number formats 164 to 167', async () => {
    const blob = writeWorkbook(threeTables);
    expect(blob.type).toBe(XLSX_MIME);
    const parts = await unzipped(blob);
    expect(Object.keys(parts).sort()).toEqual([
      '[Content_Types].xml', '_rels/.rels', 'docProps/app.xml', 'docProps/core.xml', 'xl/_rels/workbook.xml.rels', 'xl/sharedStrings.xml', 'xl/styles.xml',
      'xl/workbook.xml', 'xl/worksheets/sheet1.xml', 'xl/worksheets/sheet2.xml', 'xl/worksheets/sheet3.xml',
    ]);
    const rels = [...parts['xl/_rels/workbook.xml.rels'].matchAll(/Id="(rId\d+)"[^>]*\/(\w+)" Target="([^"]+)"/g)].map((m) => m.slice(1).join(' '));
    expect(rels).toEqual(['rId1 worksheet worksheets/sheet1.xml', 'rId2 worksheet worksheets/sheet2.xml', 'rId3 worksheet worksheets/sheet3.xml', 'rId4 styles styles.xml', 'rId5 sharedStrings sharedStrings.xml']);
    expect([...parts['_rels/.rels'].matchAll(/Id="(rId\d)"[^>]*Target="([^"]+)"/g)].map((m) => `${m[1]} ${m[2]}`)).toEqual(['rId1 xl/workbook.xml', 'rId2 docProps/core.xml', 'rId3 docProps/app.xml']);
    expect([...parts['xl/styles.xml'].matchAll(/numFmtId="(\d+)" formatCode="([^"]+)"/g)].map((m) => `${m[1]} ${m[2]}`)).toEqual([
      '164 [h]:mm:ss', '165 h:mm:ss AM/PM', '166 h:mm AM/PM', '167 mmm d, yyyy',
    ]);
    expect(parts['docProps/app.xml']).toContain('<Application>Corvane</Application>');
    expect(parts['docProps/core.xml']).toMatch(/<dcterms:created xsi:type="dcterms:W3CDTF">\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ<\/dcterms:created>/);
    // Each distinct text once, in first use order; the blank text is not written at all.
    const strings = [...parts['xl/sharedStrings.xml'].matchAll(/<t xml:space="preserve">([^<]*)<\/t>/g)].map((m) => m[1]);
    expect(strings.slice(0, 4)).toEqual(['Student', '=HYPERLINK(&quot;x&quot;)', 'Date', 'Start time']);
    expect(parts['xl/worksheets/sheet1.xml']).not.toContain('<f>');
    expect(strings.filter((s) => s.startsWith('Said'))).toEqual(['Said &quot;no&quot; &amp; &lt;left&gt;\n_x005F_x0041_']);
    expect(parts['xl/worksheets/sheet1.xml']).not.toContain('Blank</');
    expect(parts['xl/worksheets/sheet1.xml']).not.toMatch(/r="B4"/);
    // Elapsed 3725 s is a fraction of a day with the elapsed style.
    expect(parts['xl/worksheets/sheet2.xml']).toMatch(/<c r="B2" s="3"><v>0\.04311342592592/);
  });

  test('column letters, the cell limit and XML text', () => {
    expect([0, 25, 26, 27, 51, 52, 701, 702].map(columnName)).toEqual(['A', 'Z', 'AA', 'AB', 'AZ', 'BA', 'ZZ', 'AAA']);
    const cut = cellLimited(LONG_NOTE);
    expect([cut.length, cut.endsWith('n\u2026')]).toEqual([32767, true]);
    // A surrogate pair that the cut would split is left out whole.
    const emoji = `${'a'.repeat(32765)}\u{1F600}tail`;
    expect(cellLimited(emoji)).toBe(`${'a'.repeat(32765)}\u2026`);
    expect(cellLimited('short')).toBe('short');
    expect(xmlText("a\fb\u0000c\ufffe\uffffd\te\r'")).toBe('a bcd\te\r&apos;');
  });
});

describe('opened by openpyxl', { timeout: 60_000 }, () => {
  test('values, number formats, bold header and first column, wrapping, frozen header row and filter', async () => {
    const path = join(folder, 'three.xlsx');
    writeFileSync(path, new Uint8Array(await writeWorkbook(threeTables).arrayBuffer()));
    const book = openpyxl(path) as Record<string, { cells: Record<string, { v: unknown; fmt: string; bold: boolean; wrap: boolean; type: string }>; freeze: string | null; filter: string | null; widths: Record<string, number> }> & {
      sheets: string[];
      active: string;
    };
    expect(book.sheets).toEqual(['Session', 'Marks', 'Notes']);
    expect(book.active).toBe('Session');
    const session = book.Session;
    expect(session.cells.A1).toEqual({ v: 'Student', fmt: 'General', bold: true, wrap: false, type: 's' });
    expect(session.cells.B1).toEqual({ v: '=HYPERLINK("x")', fmt: 'General', bold: false, wrap: true, type: 's' });
    expect(session.cells.B2).toMatchObject({ v: '2026-03-05T00:00:00', fmt: 'mmm d, yyyy' });
    expect(session.cells.B3).toMatchObject({ v: '2026-03-05T09:15:00', fmt: 'h:mm AM/PM' });
    expect(session.cells.B4).toBeUndefined();
    expect([session.freeze, session.filter]).toEqual([null, null]);

    const marks = book.Marks;
    expect(marks.cells.A1).toMatchObject({ v: '#', bold: true });
    expect(marks.cells.B2.fmt).toBe('[h]:mm:ss');
    expect(Number(marks.cells.B2.v)).toBeCloseTo(3725, 3);
    expect(marks.cells.C2).toMatchObject({ v: '2026-03-05T09:15:42', fmt: 'h:mm:ss AM/PM' });
    expect(marks.cells.D2.wrap).toBe(true);
    expect(String(marks.cells.D2.v)).toHaveLength(32767);
    expect(marks.cells.D3.v).toBe('Said "no" & <left>\n_x0041_');
    expect([marks.freeze, marks.filter]).toEqual(['A2', 'A1:D4']);
    expect(marks.widths).toMatchObject({ A: 8, B: 9, C: 12, D: 60 });
  });

  test('text that begins like a formula is the user\'s own text: a string cell, no apostrophe', async () => {
    const texts = ['=SUM(A1)', '+1 prompt', '-took the pencil', '@teacher asked', '\tindented', "'quoted already"];
    const sheet: Sheet = { tables: [{ tab: 'Notes', header: ['Note'], rows: texts.map((t) => [t]), wrap: [], keep: [] }] };
    const path = join(folder, 'formula-like.xlsx');
    writeFileSync(path, new Uint8Array(await writeWorkbook(sheet).arrayBuffer()));
    const cells = (openpyxl(path) as Record<string, { cells: Record<string, { v: unknown; type: string }> }>).Notes.cells;
    expect(texts.map((_, i) => cells[`A${i + 2}`])).toEqual(texts.map((v) => ({ v, type: 's' })).map((c) => expect.objectContaining(c)));
  });

  // Each method's own tab, with what a practitioner types that begins like a
  // formula: the workbook holds it as typed (a string cell, which no
  // spreadsheet evaluates), the CSV of the same session guards it with an
  // apostrophe, and neither doubles the guard.
  const [at, eq, plus, minus] = ['@teacher -said stop', '=HYPERLINK("x")', '+1 more', '-took the pencil'];
  type MethodCase = [method: string, session: Record<string, unknown>, typed: Record<string, string[]>];
  const t0 = new Date('2026-03-05T09:00:00').getTime();
  test.each<MethodCase>([
    [
      'ABC',
      {
        method: 'ABC', behaviors: [{ name: eq }], observationDuration: 600, duration: 600,
        abcEntries: [{ id: 'a1', elapsed: 65, timestamp: t0 + 65_000, _source: 'desktop', antecedent: { tags: [plus], text: at }, behaviors: [eq], behaviorDescription: minus, consequence: { tags: [], text: at }, activity: 'other', activityText: minus }],
      },
      { Behaviors: [eq], Entries: [plus, at, eq, minus] },
    ],
    [
      'DURATION',
      {
        method: 'DURATION', behaviors: [{ name: at }], observationDuration: 300, duration: 300,
        durationEntries: [{ behaviorName: at, startElapsed: 10, endElapsed: 40, duration: 30, timestamp: '2026-03-05T09:00:10', endTimestamp: '2026-03-05T09:00:40', _source: 'desktop' }],
      },
      { Behaviors: [at], Episodes: [at] },
    ],
    [
      'LATENCY',
      {
        method: 'LATENCY', behaviors: [{ name: minus }], latencyStimulus: eq, observationDuration: 300, duration: 300,
        latencyEntries: [{ trialNumber: 1, behaviorName: minus, promptElapsed: 20, responseElapsed: 24, latency: 4, noResponse: false, timestamp: '2026-03-05T09:00:20', promptDetail: at }],
      },
      { Session: [eq], Trials: [minus, at] },
    ],
    ['PARTIAL_INTERVAL', { method: 'PARTIAL_INTERVAL', behaviors: [{ name: plus }], intervalSec: 10, observationDuration: 20, duration: 20, data: [[true], [false]] }, { Intervals: [plus] }],
  ])('%s: formula-like text reaches the workbook as typed and the CSV guarded', async (method, fields, typed) => {
    const session = buildSessionResults(
      { id: `s-${method}`, date: '2026-03-05T09:00:00', studentName: 'Maya Lopez', source: 'desktop', ...fields },
      { interventions: [] },
    );
    const path = join(folder, `formula-${method}.xlsx`);
    writeFileSync(path, new Uint8Array(await sessionWorkbook(session).arrayBuffer()));
    const book = openpyxl(path) as Record<string, { cells: Record<string, { v: unknown; type: string }> }> & { sheets: string[] };
    const texts = (tab: string) => Object.values(book[tab].cells).filter((c) => typeof c.v === 'string').map((c) => c.v as string);
    for (const [tab, expected] of Object.entries(typed)) {
      for (const text of expected) expect(texts(tab), `${tab}: ${text}`).toContain(text);
    }
    for (const tab of book.sheets) for (const text of texts(tab)) expect(text, `${tab} carries no CSV guard`).not.toMatch(/^'[=+\-@]/);
    const csv = sessionCsv(session);
    for (const text of Object.values(typed).flat()) expect(csv, text).toContain(csvField(text));
    expect(csv).not.toContain("''");
  });

  test('a recorded session as a workbook', async () => {
    const session = buildSessionResults(
      {
        id: 's1', method: 'FREQUENCY', date: '2026-03-05T09:00:00', studentName: 'Maya Lopez', source: 'desktop', behaviors: [{ name: 'Calling out' }],
        observationDuration: 120, duration: 120,
        frequencyEvents: [{ id: 'e1', behaviorIndex: 0, behaviorName: 'Calling out', elapsed: 3725 / 60, timestamp: new Date('2026-03-05T09:01:02').getTime() }],
        logEntries: [{ text: '-took the pencil', elapsed: 30, tags: ['hall'] }],
      },
      { interventions: [] },
    );
    const path = join(folder, 'session.xlsx');
    writeFileSync(path, new Uint8Array(await sessionWorkbook(session).arrayBuffer()));
    const book = openpyxl(path) as Record<string, { cells: Record<string, { v: unknown; fmt: string }> }> & { sheets: string[] };
    expect(book.sheets).toEqual(['Session', 'Behaviors', 'Marks', 'Notes']);
    expect(book.Session.cells.B1.v).toBe('Maya Lopez');
    const noteTexts = Object.values(book.Notes.cells).map((c) => c.v);
    expect(noteTexts).toContain('-took the pencil');
    expect(noteTexts).toContain('hall');
  });
});
