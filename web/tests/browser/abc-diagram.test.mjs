// The antecedent–consequence diagram in headless Chromium: hovering a trigger
// and focusing an outcome by keyboard light their exact pairings, draw their
// labelled arrows and say them in the caption; typed markup stays text.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/abc-diagram.html';
const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd([PAGE]);
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());
const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png`, fullPage: true });

const caption = (page) => page.locator('figcaption').innerText();
const arrowLabels = (page) => page.locator('svg.cv-abc-diagram__arrows text').allTextContents();

test('hovering a trigger lights its outcomes and draws their counts; leaving restores the resting diagram', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`);
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.getByRole('figure').waitFor();
  // At rest the strongest pathway is drawn labelled: Task/direction given → Task ended or reduced, 4 times.
  assert.deepEqual(await arrowLabels(page), ['4', '4']);
  await shoot(page, 'abc-diagram-rest');
  await page.getByRole('note', { name: 'Transition/change in activity, 22% of events' }).hover();
  assert.equal(await caption(page), 'Outcomes that followed \u201cTransition/change in activity\u201d, with event counts.');
  const lit = await page.locator('.cv-abc-diagram__side--consequence .is-on').allInnerTexts();
  assert.deepEqual(lit.map((t) => t.split('\n')[0]), ['Corrective attention', 'Peer attention']);
  assert.equal(await page.locator('.cv-abc-diagram__side--consequence .cv-abc-diagram__row.is-dim').count(), 1);
  assert.deepEqual((await arrowLabels(page)).sort(), ['1', '1']);
  await shoot(page, 'abc-diagram-hover');
  await page.mouse.move(5, 5);
  assert.equal(await caption(page), '');
  assert.deepEqual(await arrowLabels(page), ['4', '4']);
  // The typed markup is a row's text, not an image.
  assert.equal(await page.locator('img').count(), 0);
  assert.ok(await page.getByText('<img src=x onerror=alert(1)>').first().isVisible());
  assert.deepEqual(problems, []);
  await page.close();
});

test('tabbing to an outcome lights the triggers that led to it, and its parts fold by keyboard', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`);
  await page.setViewportSize({ width: 1100, height: 900 });
  const outcome = page.getByRole('note', { name: 'Corrective attention, 22% of events' });
  await outcome.waitFor();
  for (let i = 0; i < 30 && !(await outcome.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press('Tab');
  assert.equal(await caption(page), 'Triggers that led to \u201cCorrective attention\u201d, with event counts.');
  const lit = await page.locator('.cv-abc-diagram__side--antecedent .cv-abc-diagram__row.is-on').allInnerTexts();
  assert.deepEqual(lit.map((t) => t.split('\n')[0]), ['Task/direction given', 'Transition/change in activity', 'Difficult task/activity']);
  await shoot(page, 'abc-diagram-focus');
  const umbrella = page.getByRole('button', { name: 'Task ended or reduced, 44% of events' });
  await umbrella.focus();
  assert.equal(await umbrella.getAttribute('aria-expanded'), 'true');
  await page.keyboard.press('Enter');
  assert.equal(await umbrella.getAttribute('aria-expanded'), 'false');
  await page.reload();
  await umbrella.waitFor();
  assert.equal(await umbrella.getAttribute('aria-expanded'), 'false');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the combined diagram lights a behaviour and its pairings on hover', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}?view=combined`);
  await page.setViewportSize({ width: 1100, height: 900 });
  const node = page.getByRole('note', { name: /^Calling out, 4 events, / });
  await node.hover();
  assert.equal(await caption(page), 'Calling out · 4 events. Percentages of these events.');
  assert.ok((await arrowLabels(page)).length >= 4);
  await shoot(page, 'abc-diagram-combined');
  assert.deepEqual(problems, []);
  await page.close();
});

test('narrower than 480 pixels the diagram joins triggers straight to outcomes', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`);
  await page.setViewportSize({ width: 470, height: 900 });
  await page.getByRole('figure').waitFor();
  await page.locator('.cv-abc-diagram--narrow').waitFor();
  assert.equal(await page.locator('.cv-abc-diagram__node').count(), 0);
  await page.getByRole('note', { name: 'Peer attention, 22% of events' }).hover();
  assert.deepEqual((await arrowLabels(page)).sort(), ['1', '1']);
  await shoot(page, 'abc-diagram-narrow');
  assert.deepEqual(problems, []);
  await page.close();
});

test('eight triggers by eight outcomes stay readable, with every count label clear of the rows', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}?view=grid`);
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.getByRole('note', { name: 'Outcome 4, 13% of events' }).hover();
  const labels = await arrowLabels(page);
  assert.equal(labels.length, 8);
  // No count label sits on top of a row's text.
  const overlaps = await page.evaluate(() => {
    const rows = [...document.querySelectorAll('.cv-abc-diagram__row')].map((r) => r.getBoundingClientRect());
    return [...document.querySelectorAll('svg.cv-abc-diagram__arrows text')].filter((t) => {
      const b = t.getBoundingClientRect();
      return rows.some((r) => b.left < r.right && b.right > r.left && b.top < r.bottom && b.bottom > r.top);
    }).length;
  });
  assert.equal(overlaps, 0);
  await shoot(page, 'abc-diagram-grid');
  assert.deepEqual(problems, []);
  await page.close();
});

test('with all behaviours the layout switch turns separate diagrams into one combined diagram by keyboard', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}?view=card`);
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.getByRole('region', { name: 'Out of seat' }).waitFor();
  assert.equal(await page.getByRole('figure').count(), 2);
  assert.equal(await page.getByRole('region', { name: 'Out of seat' }).getByText('8 alone · 1 with Calling out').count(), 1);
  await shoot(page, 'abc-diagram-separate');
  const combined = page.getByRole('button', { name: 'Combined' });
  await combined.focus();
  await page.keyboard.press('Enter');
  assert.equal(await combined.getAttribute('aria-pressed'), 'true');
  assert.equal(await page.getByRole('figure').count(), 1);
  await page.getByText('1 of 12 events included more than one behavior').waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});
