// Starting an observation from a student's page in headless Chromium, in the
// built front end on the in-memory backend, at the size of a laptop window:
// the start menu keeps its text inside, and the setup moves nothing under the
// pointer while it loads or when the last session is applied.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';
import { seed } from './fixtures/results-sessions.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png` });

const STUDENT = { id: 'st-start', name: 'Noor Haddad', archivedAt: null };
// A five-minute whole-interval session of last week, with a long setting.
const LAST = {
  id: 'ses-last',
  studentId: STUDENT.id,
  studentName: STUDENT.name,
  date: new Date(Date.now() - 7 * 86_400_000).toISOString(),
  method: 'WHOLE_INTERVAL',
  context: 'Math class, independent work at desks with the paraprofessional nearby',
  behaviors: [{ name: 'Out of seat' }, { name: 'Calling out' }],
  data: Array.from({ length: 30 }, () => [true, false]),
  intervalSec: 10,
  intervalCount: 30,
  observationDuration: 300,
  duration: 302,
  peerEnabled: false,
  archivedAt: null,
};

async function openHub() {
  const opened = await openPage(app.context, `${app.origin}/index.html`);
  // The page of a 1210 × 881 window, below its title and menu bars.
  await opened.page.setViewportSize({ width: 1200, height: 800 });
  await opened.page.evaluate(seed, [STUDENT, [LAST]]);
  await opened.page.reload();
  await opened.page.getByRole('row', { name: /Noor Haddad/ }).click();
  await opened.page.getByRole('heading', { name: 'Noor Haddad', level: 1 }).waitFor();
  return opened;
}

test('"Repeat last session" shows its method and setting inside the menu', async () => {
  const { page, problems } = await openHub();
  await page.getByRole('button', { name: 'More ways to start' }).click();
  const item = page.getByRole('menuitem', { name: /^Repeat last session/ });
  await item.waitFor();
  await shoot(page, 'start-menu');
  const fit = await item.evaluate((el) => {
    const menu = el.closest('[role=menu]').getBoundingClientRect();
    const parts = [el, ...el.querySelectorAll('*')].map((node) => node.getBoundingClientRect());
    // The item's own name reads on one line; the detail takes the lines it needs.
    const name = document.createRange();
    name.selectNodeContents(el.firstChild);
    const nameLines = new Set([...name.getClientRects()].map((r) => Math.round(r.top))).size;
    return { inside: parts.every((r) => r.left >= menu.left - 0.5 && r.right <= menu.right + 0.5), nameLines, text: el.textContent };
  });
  assert.match(fit.text, /^Repeat last sessionWhole · Math class, independent work at desks with the paraprofessional nearby$/);
  assert.equal(fit.inside, true, 'the item and its detail stay within the menu');
  assert.equal(fit.nameLines, 1, '"Repeat last session" reads on one line');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the setup moves nothing under the pointer while it loads or when the last session is applied', async () => {
  const { page, problems } = await openHub();
  // Where the method choice is drawn, frame by frame, from the moment the setup opens.
  await page.evaluate(() => {
    window.__methodTops = [];
    const sample = () => {
      const methods = document.querySelector('.setup-methods');
      if (methods) window.__methodTops.push(Math.round(methods.getBoundingClientRect().top));
      requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
  });
  await page.getByRole('button', { name: 'Start Observation' }).click();
  const apply = page.getByRole('button', { name: /^Apply last session, / });
  await apply.waitFor();
  assert.match(await apply.innerText(), / · Whole Interval · 5 min · 10 s intervals$/);
  await page.waitForFunction(() => window.__methodTops.length > 10);
  const loading = await page.evaluate(() => [...new Set(window.__methodTops)]);
  assert.equal(loading.length, 1, `the method choice stayed put while the setup loaded: ${loading}`);

  await apply.click();
  await page.getByText(/^Applied setup from /).waitFor();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await shoot(page, 'setup-last-applied');
  const after = await page.evaluate(() => [...new Set(window.__methodTops)]);
  assert.deepEqual(after, loading, 'applying the last session moved the form');
  assert.equal(await page.getByRole('radio', { name: 'Whole Interval' }).isChecked(), true);
  assert.equal(await page.getByLabel('Length in minutes').inputValue(), '5');
  assert.equal(await page.getByLabel('Interval in seconds').inputValue(), '10');

  // Choosing another method moves none of the method buttons.
  const places = () => page.evaluate(() => [...document.querySelectorAll('.setup-method')].map((m) => Math.round(m.getBoundingClientRect().left)));
  const before = await places();
  await page.getByRole('radio', { name: 'Frequency' }).click();
  assert.equal(await page.getByRole('radio', { name: 'Frequency' }).isChecked(), true);
  assert.deepEqual(await places(), before);
  assert.deepEqual(problems, []);
  await page.close();
});
