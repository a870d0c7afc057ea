// @vitest-environment node
/// <reference types="node" />
// The preview's first pages, laid out from the head of the text alone, are
// the whole file's first pages word for word, place for place and pixel for
// pixel, but for the footer (whose total only the whole layout knows); they
// are handed over before the whole file, wait only for the figures they
// show, and a document too short to gain gives none.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { buildPdfBlobFromModels } from './buildPdf';
import { onePageModel } from './pdfFixtures';
import { longReport } from './pdfLongReport.fixture';
import { barsRasterizer, readPdf, registerFontsFromFiles, tempFolder, wordBoxes, writePdf } from './pdfTestSupport';

const temp = tempFolder('corvane-pdf-first-pages-');
beforeAll(registerFontsFromFiles);
afterAll(temp.remove);

/** Where the footer prints: absolute at 28 points from the bottom of a 792-point page. */
const FOOTER_TOP = 792 - 56;
const words = (path: string, page: number) => wordBoxes(path, page).filter((w) => w.y0 < FOOTER_TOP);

/** A page drawn at 50 dots per inch down to the footer, as raw pixels. */
function pixelsAboveFooter(path: string, page: number): Buffer {
  const out = join(temp.folder, `pixels-${page}`);
  const height = String(Math.floor(((FOOTER_TOP - 4) * 50) / 72));
  execFileSync('pdftoppm', ['-r', '50', '-f', String(page), '-l', String(page), '-singlefile', '-x', '0', '-y', '0', '-W', '425', '-H', height, path, out]);
  return readFileSync(`${out}.ppm`);
}

/** How many pictures pages `first` to `last` of a file draw. */
const picturesOn = (path: string, first: number, last: number) =>
  execFileSync('pdfimages', ['-list', '-f', String(first), '-l', String(last), path], { encoding: 'utf8' }).trim().split('\n').length - 2;

/** Drawings that, after the first `free`, wait until `release` is called; `started` counts the drawings begun. */
function gatedAfter(free: number) {
  let release: () => void = () => {};
  const released = new Promise<void>((resolve) => (release = resolve));
  const gate = { started: 0, release, rasterize: null as unknown as typeof barsRasterizer };
  gate.rasterize = async (svg, options) => {
    if (++gate.started > free) await released;
    return barsRasterizer(svg, options);
  };
  return gate;
}

async function previewBuild(models: Parameters<typeof buildPdfBlobFromModels>[0], rasterize: typeof barsRasterizer = barsRasterizer) {
  const events: string[] = [];
  let firstPages: Blob | null = null;
  const built = await buildPdfBlobFromModels(models, {
    rasterize,
    previewOutline: true,
    onFirstPages: (blob) => {
      events.push('first pages');
      firstPages = blob;
    },
  }).then((b) => (events.push('whole'), b));
  return { built, firstPages: firstPages as Blob | null, events };
}

describe('the first pages of a long report', { timeout: 180_000 }, () => {
  it.each([
    ['without its appendix', false],
    ['with its appendix', true],
  ])('%s are the whole file’s first pages but for the footer, handed over first', async (name, appendix) => {
    const { built, firstPages, events } = await previewBuild([longReport({ appendix })]);
    expect(events).toEqual(['first pages', 'whole']);
    const whole = await writePdf(temp.folder, `whole-${appendix}`, built.blob);
    const first = await writePdf(temp.folder, `first-${appendix}`, firstPages!);
    expect(first.pages).toBeGreaterThanOrEqual(1);
    expect(first.pages).toBeLessThan(whole.pages);
    for (let p = 1; p <= first.pages; p++) {
      const expected = words(whole.path, p);
      expect(expected.length, `page ${p}`).toBeGreaterThan(20);
      expect(words(first.path, p), `page ${p}`).toEqual(expected);
      // The figures drawn, not their stand-ins, and nothing else apart.
      expect(pixelsAboveFooter(first.path, p).equals(pixelsAboveFooter(whole.path, p)), `page ${p}`).toBe(true);
      // No footer rather than a wrong total.
      expect(first.text(p)).not.toMatch(/Page \d+ of/);
      expect(whole.text(p)).toContain(`Page ${p} of ${whole.pages}`);
    }
  });

  it('waits only for the figures the first pages show', async () => {
    const report = longReport();
    const plain = await previewBuild([report]);
    const first = await writePdf(temp.folder, 'first-plain', plain.firstPages!);
    const whole = await writePdf(temp.folder, 'whole-plain', plain.built.blob);
    const shown = picturesOn(whole.path, 1, first.pages);
    expect(picturesOn(whole.path, 1, whole.pages)).toBeGreaterThan(shown + 1);
    // Every drawing after those the first pages show waits until the first pages are given.
    const gate = gatedAfter(shown);
    const events: string[] = [];
    const built = await buildPdfBlobFromModels([report], {
      rasterize: gate.rasterize,
      previewOutline: true,
      onFirstPages: () => {
        events.push(`first pages after ${Math.min(gate.started, shown)} drawings`);
        gate.release();
      },
    });
    expect(events).toEqual([`first pages after ${shown} drawings`]);
    expect((await writePdf(temp.folder, 'whole-gated', built.blob)).pages).toBe(whole.pages);
  });

  it('starts no further figure until the first pages are opened', async () => {
    const report = longReport();
    const plain = await previewBuild([report]);
    const shown = picturesOn((await writePdf(temp.folder, 'whole-held', plain.built.blob)).path, 1, (await writePdf(temp.folder, 'first-held', plain.firstPages!)).pages);
    // The drawings after those the first pages show wait until the first pages are given.
    const gate = gatedAfter(shown);
    let opened: () => void = () => {};
    const atFirstPages: number[] = [];
    const building = buildPdfBlobFromModels([report], {
      rasterize: gate.rasterize,
      previewOutline: true,
      onFirstPages: () => {
        atFirstPages.push(gate.started);
        gate.release();
        return new Promise<void>((resolve) => (opened = resolve));
      },
    });
    await expect.poll(() => atFirstPages.length, { timeout: 60_000 }).toBe(1);
    // The drawing under way when the head was laid out ends; no other starts while the first pages open.
    for (let i = 0; i < 50; i++) await new Promise((resolve) => setImmediate(resolve));
    expect(gate.started).toBe(atFirstPages[0]);
    opened();
    const built = await building;
    expect(gate.started).toBeGreaterThan(atFirstPages[0]);
    expect(built.figuresOmitted).toBe(0);
  });

  it('gives no first pages when a figure could not be drawn, since the whole file numbers its figures anew', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    // The first figure drawn never draws, however often it is tried.
    let broken: string | null = null;
    const failingFirst: typeof barsRasterizer = async (svg, options) => {
      broken ??= svg;
      if (svg === broken) throw new Error('the picture would not load');
      return barsRasterizer(svg, options);
    };
    const { built, firstPages, events } = await previewBuild([longReport()], failingFirst);
    expect(events).toEqual(['whole']);
    expect(firstPages).toBeNull();
    expect(built.figuresOmitted).toBe(1);
    warn.mockRestore();
  });

  it('gives no first pages for a document whose head would be the whole of it', async () => {
    const { built, firstPages, events } = await previewBuild([onePageModel()]);
    expect(events).toEqual(['whole']);
    expect(firstPages).toBeNull();
    expect(readPdf((await writePdf(temp.folder, 'one', built.blob)).path).pages).toBe(1);
  });
});
