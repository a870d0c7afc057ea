// The ABC and anecdotal recording screens in headless Chromium with real
// layout and real keys: an event is recorded by keyboard alone, the clock
// stays in view while the page scrolls, and the targets are large enough to
// hit in a classroom.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/recording-written.html';
const shots = process.env.CORVANE_SCREENSHOTS;

let app;
before(async () => {
  app = await startFrontEnd([PAGE]);
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png`, fullPage: false });

test('ABC: an event recorded by keyboard alone, with the clock always in view', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}?method=ABC`);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('button', { name: /New event/ }).waitFor();
  await shoot(page, 'abc-empty');

  await page.keyboard.press('Shift+Digit3'); // the activity: Independent
  assert.equal(await page.getByRole('button', { name: /Independent/ }).getAttribute('aria-pressed'), 'true');
  await page.keyboard.press('e');
  const composer = page.getByRole('region', { name: 'New event' });
  await composer.waitFor();
  await page.keyboard.press('1');
  await page.keyboard.type('math sheet'); // typing goes to the antecedent details
  assert.equal(await composer.getByLabel('Antecedent details').inputValue(), 'math sheet');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  // Tab left the field for the consequence stage, where digits pick tags again.
  await page.keyboard.press('3');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('2');
  await page.keyboard.press('1');
  assert.equal(await composer.getByRole('button', { name: /Add entry · 2 behaviors/ }).count(), 1);
  await shoot(page, 'abc-composer');
  await page.keyboard.press('Control+Enter');
  await composer.waitFor({ state: 'detached' });
  const row = page.getByRole('row', { name: 'Edit event 1' });
  assert.match(await row.innerText(), /Task\/direction given — math sheet/);
  assert.match(await row.innerText(), /Physical aggression, Elopement/);
  assert.match(await row.innerText(), /Task ended or reduced/);
  await page.getByRole('button', { name: 'Pause' }).waitFor();

  // A dozen more events: the page scrolls, the clock and the transport stay on screen.
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Shift+E');
    await page.keyboard.press('3');
    await page.keyboard.press('Control+Enter');
  }
  assert.equal(await page.getByRole('row', { name: /^Edit event/ }).count(), 13);
  await page.mouse.wheel(0, 4000);
  await page.waitForTimeout(100);
  const inView = async (locator) => {
    const box = await locator.boundingBox();
    return box !== null && box.y >= 0 && box.y + box.height <= 800;
  };
  assert.equal(await inView(page.getByLabel('Elapsed time')), true, 'the clock stays in view');
  assert.equal(await inView(page.getByRole('button', { name: 'Pause' })), true, 'the transport stays in view');
  await shoot(page, 'abc-scrolled');

  // Large targets: every button of the screen is at least 40 px tall.
  const small = await page.evaluate(() =>
    [...document.querySelectorAll('.cv-rec button')]
      .filter((b) => b.offsetParent !== null && b.getBoundingClientRect().height < 40)
      .map((b) => b.textContent),
  );
  assert.deepEqual(small, []);

  await page.keyboard.press('Control+e');
  await page.getByRole('button', { name: 'End Session' }).click();
  await page.waitForFunction(() => window.__harnessFinished.length === 1);
  const finished = await page.evaluate(() => window.__harnessFinished[0]);
  assert.equal(finished.abcEntries.length, 13);
  assert.deepEqual(finished.abcEntries[0].behaviors, ['Physical aggression', 'Elopement']);
  assert.equal(finished.abcEntries[0].activity, 'independent');
  assert.deepEqual(problems, []);
  await page.close();
});

test('ABC: in a laptop window the whole entry shows above the bottom bar, and tag names break between words only', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}?method=ABC`);
  // The page of a 1210 × 881 window, below its title and menu bars.
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.getByRole('button', { name: /New event/ }).waitFor();
  await page.keyboard.press('e');
  const composer = page.getByRole('region', { name: 'New event' });
  await composer.waitFor();
  for (const width of [1200, 1120]) {
    await page.setViewportSize({ width, height: 800 });
    await shoot(page, `abc-composer-laptop-${width}`);
    const layout = await page.evaluate(() => {
      const barTop = document.querySelector('.cv-rec-written > .cv-rec-bar').getBoundingClientRect().top;
      const parts = [...document.querySelectorAll('.cv-abc-composer .cv-rec-chip, .cv-abc-composer textarea')];
      const hidden = parts.filter((el) => el.getBoundingClientRect().bottom > barTop || el.getBoundingClientRect().top < 0).map((el) => el.textContent || el.getAttribute('aria-label'));
      // A word whose letters lie on two lines was broken inside.
      const broken = [];
      const range = document.createRange();
      for (const chip of document.querySelectorAll('.cv-abc-composer .cv-rec-chip')) {
        const walker = document.createTreeWalker(chip, NodeFilter.SHOW_TEXT, { acceptNode: (n) => (n.parentElement.closest('kbd') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT) });
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          for (const word of node.data.matchAll(/[^\s/]+/g)) {
            range.setStart(node, word.index);
            range.setEnd(node, word.index + word[0].length);
            if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) broken.push(word[0]);
          }
        }
      }
      return { hidden, broken, chips: parts.length };
    });
    assert.ok(layout.chips >= 20, `the composer shows its tags: ${layout.chips}`);
    assert.deepEqual(layout.hidden, [], `every tag and detail field is in view at ${width} px`);
    assert.deepEqual(layout.broken, [], `no tag name breaks inside a word at ${width} px`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('anecdotal: an entry keeps the time its first character was typed', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}?method=ANECDOTAL`);
  await page.setViewportSize({ width: 1100, height: 760 });
  const field = page.getByRole('textbox', { name: 'Entry' });
  await field.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Entry');
  await page.keyboard.type('Walked to the ve');
  await page.keyboard.press('Tab'); // the ghost completion
  assert.equal(await field.inputValue(), 'Walked to the verbal prompt');
  await page.waitForTimeout(2200);
  await page.keyboard.press('Enter');
  const log = page.getByRole('region', { name: 'Observation log' });
  await log.waitFor();
  assert.match(await log.innerText(), /0:00\s+Walked to the verbal prompt/);
  // The clock has moved on past the pause while the entry kept its first character's time.
  const [, minutes, seconds] = /^(\d+):(\d\d) \/ 20:00$/.exec(await page.getByLabel('Elapsed time').innerText());
  assert.ok(Number(minutes) * 60 + Number(seconds) >= 2);
  await page.keyboard.press('Control+Enter');
  await page.getByRole('button', { name: 'General note. Switch to a timed entry' }).waitFor();
  await page.keyboard.type('Calm through the morning');
  await page.keyboard.press('Enter');
  await page.getByRole('region', { name: 'General notes' }).getByText('Calm through the morning').waitFor();
  await shoot(page, 'anecdotal');
  assert.deepEqual(problems, []);
  await page.close();
});

test('interval: the notes log and the activity bar sit beside the scoring without pushing the clock away', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}?method=PARTIAL_INTERVAL`);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('button', { name: 'Start' }).waitFor();
  await page.keyboard.press('Shift+Digit1');
  await page.keyboard.press('n');
  await page.getByRole('group', { name: 'New note' }).waitFor();
  await page.keyboard.type('Aide left the room');
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Pause' }).waitFor(); // the note started the session
  assert.match(await page.getByRole('button', { name: /^Edit note at 0:00/ }).innerText(), /Aide left the room/);
  const clock = await page.getByLabel('Elapsed time').boundingBox();
  assert.ok(clock && clock.y >= 0 && clock.y + clock.height <= 800);
  await shoot(page, 'interval-notes');
  assert.deepEqual(problems, []);
  await page.close();
});
