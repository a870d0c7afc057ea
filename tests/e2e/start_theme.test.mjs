// The window's first frame already has the background of the theme the page
// shows: a fresh start in the light default, a start with a stored dark theme
// in dark, and never one colour and then the other. Watched on the X screen
// by the start-up probe, from the window's first drawn frame to the
// picker's text.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { resolve } from 'node:path';

import { isolatedHome, newSession, pollPage, removeTestHome, startDriver } from './webdriver.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const probe = resolve(process.env.CORVANE_FIRST_PAINT_PROBE ?? 'build/bench/first_paint_probe');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const LIGHT = '#ffffff';
const DARK = '#1c1b1a';

const { home, env } = isolatedHome('corvane-start-theme-');
// Nothing of the GL shader cache is still being written when the home goes.
env.MESA_SHADER_CACHE_DISABLE = 'true';
after(() => removeTestHome(home));

// The backgrounds the window showed until the picker's text appeared.
function backgroundsAtStart() {
  const out = execFileSync(probe, ['--backgrounds', '60000', '--', binary], { env, encoding: 'utf8' });
  const [, colours = ''] = out.trim().split('\n');
  return colours.split(' ').filter(Boolean);
}

async function storeTheme(preference) {
  const driver = await startDriver({ driverPath, env });
  try {
    const session = await newSession(driver, { binary, args: ['--automation'] });
    try {
      await pollPage(session, "return document.readyState === 'complete' && !!window.__CORVANE_SHELL__", 'the page');
      const stored = await session.executeAsync(
        `const [value, done] = arguments;
         window.__CORVANE_SHELL__.invoke('set_setting', { key: 'prefs:theme', value })
           .then(() => done(true), (e) => done(JSON.stringify(e)));`,
        preference);
      assert.equal(stored, true);
    } finally {
      await session.end();
    }
  } finally {
    driver.stop();
  }
}

test('a fresh start shows the light default from its first frame', () => {
  assert.deepEqual(backgroundsAtStart(), [LIGHT]);
});

test('a start with a stored dark theme shows dark from its first frame', async () => {
  await storeTheme('dark');
  assert.deepEqual(backgroundsAtStart(), [DARK]);
});
