// Hover redraw of the antecedent–consequence diagram with eight triggers and
// eight outcomes, in headless Chromium on the built front end. Each step moves
// the pointer from one row to the next (the outcome rows and trigger rows in
// turn), as a practitioner sweeping down the diagram does, and takes what that
// frame costs before paint: React's update, the lit and dimmed rows' style and
// layout, and the arrow layer measured and drawn afresh. The baseline makes the
// same pointer moves over the diagram's column titles, where hovering does
// nothing, in the same page. Steps of both kinds alternate so that drift of the
// machine hits both. A second figure runs one step per animation frame and
// takes the intervals between frames, which include paint.
//   node bench/abc_diagram_hover.mjs [steps]
import { openPage, startFrontEnd } from '../web/tests/browser/support/frontEnd.mjs';

const steps = Number(process.argv[2] ?? 400);
const PAGE = 'tests/browser/fixtures/abc-diagram.html';
const app = await startFrontEnd([PAGE]);
try {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}?view=grid`);
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.getByRole('figure').waitFor();
  const result = await page.evaluate(async (steps) => {
    const rows = [...document.querySelectorAll('.cv-abc-diagram__row')];
    const titles = [...document.querySelectorAll('.cv-abc-diagram__side-title')];
    const box = document.querySelector('.cv-abc-diagram__box');
    const caption = document.querySelector('figcaption');
    const channel = new MessageChannel();
    // React runs a pointer update as a task of its own; a task posted after it runs once it is done.
    const afterReact = () => new Promise((resolve) => {
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });
    const move = (from, to) => {
      if (from) from.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: to, view: window }));
      to.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: from, view: window }));
    };
    // One pointer move and everything the frame needs before paint.
    const step = async (from, to) => {
      const start = performance.now();
      move(from, to);
      await afterReact();
      box.getBoundingClientRect();
      void document.body.offsetHeight;
      return performance.now() - start;
    };
    const work = [];
    const base = [];
    let missed = 0;
    let prevRow = null;
    let prevTitle = null;
    for (let i = 0; i < steps; i++) {
      const row = rows[i % rows.length];
      work.push(await step(prevRow, row));
      // Every step must have redrawn for the row now under the pointer.
      if (!caption.textContent.includes(row.querySelector('.cv-abc-diagram__row-text').textContent)) missed++;
      prevRow = row;
      const title = titles[i % titles.length];
      base.push(await step(prevTitle, title));
      prevTitle = title;
    }
    const arrowsDrawn = document.querySelectorAll('.cv-abc-diagram__arrows path').length;
    // One move per animation frame: the intervals between frames, paint included.
    const frames = async (targets) => {
      const intervals = [];
      let last = await new Promise(requestAnimationFrame);
      let prev = null;
      for (let i = 0; i < Math.min(steps, 150); i++) {
        const to = targets[i % targets.length];
        move(prev, to);
        prev = to;
        const now = await new Promise(requestAnimationFrame);
        intervals.push(now - last);
        last = now;
      }
      return intervals;
    };
    const frameWork = await frames(rows);
    const frameBase = await frames(titles);
    return { work, base, frameWork, frameBase, rows: rows.length, arrowsDrawn, missed };
  }, steps);
  const sorted = (list) => [...list].sort((a, b) => a - b);
  const at = (list, q) => sorted(list)[Math.min(list.length - 1, Math.floor(q * list.length))];
  const fmt = (n) => n.toFixed(2);
  console.log(`rows: ${result.rows} (8 triggers, 8 outcomes); arrows in the layer after the last step: ${result.arrowsDrawn}; steps that did not redraw: ${result.missed}`);
  console.log(
    `hover step before paint: median ${fmt(at(result.work, 0.5))} ms, p95 ${fmt(at(result.work, 0.95))} ms, max ${fmt(Math.max(...result.work))} ms` +
      ` (baseline median ${fmt(at(result.base, 0.5))} ms, p95 ${fmt(at(result.base, 0.95))} ms; ratio of medians ${fmt(at(result.work, 0.5) / at(result.base, 0.5))})`,
  );
  console.log(
    `frame interval, one hover change per frame: median ${fmt(at(result.frameWork, 0.5))} ms, p95 ${fmt(at(result.frameWork, 0.95))} ms` +
      ` (baseline median ${fmt(at(result.frameBase, 0.5))} ms, p95 ${fmt(at(result.frameBase, 0.95))} ms)`,
  );
  console.log('target: 16 ms per frame');
  if (problems.length) console.log(`page problems: ${problems.join('; ')}`);
  await page.close();
} finally {
  await app.close();
}
