// The exhibit charts of a session as Chromium draws them: every text stays
// inside the drawing and no two texts run into each other. Widths are
// estimated from character counts, so a text drawn in a font wider than the
// estimate may overhang by that excess and no more. With CORVANE_SCREENSHOTS
// naming a folder, each chart is also saved there as a PNG to look at.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { launchChromium } from './support/frontEnd.mjs';
import { measureSvgTexts } from './support/svgTexts.mjs';

const web = resolve(import.meta.dirname, '../..');
const shots = process.env.CORVANE_SCREENSHOTS;
let browser;
let charts = [];

before(async () => {
  const { createServer } = await import(pathToFileURL(createRequire(resolve(web, 'package.json')).resolve('vite')).href);
  const server = await createServer({ root: web, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
  try {
    const f = await server.ssrLoadModule('/src/features/exhibits/exhibitSessions.fixture.ts');
    const c = await server.ssrLoadModule('/src/features/exhibits/charts.ts');
    const e = await server.ssrLoadModule('/src/features/exhibits/eventRecord.ts');
    const r = (session) => f.resultsOf(session);
    const long = f.manualSummarySession();
    long.summaryData.behaviors.push({ name: 'Verbal protest when asked to transition between classroom centers', type: 'percentage', value: 99.6 });
    const many = f.latencySession();
    many.latencyEntries = Array.from({ length: 60 }, (_, i) => ({ behaviorName: 'Begins task', promptElapsed: i * 20, ...(i % 7 === 3 ? { noResponse: true } : { responseElapsed: i * 20 + 3, latency: (i % 9) + 0.5 }) }));
    const seven = f.frequencySession({ peer: true, behaviors: ['Calling out', 'Out of seat', 'Talking back', 'Touching others', 'Off task', 'Humming', 'Crying'], count: 300 });
    charts = [
      ['duration-timeline', c.durationTimelineChart(r(f.durationSession()))],
      ['duration-timeline-1205s', c.durationTimelineChart(r(f.durationSession({ observationDuration: 1205, duration: 1205 })))],
      ['latency-trials', c.latencyTrialsChart(r(f.latencySession()))],
      ['latency-trials-60', c.latencyTrialsChart(r(many))],
      ['abc-flow', c.abcBarChart(r(f.abcSession()))],
      ['manual-bars', c.manualMeasuresChart(r(long))],
      ['activity-breakdown', c.activityBreakdownChart(r(f.intervalActivitySession()))],
      ['event-record-one', e.eventRecordChart(r(f.frequencySession({ behaviors: ['Calling out'] })))],
      ['event-record-behaviors', e.eventRecordChart(r(f.frequencySession()))],
      ['event-record-peer', e.eventRecordChart(r(f.frequencySession({ peer: true })))],
      ...e.eventRecordPrintParts(r(seven)).map((svg, i) => [`event-record-part-${i + 1}`, svg]),
    ];
  } finally {
    await server.close();
  }
  browser = await launchChromium();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => browser?.close());

test('every exhibit chart keeps its texts inside the drawing and apart', async () => {
  const page = await browser.context.newPage();
  for (const [name, svg] of charts) {
    assert.ok(svg, `${name} drew nothing`);
    const [, , w, h] = /viewBox="([^"]+)"/.exec(svg)[1].split(/\s+/).map(Number);
    await page.setViewportSize({ width: Math.ceil(w * 2), height: Math.ceil(h * 2) });
    await page.setContent(`<!doctype html><body style="margin:0;background:#fff">${svg.replace('<svg ', `<svg style="display:block;width:${w * 2}px;height:${h * 2}px" `)}</body>`);
    const measured = await page.evaluate(measureSvgTexts);
    for (const t of measured.texts) {
      // A font wider than the estimate may overhang by its excess width.
      const slack = Math.max(0, t.right - t.left - t.estimate) + 0.5;
      assert.ok(t.left >= -slack && t.right <= measured.width + slack, `${name}: "${t.text}" runs out sideways (${t.left.toFixed(1)}–${t.right.toFixed(1)})`);
      assert.ok(t.top >= -1 && t.bottom <= measured.height + 1, `${name}: "${t.text}" runs out at the top or bottom`);
    }
    // Texts overlap only by more than the font's excess over the estimate.
    const shrunk = measured.texts.map((t) => {
      if (t.rotated) return t;
      const excess = Math.max(0, t.right - t.left - t.estimate);
      return { ...t, left: t.left + excess / 2, right: t.right - excess / 2, top: t.top + 1, bottom: t.bottom - 1 };
    });
    for (let i = 0; i < shrunk.length; i++) {
      for (let j = i + 1; j < shrunk.length; j++) {
        const a = shrunk[i];
        const b = shrunk[j];
        const overlaps = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        assert.ok(!overlaps, `${name}: "${a.text}" and "${b.text}" overlap`);
      }
    }
    if (shots) await page.screenshot({ path: join(shots, `exhibit-${name}.png`) });
  }
  await page.close();
});
