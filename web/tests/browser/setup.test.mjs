// The observation setup in headless Chromium, opened from a student's hub in
// the real front end: reached, filled and begun by keyboard alone, with the
// Begin button in view at a small window size.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { lowContrast, useTheme } from './support/contrast.mjs';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png` });
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const label = el?.getAttribute('aria-label') ?? el?.labels?.[0]?.textContent ?? '';
    return `${label}|${el?.textContent ?? ''}|${el?.getAttribute('placeholder') ?? ''}`;
  });

async function tabTo(page, pattern, limit = 60) {
  for (let i = 0; i < limit; i++) {
    if (pattern.test(await focused(page))) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`never reached ${pattern} by Tab; last ${await focused(page)}`);
}

/** A page whose storage holds just one student, on that student's hub. */
async function openHub() {
  const opened = await openPage(app.context, `${app.origin}/index.html`);
  const { page } = opened;
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.getByRole('heading', { name: 'Add your first student.' }).waitFor();
  await page.evaluate(() => localStorage.setItem('obs:students:st-1', JSON.stringify({ id: 'st-1', name: 'Robin Example', archivedAt: null })));
  await page.reload();
  await page.getByRole('row', { name: /Robin Example/ }).click();
  await page.getByRole('heading', { name: 'Robin Example', level: 1 }).waitFor();
  return opened;
}

test('from the hub the setup opens, is filled and begun by keyboard, and Escape goes back', async () => {
  const { page, problems } = await openHub();

  await page.getByRole('button', { name: 'Start Observation' }).focus();
  await page.keyboard.press('Enter');
  const setup = page.getByRole('region', { name: 'Observation setup' });
  await setup.waitFor();
  // The setup covers the hub and the keyboard starts on the chosen method.
  assert.match(await focused(page), /Partial Interval/);
  const box = await setup.boundingBox();
  assert.ok(box.width >= 1000 && box.height >= 680, `setup fills the window: ${JSON.stringify(box)}`);
  await page.keyboard.press('Escape');
  await setup.waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'Robin Example', level: 1 }).waitFor();

  await page.getByRole('button', { name: 'Start Observation' }).focus();
  await page.keyboard.press('Enter');
  await setup.waitFor();
  await page.getByText('Add a behavior', { exact: true }).waitFor();
  // Arrow keys pick the method: Whole Interval follows Partial Interval.
  await page.keyboard.press('ArrowRight');
  assert.match(await focused(page), /Whole Interval/);
  await tabTo(page, /Add behavior…/);
  await page.keyboard.type('Out of seat');
  assert.equal(await page.getByLabel('Behavior 1 name').inputValue(), 'Out of seat');
  // A stray Escape asks before anything typed is thrown away.
  await page.keyboard.press('Escape');
  await page.getByRole('alertdialog', { name: 'Leave the setup?' }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
  assert.equal(await page.getByLabel('Behavior 1 name').inputValue(), 'Out of seat');
  await page.getByLabel('Behavior 1 name').focus();
  await tabTo(page, /^\|10 s\|/);
  await page.keyboard.press('Enter');
  await tabTo(page, /^Peer comparison/);
  await page.keyboard.press('Space');
  await page.getByText('every 5 intervals').first().waitFor({ state: 'attached' });
  await page.getByText('24 peer · 96 target').waitFor();
  await shoot(page, 'setup-interval');

  // The Begin button stays in view while the form scrolls.
  const begin = page.getByRole('button', { name: 'Begin', exact: true });
  const b = await begin.boundingBox();
  assert.ok(b.y + b.height <= 700, 'Begin is visible without scrolling');
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);

  await page.keyboard.press('Control+Enter');
  await page.waitForFunction(() => document.querySelector('main')?.getAttribute('data-screen') === 'record');
  assert.deepEqual(problems, []);
  await page.close();
});

// What the set-up still needs ("Add a behavior") is a note apart from Begin, not
// words that run into the button; Begin, waiting, still reads; on a narrow
// window the footer wraps and Begin stays at its right end; every text of the
// footer reaches 4.5:1 in both themes.
test('the footer keeps what the set-up needs apart from Begin, at every width and in both themes', async () => {
  const { page, problems } = await openHub();
  await page.getByRole('button', { name: 'Start Observation' }).click();
  await page.getByText('Add a behavior', { exact: true }).waitFor();
  for (const width of [1280, 1024, 800]) {
    await page.setViewportSize({ width, height: 700 });
    for (const theme of ['light', 'dark']) {
      await useTheme(page, theme);
      const place = await page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect();
        const reason = box(document.querySelector('.setup-reason'));
        const begin = box(document.querySelector('.setup-begin'));
        return { gap: begin.left - reason.right, sameLine: Math.abs(reason.top + reason.height / 2 - (begin.top + begin.height / 2)) < 4, beginRight: window.innerWidth - begin.right };
      });
      assert.ok(place.sameLine, `${width} ${theme}: the note stands beside Begin`);
      assert.ok(place.gap >= 16, `${width} ${theme}: the note ends ${place.gap}px before Begin`);
      assert.ok(place.beginRight <= 32, `${width} ${theme}: Begin ends ${place.beginRight}px from the right edge`);
      assert.deepEqual(await lowContrast(page, { within: '.setup-footer' }), [], `${width} ${theme}`);
      await shoot(page, `setup-footer-${width}-${theme}`);
    }
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('the ABC setup moves through its stages by keyboard and shows the tag columns', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.evaluate(() => localStorage.setItem('obs:students:st-2', JSON.stringify({ id: 'st-2', name: 'Kai Abbott', archivedAt: null })));
  await page.reload();
  await page.getByRole('row', { name: /Kai Abbott/ }).click();
  await page.getByRole('button', { name: 'Start Observation' }).click();
  await page.getByRole('region', { name: 'Observation setup' }).waitFor();
  await page.getByRole('radio', { name: 'ABC' }).check();
  await page.getByLabel('Add behavior…').fill('Elopement');
  await page.getByText('Activity tracking always on for ABC sessions.').waitFor();
  await shoot(page, 'setup-abc-behaviors');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('What happens right before the behavior. Press the number to tag it live.').waitFor();
  await page.getByText('8 / 8 · Keypad full. Remove one to add another.').waitFor();
  // Keyboard in the column: a digit focuses that row, Delete removes it, and the add row appears.
  await page.locator('.tag-row').first().focus();
  await page.keyboard.press('3');
  await page.keyboard.press('Delete');
  await page.getByText(/^Removed “/).waitFor();
  await page.getByRole('button', { name: '+ Add antecedent · assigns key 8' }).waitFor();
  await shoot(page, 'setup-abc-antecedents');
  await page.getByRole('button', { name: 'Replace set ▾' }).click();
  await page.getByRole('dialog', { name: 'Replace with a set' }).waitFor();
  await shoot(page, 'setup-abc-replace');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('What happened after the behavior, grouped by outcome.').waitFor();
  await shoot(page, 'setup-abc-consequences');
  await page.keyboard.press('Control+Enter');
  await page.waitForFunction(() => document.querySelector('main')?.getAttribute('data-screen') === 'record');
  assert.deepEqual(problems, []);
  await page.close();
});

test("the setup's activity set opens in its editor over the setup; Escape comes back to the setup with the typed text", async () => {
  const { page, problems } = await openHub();
  await page.getByRole('button', { name: 'Start Observation' }).click();
  const setup = page.getByRole('region', { name: 'Observation setup' });
  await setup.waitFor();
  await setup.getByRole('checkbox', { name: /Track activities/ }).check();
  const context = setup.getByPlaceholder('e.g., Math block, Room 12');
  await context.fill('Math block');
  await setup.getByRole('button', { name: /^Set · General/ }).click();
  await page.getByRole('button', { name: 'Edit “General”…' }).click();
  const editor = page.getByRole('dialog', { name: 'Edit “General”' });
  await editor.getByRole('article', { name: 'General' }).waitFor();
  assert.equal(await editor.getByRole('article').count(), 1);
  await shoot(page, 'setup-activity-set-editor');
  await page.keyboard.press('Escape');
  await editor.waitFor({ state: 'detached' });
  await setup.getByRole('button', { name: /^Set · General/ }).waitFor();
  await shoot(page, 'setup-after-editor');
  assert.equal(await context.inputValue(), 'Math block');
  assert.deepEqual(problems, []);
});

/** The colours of the screen at page points, read from a screenshot in a page of its own. */
async function coloursAt(page, points) {
  const png = await page.screenshot();
  const reader = await page.context().newPage();
  try {
    return await reader.evaluate(
      async ({ data, points }) => {
        const image = new Image();
        image.src = `data:image/png;base64,${data}`;
        await image.decode();
        const canvas = document.createElement('canvas');
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext('2d');
        context.drawImage(image, 0, 0);
        return points.map(({ x, y }) => [...context.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)]);
      },
      { data: png.toString('base64'), points },
    );
  } finally {
    await reader.close();
  }
}

const near = (colour, hex, tolerance = 40) => {
  const target = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return colour.every((c, i) => Math.abs(c - target[i]) <= tolerance);
};

test('in the dark theme only the chosen method looks chosen, and boxes are ticked in the accent', async () => {
  const { page, problems } = await openHub();
  await page.evaluate(() => localStorage.setItem('obs:prefs:theme', JSON.stringify('dark')));
  await page.reload();
  await page.getByRole('row', { name: /Robin Example/ }).click();
  await page.getByRole('button', { name: 'Start Observation' }).click();
  await page.getByRole('region', { name: 'Observation setup' }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  // The keyboard starts on the chosen method and the arrows choose another, with a ring around it.
  assert.match(await focused(page), /Partial Interval/);
  await page.keyboard.press('ArrowRight');
  assert.match(await focused(page), /Whole Interval/);
  assert.deepEqual(
    await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return [document.activeElement.checked, style.outlineStyle, style.outlineColor];
    }),
    [true, 'solid', 'rgb(41, 167, 159)'],
  );
  await page.keyboard.press('ArrowLeft');
  assert.match(await focused(page), /Partial Interval/);
  // The ring is not what is measured below.
  await page.evaluate(() => document.activeElement?.blur());

  const controls = await page.evaluate(() =>
    [...document.querySelectorAll('[aria-label="Observation setup"] input:is([type=radio], [type=checkbox])')]
      .map((el) => [el, el.getBoundingClientRect()])
      // Only those in sight: not scrolled away nor under the footer.
      .filter(([el, r]) => r.width > 0 && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === el)
      .map(([el, r]) => {
        return { label: el.closest('label')?.textContent?.trim() ?? '', type: el.type, checked: el.checked, x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, top: r.top, appearance: getComputedStyle(el).appearance };
      }),
  );
  const radios = controls.filter((c) => c.type === 'radio');
  const boxes = controls.filter((c) => c.type === 'checkbox');
  assert.equal(radios.length, 8, JSON.stringify(controls));
  assert.ok(boxes.some((b) => b.checked) && boxes.some((b) => !b.checked), JSON.stringify(boxes));
  // Drawn by the page, not left to the browser's own form controls.
  assert.deepEqual([...new Set(controls.map((c) => c.appearance))], ['none']);

  const centres = await coloursAt(page, radios.map(({ x, y }) => ({ x, y })));
  const chosen = radios.map((r, i) => ({ label: r.label, chosen: near(centres[i], '#29a79f'), empty: near(centres[i], '#1c1b1a') }));
  assert.deepEqual(chosen.filter((r) => r.chosen).map((r) => r.label), ['Partial Interval']);
  assert.deepEqual(chosen.filter((r) => !r.chosen && !r.empty), [], `an unchosen method looks filled: ${JSON.stringify(centres)}`);

  // A ticked box is filled with the accent (a point beside its tick); an unticked one shows the surface.
  const inside = await coloursAt(page, boxes.map((b) => (b.checked ? { x: b.left + 3, y: b.top + 3 } : { x: b.x, y: b.y })));
  boxes.forEach((b, i) => assert.ok(near(inside[i], b.checked ? '#29a79f' : '#1c1b1a'), `${b.label} (${b.checked ? 'ticked' : 'not ticked'}): ${inside[i]}`));
  await shoot(page, 'setup-dark-controls');
  assert.deepEqual(problems, []);
  await page.close();
});
