// The case's target behaviours in headless Chromium with real layout and
// keys: chosen from the student's definitions with the keyboard, put in
// order with the keyboard (Space, the arrow keys, Space; Escape puts one
// back) and with the pointer, removed with the keyboard going on to the next
// one, in light and dark.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { focusReaches, openPage, startFrontEnd } from './support/frontEnd.mjs';

const shots = process.env.CORVANE_SCREENSHOTS;
let app;
before(async () => {
  app = await startFrontEnd();
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png` });
const DEFINITIONS = [
  { id: 'def-calling-out', name: 'Calling out', definition: 'Speaks without being called on, loud enough to be heard across the room.' },
  { id: 'def-out-of-seat', name: 'Out of seat', definition: 'Leaves the assigned seat without permission.' },
  { id: 'def-elopement', name: 'Elopement', definition: 'Leaves the classroom or the assigned area without permission and without an adult.' },
];
const storedOrder = (page) => page.evaluate(() => (JSON.parse(localStorage.getItem('obs:caseBehaviors:st-1') ?? '[]') ?? []).map((b) => b.definitionId));
const waitForOrder = (page, ids) =>
  page.waitForFunction((want) => JSON.stringify((JSON.parse(localStorage.getItem('obs:caseBehaviors:st-1') ?? '[]') ?? []).map((b) => b.definitionId)) === JSON.stringify(want), ids);
const shownOrder = (section) => section.locator('.cv-target-name').allTextContents();

for (const theme of ['light', 'dark']) {
  test(`target behaviours are chosen, put in order and removed by keyboard and pointer (${theme})`, async () => {
    const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.evaluate(
      ({ definitions, theme }) => {
        // Each theme starts from a student without targets.
        localStorage.removeItem('obs:caseBehaviors:st-1');
        localStorage.setItem('obs:prefs:theme', JSON.stringify(theme));
        localStorage.setItem('obs:students:st-1', JSON.stringify({ id: 'st-1', name: 'Robin Example', archivedAt: null }));
        localStorage.setItem('obs:library:custom:st-1', JSON.stringify(definitions));
      },
      { definitions: DEFINITIONS, theme },
    );
    await page.reload();
    await page.getByRole('row', { name: /Robin Example/ }).click();
    await page.getByRole('heading', { name: 'Robin Example', level: 1 }).waitFor();
    await page.getByRole('navigation', { name: 'Student' }).getByRole('button', { name: 'FBA Workspace' }).click();
    const section = page.getByRole('region', { name: 'FBA Workspace' }).getByRole('region', { name: 'Target behaviors' });
    // What the screen reader hears: each step of a keyboard move is announced once it has happened.
    const announced = (text) => page.locator('[id^=DndLiveRegion]', { hasText: text }).waitFor({ state: 'attached' });
    // A picked-up behaviour listens for the arrow keys only from the task after
    // the pick-up; one more task through the queue means that listener is in place.
    const pickedUp = async () => {
      await page.locator('.cv-target[data-dragging]').waitFor();
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    };
    await section.getByText('No target behaviors yet.').waitFor();

    // Chosen with the keyboard: the chooser's arrow keys, Tab to Add, Enter.
    const chooser = section.getByLabel('Behavior to add');
    for (const name of ['Calling out', 'Out of seat', 'Elopement']) {
      await chooser.focus();
      while ((await chooser.evaluate((el) => el.selectedOptions[0]?.textContent)) !== name) await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Add');
      await page.keyboard.press('Enter');
      await section.locator('.cv-target-name', { hasText: name }).waitFor();
    }
    await waitForOrder(page, ['def-calling-out', 'def-out-of-seat', 'def-elopement']);
    // Nothing is left to choose: the keyboard goes on from the behaviour just added.
    assert.equal(await focusReaches(section.getByRole('button', { name: 'Move Elopement', exact: true })), true, 'focus on the last handle');
    await shoot(page, `target-behaviors-${theme}`);

    // Space picks Elopement up, two steps up, Space drops it first; the handle keeps the keyboard.
    const elopement = section.getByRole('button', { name: 'Move Elopement', exact: true });
    await elopement.focus();
    await page.keyboard.press('Space');
    await pickedUp();
    await page.keyboard.press('ArrowUp');
    await announced('Elopement is at number 2 of 3.');
    await page.keyboard.press('ArrowUp');
    await announced('Elopement is at number 1 of 3.');
    await page.keyboard.press('Space');
    await announced('Elopement dropped at number 1 of 3.');
    await waitForOrder(page, ['def-elopement', 'def-calling-out', 'def-out-of-seat']);
    assert.deepEqual(await shownOrder(section), ['Elopement', 'Calling out', 'Out of seat']);
    assert.equal(await focusReaches(elopement), true, 'the moved behaviour keeps the keyboard');

    // Escape puts a picked-up behaviour back where it was.
    await section.getByRole('button', { name: 'Move Calling out', exact: true }).focus();
    await page.keyboard.press('Space');
    await pickedUp();
    await page.keyboard.press('ArrowDown');
    await announced('Calling out is at number 3 of 3.');
    await page.keyboard.press('Escape');
    await announced('Moving Calling out was cancelled; it stays at number 2.');
    assert.deepEqual(await shownOrder(section), ['Elopement', 'Calling out', 'Out of seat']);
    assert.deepEqual(await storedOrder(page), ['def-elopement', 'def-calling-out', 'def-out-of-seat']);

    // Remove by keyboard: the next behaviour's Remove takes the keyboard.
    await section.getByRole('button', { name: 'Remove Elopement', exact: true }).focus();
    await page.keyboard.press('Enter');
    await waitForOrder(page, ['def-calling-out', 'def-out-of-seat']);
    assert.equal(await focusReaches(section.getByRole('button', { name: 'Remove Calling out', exact: true })), true, 'focus on the next Remove');

    // With the pointer: Out of seat's handle dragged onto the first row, once the rows have slid back into place.
    await page.waitForFunction(() => document.getAnimations().length === 0);
    const from = await section.getByRole('button', { name: 'Move Out of seat', exact: true }).boundingBox();
    const to = await section.locator('.cv-target').first().boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    for (let step = 1; step <= 10; step++) await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 + ((to.y + 4 - from.y) * step) / 10);
    await page.mouse.up();
    await waitForOrder(page, ['def-out-of-seat', 'def-calling-out']);
    await section.getByLabel('Behavior to add').waitFor();
    await shoot(page, `target-behaviors-after-${theme}`);
    assert.deepEqual(problems, []);
    await page.close();
  });
}
