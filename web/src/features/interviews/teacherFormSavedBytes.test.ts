// @vitest-environment node
/// <reference types="node" />
// The saved teacher form is the same file, byte for byte, as the one this
// build has always written for the same form at the same moment: the digests
// below are of files written before the preview began to keep laid-out parts,
// and the file stays the same when previews were drawn first on the same
// thread (the page's own, where there is no worker), with their kept parts.
import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { previewParts } from './TeacherFormPreviews';
import { buildTeacherFormPdf } from './renderTeacherFormPdf';
import { formSnapshotFixture } from './teacherFormFixtures';
import { forgetLaidOutExample, rowCellsKeptFor, teacherFormDrawing } from './teacherFormPdfBytes';

afterEach(() => vi.useRealTimers());

// The creation time is written into the file: every file here is made at this moment.
const MADE_AT = new Date('2026-03-02T15:04:05Z');

async function savedDigest(snapshot: ReturnType<typeof formSnapshotFixture>) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(MADE_AT);
  try {
    const { blob } = await buildTeacherFormPdf({ snapshot });
    return createHash('sha256').update(new Uint8Array(await blob.arrayBuffer())).digest('hex');
  } finally {
    vi.useRealTimers();
  }
}

const cases = [
  { name: 'two behaviours, eight rows', snapshot: formSnapshotFixture({ rowCount: 8 }), sha256: '5c1e6ede215fc0f0c814add428efe68e2e7998e1cf40add7657076adb7b0a577' },
  { name: 'five behaviours, three rows', snapshot: formSnapshotFixture({ rowCount: 3, behaviors: 5 }), sha256: 'ee40c67240ee45c71f8cad293468f2acc382fe43e3ed1d9158d6a803c68e6212' },
  { name: 'one behaviour, two rows', snapshot: formSnapshotFixture({ rowCount: 2, behaviors: 1 }), sha256: 'c216b8059f847752c93d8aeb4dabb003856ecd8f73b59adbe130aa961b450654' },
];

describe('the saved teacher form', { timeout: 60_000 }, () => {
  it.each(cases)('$name is the same file as before', async ({ snapshot, sha256 }) => {
    forgetLaidOutExample();
    expect(await savedDigest(snapshot)).toBe(sha256);
  });

  it.each(cases)('$name is the same file after its previews were drawn with kept parts', async ({ snapshot, sha256 }) => {
    forgetLaidOutExample();
    const { reference, log } = previewParts(snapshot, 'antecedents', 0);
    // Twice each: the second drawing puts the kept example and row cells in.
    for (let i = 0; i < 2; i++) {
      await teacherFormDrawing({ ...reference, snapshot: { ...reference.snapshot, teacherName: `Teacher ${i}` } });
      if (log) await teacherFormDrawing({ ...log, snapshot: { ...log.snapshot, teacherName: `Teacher ${i}` } });
    }
    expect(rowCellsKeptFor(snapshot)).toBe(true);
    expect(await savedDigest(snapshot)).toBe(sha256);
  });
});
