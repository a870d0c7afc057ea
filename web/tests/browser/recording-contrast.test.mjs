// Every text of the recording screens reads at a glance in both themes: at
// least 4.5:1 against what is painted behind it (3:1 for a disabled control),
// as headless Chromium paints it, in the states an observer sees: ready,
// recording, a trial timing, the answers of each interval method, the ABC
// composer, the end question and the shortcut list.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { lowContrast, useTheme } from './support/contrast.mjs';
import { openPage } from './support/frontEnd.mjs';
import { frontEndSuite } from './support/suite.mjs';

const EVENT_PAGE = 'tests/browser/fixtures/event-recording.html';
const WRITTEN_PAGE = 'tests/browser/fixtures/recording-written.html';
const suite = frontEndSuite([EVENT_PAGE, WRITTEN_PAGE]);

const start = (page) => page.getByRole('button', { name: 'Start', exact: true }).click();
const key = (...keys) => async (page) => {
  for (const k of keys) await page.keyboard.press(k);
};

// Each screen with the steps that bring it, one after another, to the states looked at.
const SCREENS = [
  ['frequency', `${EVENT_PAGE}?method=FREQUENCY&min=10&peer=1`, [['ready', null], ['counting', async (p) => { await start(p); await key('c', 'Alt+c')(p); }]]],
  ['duration', `${EVENT_PAGE}?method=DURATION`, [['ready', null], ['an episode running', async (p) => { await start(p); await key('c')(p); }], ['paused', key('Space')]]],
  ['latency', `${EVENT_PAGE}?method=LATENCY`, [['ready', null], ['a trial timing', async (p) => { await start(p); await key('Enter')(p); }], ['a trial done', key('b')]]],
  ['partial interval', `${WRITTEN_PAGE}?method=PARTIAL_INTERVAL`, [['ready', null], ['scored', async (p) => { await start(p); await key('1')(p); }]]],
  ['whole interval, prompted', `${WRITTEN_PAGE}?method=WHOLE_INTERVAL&prompt=1`, [['ready', null], ['running', start]]],
  ['whole interval', `${WRITTEN_PAGE}?method=WHOLE_INTERVAL`, [['running', start]]],
  ['momentary time sampling', `${WRITTEN_PAGE}?method=MOMENTARY_TIME`, [['running', start]]],
  ['ABC', `${WRITTEN_PAGE}?method=ABC`, [['ready', null], ['composing', key('e', '1')]]],
  ['anecdotal', `${WRITTEN_PAGE}?method=ANECDOTAL`, [['ready', null]]],
];

test('every text of the recording screens reaches its contrast in the light and the dark theme', async () => {
  const failures = [];
  for (const [name, url, states] of SCREENS) {
    const { page, problems } = await openPage(suite.app.context, `${suite.app.origin}/${url}`);
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.locator('section.cv-rec, section[aria-label="ABC recording"], section[aria-label="Recording"]').first().waitFor();
    const look = async (state) => {
      for (const theme of ['light', 'dark']) {
        await useTheme(page, theme);
        for (const problem of await lowContrast(page)) failures.push({ screen: name, state, theme, ...problem });
        await suite.shoot(page, `recording-contrast-${name.replace(/\W+/g, '-')}-${state.replace(/\W+/g, '-')}-${theme}`);
      }
    };
    for (const [state, reach] of states) {
      await useTheme(page, 'light');
      if (reach) await reach(page);
      await look(state);
    }
    // The end question and the shortcut list over the screen.
    await useTheme(page, 'light');
    await page.keyboard.press('Control+e');
    await page.getByRole('alertdialog').waitFor();
    await look('end question');
    await page.keyboard.press('Escape');
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+/');
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
    await look('shortcut list');
    assert.deepEqual(problems, [], `${name}: the page reported problems`);
    await page.close();
  }
  assert.deepEqual(failures, []);
});
