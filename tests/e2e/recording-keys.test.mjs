// The recording screens' advertised keys in the real window under real X
// input: a button last clicked with the mouse keeps the focus in the web view,
// yet Enter does what the screen says it does ("Mark prompt  Enter"), while a
// button reached with Tab keeps its own Enter.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { after, test } from 'node:test';

import { START_OBSERVATION, invokeIn, launchApp, pagePointer, pressKeys, windowNamed } from './recording.mjs';
import { isolatedHome, pollPage } from './webdriver.mjs';
import { xWindow } from './xwindow.mjs';

const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

const LATENCY = {
  method: 'LATENCY',
  studentId: 'st-1',
  studentName: 'Robin Example',
  behaviors: [{ name: 'Begins work', key: 'b' }],
  totalMin: null,
  intervalSec: null,
  totalIntervals: null,
  continuous: true,
  signalEnabled: false,
  peerEnabled: false,
};

// What the latency screen shows: its trial state, the transport button's text,
// the open question's title and the focused element's text.
const SCREEN = `return {
  state: document.querySelector('.cv-rec-state')?.firstChild?.textContent ?? null,
  transport: document.querySelector('.cv-rec-bar button')?.textContent ?? null,
  question: document.querySelector('[role="alertdialog"] h2')?.textContent ?? null,
  focused: document.activeElement?.textContent ?? null,
};`;

test('latency: Enter marks the prompt after Start was clicked, and a button reached with Tab keeps its Enter', async () => {
  const { env: home } = isolatedHome('corvane-recording-keys-');
  const env = { ...home, GDK_BACKEND: 'x11' };
  const { session, driver } = await launchApp(env, { driverPath, binary, cleanups });
  await invokeIn(session, 'create_student', { id: 'st-1', name: 'Robin Example' });
  const win = await windowNamed('Corvane');
  const shots = xWindow({ env, current: () => ({ driver, session }) });
  assert.equal(await session.execute(START_OBSERVATION, LATENCY), null);
  await pollPage(session, `return document.querySelector('section[aria-label="Latency trials"]') !== null`, 'the latency screen');
  const pointer = await pagePointer(session, win);
  await pointer.click('Start');
  await pollPage(session, `return document.querySelector('.cv-rec-bar button')?.textContent === ' Pause'`, 'the clock to run');

  const waitFor = (what, check) =>
    pollPage(session, `const s = (() => { ${SCREEN} })(); return (${check})(s) ? s : null;`, what, 10_000);

  // Each row: the keys pressed, what the screen must come to, and what it must not have done.
  const rows = [
    {
      what: 'Enter with the clicked Start/Pause button focused marks the prompt',
      keys: ['Return'],
      until: (s) => s.state === '● TIMING',
      then: (s) => assert.equal(s.transport, ' Pause', 'the clock still runs: Enter did not press the focused Pause'),
    },
    {
      what: 'Escape cancels the trial',
      keys: ['Escape'],
      until: (s) => s.state === 'READY',
      then: (s) => assert.equal(s.transport, ' Pause'),
    },
    {
      what: 'Tab to End and Enter opens the end question',
      keys: ['Tab', 'Return'],
      until: (s) => s.question !== null,
      then: (s) => {
        assert.equal(s.question, 'End observation?');
        assert.equal(s.state, 'READY', 'no prompt was marked');
      },
    },
  ];
  for (const row of rows) {
    await pressKeys(win, ...row.keys);
    const shown = await waitFor(row.what, row.until.toString());
    row.then(shown);
  }
  await shots.screenshot('recording-keys-end-question');
});
