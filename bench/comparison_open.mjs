// Opening a student's comparison screen with many sessions, in headless
// Chromium on the built front end with the in-memory backend. "first" is the
// first opening in the page (the screen's code is fetched then); "warm" opens
// it again after going back to the sessions, several times. Each figure runs
// from the click on "Compare sessions" until the session record is in the page
// and the next frame has been painted.
//   node bench/comparison_open.mjs [sessions] [warm runs]
import { openPage, startFrontEnd } from '../web/tests/browser/support/frontEnd.mjs';
import { seedComparison } from '../web/tests/browser/fixtures/comparisonSessions.mjs';

const count = Number(process.argv[2] ?? 200);
const runs = Number(process.argv[3] ?? 10);
const app = await startFrontEnd();
try {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.getByRole('heading', { name: 'Add your first student.' }).waitFor();
  await seedComparison(page, count);
  await page.reload();
  await page.getByRole('row', { name: /Robin Example/ }).click();
  await page.getByRole('button', { name: 'Compare sessions' }).waitFor();
  const open = () =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const start = performance.now();
          const done = () => {
            if (!document.querySelector('table[aria-label="Sessions"] tbody tr')) return false;
            requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
            return true;
          };
          const observer = new MutationObserver(() => done() && observer.disconnect());
          observer.observe(document.body, { childList: true, subtree: true });
          document.querySelector('.cv-compare-open').click();
        }),
    );
  const back = async () => {
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Compare sessions' }).waitFor();
  };
  const first = await open();
  const rows = await page.locator('table[aria-label="Sessions"] tbody tr').count();
  await page.screenshot({ path: process.env.COMPARE_BENCH_SCREENSHOT ?? '/tmp/compare-200.png', fullPage: false });
  const warm = [];
  for (let i = 0; i < runs; i++) {
    await back();
    warm.push(await open());
  }
  const sorted = [...warm].sort((a, b) => a - b);
  const fmt = (n) => n.toFixed(0);
  console.log(`sessions: ${count} interval + 3 ABC; session record rows in the intervals tab: ${rows}`);
  console.log(`first opening: ${fmt(first)} ms`);
  console.log(`warm opening (${runs} runs): median ${fmt(sorted[Math.floor(runs / 2)])} ms, min ${fmt(sorted[0])} ms, max ${fmt(sorted[runs - 1])} ms`);
  if (problems.length) console.log(`page problems: ${problems.join('; ')}`);
  await page.close();
} finally {
  await app.close();
}
