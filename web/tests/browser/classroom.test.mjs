// A whole room observed in a front end built with classroom observations on:
// a new room, the set-up with the default counters, taps and a sweep by
// keyboard, the end and the results, and the CSV written through the save
// step of the desktop shell (a stand-in shell over the in-memory backend).
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/classroom-app.html';
const shots = process.env.CORVANE_SCREENSHOTS;
const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png` });

let app;
before(async () => {
  // Both features are build-time switches; this build turns them on.
  process.env.VITE_CLASSROOM = 'true';
  process.env.VITE_SCHEDULE_ENABLED = 'true';
  app = await startFrontEnd([PAGE]);
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

test('a room is observed with counters and a sweep, finished, and exported as CSV', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`);
  await page.setViewportSize({ width: 1200, height: 820 });

  await page.getByRole('button', { name: 'Rooms', exact: true }).click();
  await page.getByRole('button', { name: 'New room' }).first().click();
  const newRoom = page.getByRole('dialog', { name: 'New room' });
  await page.keyboard.type('Room 12');
  await newRoom.getByLabel('Teacher').fill('Mr. Abe');
  await newRoom.getByLabel('Class size').fill('20');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { level: 1, name: 'Room 12' }).waitFor();

  await page.getByRole('button', { name: 'New session' }).first().click();
  const setup = page.getByRole('dialog', { name: 'New observation setup' });
  await setup.getByText('4 counters').waitFor();
  assert.equal(await setup.getByLabel('Students').inputValue(), '20');
  await setup.getByRole('group', { name: 'Length presets' }).getByRole('button', { name: '5' }).click();
  await setup.getByRole('group', { name: 'Sweep every presets' }).getByRole('button', { name: '5' }).click();
  await shoot(page, 'classroom-setup');
  await setup.getByRole('textbox', { name: 'Length' }).focus();
  await page.keyboard.press('Control+Enter');

  const recording = page.getByRole('region', { name: 'Classroom observation' });
  await recording.waitFor();
  const praise = recording.getByRole('button', { name: /^Behavior-specific praise/ });
  for (const key of ['b', 'b', 'g', 'r']) await page.keyboard.press(key);
  assert.equal(await praise.getAttribute('aria-label'), 'Behavior-specific praise (B): 2');
  await recording.getByRole('button', { name: 'Increase engaged count' }).click();
  await recording.getByRole('button', { name: 'Increase engaged count' }).click();
  assert.equal(await recording.getByLabel('Engaged count', { exact: true }).innerText(), '12 / 20');
  // Space pauses and resumes even with a button focused, without pressing that button.
  await page.keyboard.press('Space');
  assert.match(await recording.getByRole('timer').getAttribute('aria-label'), /^Paused/);
  await page.keyboard.press('Space');
  assert.match(await recording.getByRole('timer').getAttribute('aria-label'), /^Recording/);
  assert.equal(await recording.getByLabel('Engaged count', { exact: true }).innerText(), '12 / 20');
  await page.keyboard.press('s');
  await recording.getByText('No more sweeps').waitFor();
  await page.keyboard.press('Shift+Digit2');
  assert.equal(await recording.getByRole('button', { name: 'Small group' }).getAttribute('aria-pressed'), 'true');
  await page.keyboard.press('n');
  await page.keyboard.type('=Group of four, off task');
  await page.keyboard.press('Enter');
  await recording.getByText('=Group of four, off task').waitFor();
  await shoot(page, 'classroom-recording');

  // A second or two of observed time, so that the format change falls inside the observation.
  await page.waitForFunction(() => /^Recording, 0:0[2-9]/.test(document.querySelector('[role="timer"]')?.getAttribute('aria-label') ?? ''));
  await recording.getByRole('button', { name: 'End', exact: true }).click();
  const finish = recording.getByRole('region', { name: 'Finish observation' });
  await finish.getByRole('button', { name: 'Finish', exact: true }).click();

  const results = page.getByRole('article', { name: /^Classroom observation/ });
  await results.waitFor();
  assert.equal(await results.getByLabel('P:R').locator('strong').innerText(), '3.0 : 1');
  assert.equal(await results.getByLabel('Engaged').locator('strong').innerText(), '60%');
  await results.getByText('mean of 1 sweeps').waitFor();
  await shoot(page, 'classroom-results');

  await results.getByRole('button', { name: 'Export', exact: true }).click();
  await page.getByText('CSV exported').waitFor();
  const saved = await page.evaluate(() => window.__savedExports);
  assert.equal(saved.length, 1);
  assert.match(saved[0].path, /^\/exports\/classroom-\d{4}-\d{2}-\d{2}\.csv$/);
  const sections = saved[0].text.split(/\n\n(?=(?:Sweeps|Activity log|Notes)\n)/);
  assert.deepEqual(
    sections.map((s) => s.split('\n')[0]),
    ['Events', 'Sweeps', 'Activity log', 'Notes'],
  );
  const events = sections[0].split('\n').slice(2);
  assert.equal(sections[0].split('\n')[1], '');
  assert.equal(events[0], 'Elapsed (s),Counter,Key,Activity');
  assert.deepEqual(
    events.slice(1).map((row) => row.split(',').slice(1, 3).join(',')),
    ['Behavior-specific praise,specific_praise', 'Behavior-specific praise,specific_praise', 'General praise,general_praise', 'Reprimand,reprimand'],
  );
  const sweeps = sections[1].split('\n').slice(3);
  assert.equal(sweeps.length, 1);
  assert.match(sweeps[0], /^0,\d+,12,20,60\.0$/);
  assert.match(sections[3], /\n\d+,"'=Group of four, off task",,Small group$/);

  // Back in the room, the finished observation is listed.
  await results.getByRole('button', { name: 'Back to observations' }).click();
  await page.getByRole('heading', { level: 1, name: 'Room 12' }).waitFor();
  assert.equal(await page.getByRole('button', { name: /^Sessions/ }).innerText(), 'Sessions\n1');
  assert.deepEqual(problems, []);
});
