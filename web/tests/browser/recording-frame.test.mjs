// The frame's extras in headless Chromium with real layout and real keys:
// Zen mode makes both bars smaller and keeps the clock in view, the shortcut
// list is large and closes with Escape, and the privacy mask hides the name
// in the top bar and in a field that is not being edited.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const EVENT_PAGE = 'tests/browser/fixtures/event-recording.html';
const WRITTEN_PAGE = 'tests/browser/fixtures/recording-written.html';
const shots = process.env.CORVANE_SCREENSHOTS;

let app;
before(async () => {
  app = await startFrontEnd([EVENT_PAGE, WRITTEN_PAGE]);
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png` });
const height = async (locator) => (await locator.boundingBox()).height;
// The bottom bar's box may stretch over the room left below the recording, so its size is that of its tallest control.
const barHeight = (locator) => locator.evaluate((bar) => Math.max(...[...bar.children].map((c) => c.getBoundingClientRect().height)));

// Each fixture's own student, and a note that names them in part, in other cases and beside a longer word.
for (const [kind, url, label, typed, masked] of [
  ['frequency', `${EVENT_PAGE}?method=FREQUENCY&min=10`, 'Recording', 'Robin sat by robinson; ROBIN EXAMPLE left', '[Student] sat by robinson; [Student] left'],
  ['ABC', `${WRITTEN_PAGE}?method=ABC`, 'ABC recording', 'Jordan sat by Jordana; whitfield left', '[Student] sat by Jordana; [Student] left'],
]) {
  test(`${kind}: Zen mode, the shortcut list and the privacy mask`, async () => {
    const { page, problems } = await openPage(app.context, `${app.origin}/${url}`);
    await page.setViewportSize({ width: 1280, height: 800 });
    const root = page.getByRole('region', { name: label });
    await root.waitFor();
    const top = root.locator('.cv-rec-top');
    const bar = root.locator('.cv-rec-bar').last();
    const before = { top: await height(top), bar: await barHeight(bar) };

    await page.keyboard.press('Control+Shift+F');
    assert.equal(await root.getAttribute('data-zen'), 'on');
    assert.ok((await height(top)) < before.top, 'the top bar is smaller in Zen mode');
    assert.ok((await barHeight(bar)) < before.bar, 'the bottom bar is smaller in Zen mode');
    const clock = await page.getByLabel('Elapsed time').boundingBox();
    assert.ok(clock && clock.y >= 0 && clock.y + clock.height <= 800, 'the clock stays in view');
    await shoot(page, `frame-${kind}-zen`);
    await page.keyboard.press('Control+Shift+F');
    assert.equal(await root.getAttribute('data-zen'), null);

    await page.keyboard.press('Control+/');
    const list = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    await list.waitFor();
    assert.match(await list.innerText(), /Toggle Zen mode/);
    const fontSize = await list.locator('td').first().evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
    assert.ok(fontSize >= 18, `the list reads at ${fontSize}px`);
    await shoot(page, `frame-${kind}-shortcuts`);
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Privacy mask' }).click();
    assert.equal(await root.locator('.cv-rec-student').innerText(), '[Student]');
    const context = page.getByRole('textbox', { name: 'Context' });
    await context.click();
    await page.keyboard.type(typed);
    await page.keyboard.press('Enter'); // leaves the field
    assert.equal(await context.inputValue(), masked);
    await shoot(page, `frame-${kind}-masked`);
    await context.click();
    assert.equal(await context.inputValue(), typed);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

// The end question answers Enter with its own action: ending is what was asked
// for and loses nothing. Discarding keeps Enter on Cancel.
for (const [kind, url, label, before, confirm] of [
  ['interval', `${WRITTEN_PAGE}?method=PARTIAL_INTERVAL`, 'Recording', ['1'], 'End Session'],
  ['frequency', `${EVENT_PAGE}?method=FREQUENCY&min=10`, 'Recording', ['c'], 'End Session'],
  ['duration', `${EVENT_PAGE}?method=DURATION`, 'Recording', ['c'], 'End Session'],
  ['latency with a trial running', `${EVENT_PAGE}?method=LATENCY`, 'Recording', ['Enter'], 'End as No Response'],
  ['ABC', `${WRITTEN_PAGE}?method=ABC`, 'ABC recording', ['Space'], 'End Session'],
]) {
  test(`${kind}: Enter at the end question ends the session`, async () => {
    const { page, problems } = await openPage(app.context, `${app.origin}/${url}`);
    await page.setViewportSize({ width: 1210, height: 881 });
    await page.getByRole('region', { name: label }).waitFor();
    for (const key of before) await page.keyboard.press(key);
    await page.getByRole('button', { name: /Pause/ }).waitFor();

    await page.keyboard.press('Control+e');
    const question = page.getByRole('alertdialog');
    await question.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), confirm);
    // Escape answers no and does nothing else: a latency trial keeps timing.
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    if (kind.startsWith('latency')) assert.match(await page.locator('.cv-rec-state').innerText(), /TIMING/);
    await page.getByRole('button', { name: 'Discard' }).click();
    await question.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancel');
    await page.keyboard.press('Enter');
    await question.waitFor({ state: 'detached' });

    await page.keyboard.press('Control+e');
    await question.waitFor();
    await shoot(page, `frame-${kind.split(' ')[0]}-end-question`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__harnessFinished?.length === 1);
    if (kind.startsWith('latency')) {
      const [finished] = await page.evaluate(() => window.__harnessFinished);
      assert.deepEqual(finished.latencyEntries.map((t) => t.noResponse), [true]);
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
}
