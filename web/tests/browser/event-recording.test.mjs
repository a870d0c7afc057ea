// The frequency, duration and latency recording screens in headless Chromium
// with real layout and real keys: a short frequency session recorded by keys
// paints its marks where their times say, undo takes the last one off the
// track, and every screen keeps the clock in view with large targets.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/event-recording.html';
const shots = process.env.CORVANE_SCREENSHOTS;
const T0 = Date.UTC(2026, 2, 3, 9);

let app;
before(async () => {
  app = await startFrontEnd([PAGE]);
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png` });

/** Opens the page on a controlled clock, so that recording time moves only when the test says. */
async function openScreen(query, size = { width: 1280, height: 800 }) {
  const opened = await openPage(app.context, 'about:blank');
  await opened.page.clock.install({ time: T0 });
  // The clock belongs to the browser context: an earlier screen left it paused.
  await opened.page.clock.resume();
  await opened.page.setViewportSize(size);
  await opened.page.goto(`${app.origin}/${PAGE}?${query}`, { waitUntil: 'load' });
  await opened.page.getByRole('button', { name: 'Start' }).waitFor();
  // From here on the page's time moves only by runFor: a loaded machine's real
  // time would otherwise leak into the clock the assertions read.
  const now = await opened.page.evaluate(() => Date.now());
  await opened.page.clock.pauseAt(now + 1_000);
  return opened;
}

/** The painted marks of one lane: each with its label, its centre and whether it is the topmost thing there. */
const paintedMarks = (page, lane) =>
  page.evaluate((name) => {
    const group = document.querySelector(`[role="group"][aria-label="${name} marks"]`);
    // Marks are placed across the lane's drawing area, which the ruler spans too.
    const box = group.querySelector('.cv-rec-marks-area').getBoundingClientRect();
    const ruler = document.querySelector('[aria-label="Time ruler"]').getBoundingClientRect();
    if (Math.abs(ruler.left - box.left) > 0.5 || Math.abs(ruler.width - box.width) > 0.5) throw new Error('the ruler does not line up with the marks');
    return {
      track: { left: box.left, width: box.width, top: box.top, height: box.height },
      marks: [...group.querySelectorAll('button')].map((b) => {
        const r = b.getBoundingClientRect();
        const cx = r.left + r.width / 2;
        const cy = r.top + r.height / 2;
        const style = getComputedStyle(b);
        return {
          label: b.getAttribute('aria-label'),
          cx: cx - box.left,
          width: r.width,
          height: r.height,
          visible: style.visibility === 'visible' && style.backgroundColor !== 'rgba(0, 0, 0, 0)' && Number(style.opacity) > 0.5,
          onTop: document.elementFromPoint(cx, cy)?.closest('button') === b,
        };
      }),
    };
  }, lane);

test('a short frequency session recorded by keys paints its marks at their times', async () => {
  const { page, problems } = await openScreen('method=FREQUENCY&min=2');
  await page.keyboard.press('c');
  await page.clock.runFor(30_000);
  await page.keyboard.press('c');
  await page.keyboard.press('2');
  await page.clock.runFor(60_000);
  await page.keyboard.press('c');
  // Let the slide of a new frame (if any) and the layout settle.
  await page.clock.runFor(1_000);
  assert.equal(await page.getByLabel('Elapsed time').innerText(), '1:31 / 2:00');
  assert.equal(await page.getByLabel('Total marks').innerText(), '4 marks');

  const calling = await paintedMarks(page, 'Calling out');
  assert.deepEqual(calling.marks.map((m) => m.label), ['Calling out at 0:00', 'Calling out at 0:30', 'Calling out at 1:30']);
  // A two-minute plan is one frame: a mark sits at its share of the track's width.
  for (const [mark, seconds] of calling.marks.map((m, i) => [m, [0, 30, 90][i]])) {
    assert.ok(Math.abs(mark.cx - (seconds / 120) * calling.track.width) <= 2, `${mark.label} at ${mark.cx}px of ${calling.track.width}px`);
    assert.ok(mark.visible && mark.onTop, `${mark.label} is painted and not covered`);
    assert.ok(mark.width >= 6 && mark.height >= 24, `${mark.label} is ${mark.width}×${mark.height}px`);
  }
  const out = await paintedMarks(page, 'Out of seat');
  assert.deepEqual(out.marks.map((m) => m.label), ['Out of seat at 0:30']);
  await shoot(page, 'frequency-recording');

  // Undo takes the last count off the track; the question on a mark removes it.
  await page.keyboard.press('Control+z');
  assert.deepEqual((await paintedMarks(page, 'Calling out')).marks.map((m) => m.label), ['Calling out at 0:00', 'Calling out at 0:30']);
  await page.getByRole('button', { name: 'Out of seat at 0:30' }).click();
  await page.getByRole('alertdialog', { name: 'Remove this mark?' }).waitFor();
  await shoot(page, 'frequency-remove-mark');
  await page.getByRole('button', { name: 'Remove', exact: true }).click();
  assert.deepEqual((await paintedMarks(page, 'Out of seat')).marks, []);

  await page.keyboard.press('Control+e');
  await page.getByRole('button', { name: 'End Session' }).click();
  await page.getByRole('heading', { name: 'Observation ended' }).waitFor();
  const finished = await page.evaluate(() => window.__harnessFinished);
  assert.equal(finished.length, 1);
  assert.deepEqual(finished[0].frequencyEvents.map((e) => [e.behaviorName, e.elapsed, e.subject]), [['Calling out', 0, 'target'], ['Calling out', 30, 'target']]);
  assert.deepEqual(problems, []);
  await page.close();
});

/** What an observer across the room needs: the clock on screen, big targets, nothing cut off sideways. */
async function checkGlance(page, label) {
  const layout = await page.evaluate(() => {
    const clock = document.querySelector('[aria-label="Elapsed time"]').getBoundingClientRect();
    const buttons = [...document.querySelectorAll('.cv-rec button')]
      .filter((b) => !b.closest('[role="group"][aria-label$=" marks"]'))
      .map((b) => ({ text: b.innerText.trim() || b.getAttribute('aria-label'), height: b.getBoundingClientRect().height, width: b.getBoundingClientRect().width }));
    return {
      clockInView: clock.top >= 0 && clock.bottom <= innerHeight && clock.height >= 20,
      clockSize: parseFloat(getComputedStyle(document.querySelector('[aria-label="Elapsed time"]')).fontSize),
      small: buttons.filter((b) => b.height < 40 || b.width < 40),
      overflowX: document.documentElement.scrollWidth > innerWidth,
    };
  });
  assert.ok(layout.clockInView, `${label}: the clock is in view`);
  assert.ok(layout.clockSize >= 20, `${label}: the clock is large`);
  assert.deepEqual(layout.small, [], `${label}: every target is large`);
  assert.equal(layout.overflowX, false, `${label}: nothing runs off the side`);
}

test('the screens read at a glance: frequency with a peer, duration and latency, at laptop and small sizes', async () => {
  for (const size of [{ width: 1280, height: 800 }, { width: 1024, height: 640 }]) {
    const tag = `${size.width}`;
    {
      const { page, problems } = await openScreen('method=FREQUENCY&peer=1&min=10', size);
      await page.keyboard.press('c');
      await page.keyboard.press('Alt+c');
      await page.clock.runFor(12_000);
      await page.getByRole('button', { name: 'Count Off task for the peer' }).click();
      await page.keyboard.press('3');
      await page.keyboard.press('3');
      await page.clock.runFor(1_000);
      await checkGlance(page, `frequency with peer ${tag}`);
      await shoot(page, `frequency-peer-${tag}`);
      assert.deepEqual(problems, []);
      await page.close();
    }
    {
      const { page, problems } = await openScreen('method=DURATION', size);
      await page.keyboard.press('c');
      await page.clock.runFor(8_000);
      await page.keyboard.press('2');
      await page.clock.runFor(4_000);
      await page.keyboard.press('c');
      await page.clock.runFor(3_000);
      await checkGlance(page, `duration ${tag}`);
      assert.match(await page.getByRole('button', { name: /Out of seat/ }).innerText(), /Episode 1 recording\s+0:07/);
      await shoot(page, `duration-${tag}`);
      // Paused, nothing is being timed: the panel says so, though episodes are open.
      const state = page.locator('.cv-rec-state');
      assert.match(await state.innerText(), /^● RECORDING/);
      await page.keyboard.press('Space');
      await page.getByRole('button', { name: 'Resume' }).waitFor();
      assert.match(await state.innerText(), /^PAUSED/);
      assert.equal(await state.getAttribute('data-live'), null);
      assert.match(await page.getByRole('button', { name: /Out of seat/ }).innerText(), /Episode 1 paused\s+0:07/);
      assert.deepEqual(problems, []);
      await page.close();
    }
    {
      const { page, problems } = await openScreen('method=LATENCY', size);
      await page.keyboard.press('Enter');
      await page.clock.runFor(2_400);
      await page.keyboard.press('b');
      await page.keyboard.press('Enter');
      await page.clock.runFor(1_300);
      assert.match(await page.getByLabel('Seconds since prompt').innerText(), /^1\.[23]s$/);
      await checkGlance(page, `latency ${tag}`);
      assert.equal(await page.getByRole('button', { name: 'Pause' }).isDisabled(), true);
      await shoot(page, `latency-${tag}`);
      assert.deepEqual(problems, []);
      await page.close();
    }
  }
});

test('a screen that cannot hear the phone says so, in light and dark, and the notice is dismissed from the keyboard', async () => {
  const { page, problems } = await openScreen('method=FREQUENCY&min=2&phoneLink=refused');
  const notice = page.getByRole('alert').filter({ hasText: 'Phone connection lost. Taps from your phone are not being recorded.' });
  await notice.waitFor();
  const look = () =>
    notice.evaluate((el) => {
      const style = getComputedStyle(el);
      const box = el.getBoundingClientRect();
      return { color: style.color, background: style.backgroundColor, border: style.borderTopColor, inView: box.top >= 0 && box.bottom <= innerHeight };
    });
  const light = await look();
  assert.ok(light.inView, 'the notice is in view');
  await shoot(page, 'phone-link-lost-light');
  await page.evaluate(() => {
    document.documentElement.dataset.theme = 'dark';
  });
  const dark = await look();
  assert.notEqual(dark.color, light.color, 'the text follows the dark theme');
  assert.notEqual(dark.background, light.background, 'the surface follows the dark theme');
  await shoot(page, 'phone-link-lost-dark');

  // Tab reaches Dismiss, and Enter there dismisses without touching the recording.
  const dismiss = page.getByRole('button', { name: 'Dismiss' });
  for (let i = 0; i < 20 && !(await dismiss.evaluate((b) => b === document.activeElement)); i++) await page.keyboard.press('Tab');
  assert.ok(await dismiss.evaluate((b) => b === document.activeElement), 'Dismiss is reached by Tab');
  await page.keyboard.press('Enter');
  await notice.waitFor({ state: 'detached' });
  assert.equal(await page.getByLabel('Total marks').innerText(), '0 marks');
  // Every listener of the phone's commands was refused; nothing else went wrong.
  assert.deepEqual(problems.filter((p) => !p.includes('companion bridge subscribe failed') && !p.includes('failed to listen for "companion:cmd"')), []);
  await page.close();
});
