// The records file's bytes made piece by piece are, byte for byte, the UTF-8
// of its text made whole.
import { describe, expect, test } from 'vitest';
import { rawDataExportBytes, rawDataExportParts } from './rawDataWireBody';
import { buildRawDataExport, serializeRawDataExport } from './rawDataExport';
import { inMemoryStorage, seedCaseload } from './rawData.fixture';

const whole = (file: unknown) => new TextEncoder().encode(JSON.stringify(file, null, 2));

const text = (bytes: Uint8Array) => Buffer.from(bytes).toString('utf8');
const sameBytes = (a: Uint8Array, b: Uint8Array) => Buffer.from(a).equals(Buffer.from(b));

const CASES: [string, unknown][] = [
  ['empty lists and objects', { app: 'corvane', data: { sessions: [], groups: {}, rooms: [[]] } }],
  [
    'text JSON escapes: quotes, backslashes, line breaks, controls, separators, non-Latin-1 and lone surrogates',
    { data: { sessions: [{ notes: 'He said "no"\\ then\nleft\t\u0001 \u2028 · Zoë 名前 😀 \ud800 end' }], students: [{ name: '\udc00' }] } },
  ],
  [
    'members JSON leaves out, array holes it prints as null, numbers and dates',
    { data: { sessions: [{ a: undefined, f: () => 1, n: -0.5e-7, big: 1e21, when: new Date(Date.UTC(2026, 0, 2)) }, undefined, null], x: undefined } },
  ],
  ['records nested deeper than the pieces', { data: { sessions: [{ data: [[true, false], [null]], nested: { deep: { deeper: [1, { k: 'v' }] } } }] } }],
  ['a plain value', 'just text'],
];

describe('the records file as bytes', () => {
  test.each(CASES)('%s', (_name, file) => {
    expect(text(rawDataExportBytes(file))).toBe(text(whole(file)));
    expect(sameBytes(rawDataExportBytes(file), whole(file))).toBe(true);
  });

  test('a seeded caseload, larger than one block of bytes, and its text as the file holds it', async () => {
    localStorage.clear();
    const store = inMemoryStorage();
    await seedCaseload(store, { students: 20, sessionsPerStudent: 40 });
    const file = await buildRawDataExport({ studentId: null }, store);
    const expected = new TextEncoder().encode(serializeRawDataExport(file));
    const body = rawDataExportBytes(file);
    expect(body.length).toBeGreaterThan(1 << 20);
    expect(sameBytes(body, expected)).toBe(true);
    // Handed over, the file's records are let go as they are written, and the bytes are the same.
    const handedOver = rawDataExportBytes(file, { releaseRecords: true });
    expect(sameBytes(handedOver, expected)).toBe(true);
    expect(file.data.sessions.length).toBeGreaterThan(0);
    expect(file.data.sessions.every((session) => session === null)).toBe(true);
  });
});

const joined = (parts: Uint8Array[]) => Buffer.concat(parts.map((part) => Buffer.from(part)));

describe('the records file in parts', () => {
  test.each(CASES)('%s: the parts joined are the bytes made in one piece, whatever the part size', (_name, file) => {
    for (const partBytes of [4, 5, 64, 1 << 20]) {
      const parts = [...rawDataExportParts(file, { partBytes })];
      expect(parts.length).toBeGreaterThan(0);
      expect(joined(parts).equals(Buffer.from(rawDataExportBytes(file)))).toBe(true);
    }
  });

  test('a seeded caseload goes in several parts, none much over the part size, that join to the file as one piece', async () => {
    localStorage.clear();
    const store = inMemoryStorage();
    await seedCaseload(store, { students: 20, sessionsPerStudent: 40 });
    const file = await buildRawDataExport({ studentId: null }, store);
    const oneShot = Buffer.from(new TextEncoder().encode(serializeRawDataExport(file)));
    const partBytes = 1 << 18;
    const parts = [...rawDataExportParts(file, { releaseRecords: true, partBytes })];
    expect(parts.length).toBeGreaterThan(3);
    expect(parts.every((part) => part.length <= partBytes)).toBe(true);
    expect(joined(parts).equals(oneShot)).toBe(true);
    expect(file.data.sessions.every((session) => session === null)).toBe(true);
  });

  test('a part is made only when it is asked for', () => {
    const file = { data: { sessions: Array.from({ length: 50 }, (_, i) => ({ id: `s-${i}`, notes: 'x'.repeat(100) })) } };
    const parts = rawDataExportParts(file, { releaseRecords: true, partBytes: 512 });
    expect(parts.next().done).toBe(false);
    // Only the records of the first part or so have been written and let go.
    const released = file.data.sessions.filter((session) => session === null).length;
    expect(released).toBeGreaterThan(0);
    expect(released).toBeLessThan(10);
  });
});
