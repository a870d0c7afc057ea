// The planning and room screens in headless Chromium with real layout: the
// rooms table picks its columns by its own width, the popovers open by
// keyboard and stay inside the window, and long names wrap.
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { openPage, startFrontEnd } from './support/frontEnd.mjs';

const PAGE = 'tests/browser/fixtures/planning-rooms.html';
const shots = process.env.CORVANE_SCREENSHOTS;

let app;
before(async () => {
  app = await startFrontEnd([PAGE]);
  if (shots) await mkdir(shots, { recursive: true });
});
after(async () => app?.close());

const shoot = async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png` });
const headers = (page) => page.locator('thead th').allInnerTexts();

test('rooms: the table narrows by its width, a new room opens its hub, and a details edit is saved', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`);
  await page.setViewportSize({ width: 1100, height: 760 });
  await page.evaluate(async () => {
    const storage = window.__harnessStorage;
    const long = await storage.rooms.create({ label: 'Ms. Oyelaran-Bartholomew’s Grade 4 Integrated Co-Teaching Classroom', teacher: 'Ms. Oyelaran-Bartholomew', gradeLevel: '4', school: 'Émile Zola Elementary' });
    const today = new Date();
    const day = (n) => new Date(today.getFullYear(), today.getMonth(), today.getDate() - n).toLocaleDateString('en-CA');
    for (const [n, setting] of [[1, 'Math block'], [8, 'Reading'], [40, 'Science']])
      await storage.consultationSessions.save({ roomId: long.id, date: day(n), setting, _draft: false, startTime: `${day(n)}T09:00:00`, endTime: `${day(n)}T09:25:00`, durationSeconds: 1500, sweepIntervalSeconds: 300 });
    await storage.consultationSessions.save({ roomId: long.id, date: day(0), setting: 'Centers', _draft: true });
    await storage.rooms.create({ label: 'Gym', teacher: '' });
  });
  await page.reload();
  await page.getByRole('button', { name: 'New room' }).waitFor();
  assert.deepEqual(await headers(page), ['ROOM', 'GRADE', 'SCHOOL', 'LAST OBSERVED', 'OBSERVATIONS']);
  await shoot(page, 'rooms-full');

  await page.setViewportSize({ width: 700, height: 760 });
  await page.waitForFunction(() => document.querySelectorAll('thead th').length === 4);
  const row = page.getByRole('row', { name: /Integrated/ });
  assert.match(await row.innerText(), /Ms\. Oyelaran-Bartholomew · 3 observations/);
  await page.setViewportSize({ width: 480, height: 760 });
  await page.waitForFunction(() => document.querySelectorAll('thead th').length === 3);
  assert.match(await row.innerText(), /Ms\. Oyelaran-Bartholomew · Yesterday · 3 observations/);
  // A long name wraps inside its cell instead of widening the page.
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
  await shoot(page, 'rooms-minimal');
  await page.setViewportSize({ width: 1100, height: 760 });
  await page.waitForFunction(() => document.querySelectorAll('thead th').length === 5);

  // The keyboard opens a room from its row.
  await row.focus();
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { level: 1, name: /Integrated/ }).waitFor();
  assert.equal(await page.getByRole('button', { name: /^Sessions/ }).innerText(), 'Sessions\n3');
  await page.getByText('In progress').waitFor();
  await shoot(page, 'room-hub-sessions');
  await page.getByRole('button', { name: 'More options' }).click();
  await page.getByRole('menuitem', { name: /Resume draft/ }).waitFor();
  await page.keyboard.press('Escape');

  await page.getByRole('button', { name: 'Back to Rooms' }).click();
  await page.getByRole('button', { name: 'New room' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'New room' });
  await page.keyboard.type('Room 12');
  await dialog.getByLabel('Teacher').fill('Mr. Abe');
  await dialog.getByLabel('Class size').fill('22');
  await shoot(page, 'new-room');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { level: 1, name: 'Room 12' }).waitFor();
  await page.getByText('Record a session to start collecting data for this room.').waitFor();

  await page.getByRole('button', { name: 'Room details' }).click();
  await page.getByRole('button', { name: 'Grade: not set' }).click();
  await page.getByRole('combobox', { name: 'Grade' }).selectOption('K');
  await page.getByRole('button', { name: 'School: not set' }).click();
  await page.getByPlaceholder('Search or add a school…').fill('Lakeview');
  await page.getByRole('option', { name: 'Add “Lakeview”' }).click();
  await page.getByText('2 edits not saved').waitFor();
  await shoot(page, 'room-details-staged');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.getByText('Mr. Abe · Grade K · Lakeview · 22 students').waitFor();
  const stored = await page.evaluate(async () => (await window.__harnessStorage.rooms.list()).find((r) => r.label === 'Room 12'));
  assert.equal(stored.gradeLevel, 'K');
  assert.equal(stored.school, 'Lakeview');
  await shoot(page, 'room-details-saved');
  assert.deepEqual(problems, []);
});

test('plans: the schedule opens by keyboard, lists the day, and the plan editor stays inside the window', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/${PAGE}`);
  await page.setViewportSize({ width: 900, height: 700 });
  const studentId = await page.evaluate(async () => {
    const storage = window.__harnessStorage;
    const iso = (n) => {
      const d = new Date();
      d.setDate(d.getDate() + n);
      return d.toLocaleDateString('en-CA');
    };
    const weekday = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'][new Date().getDay()];
    const names = ['Zoë Quinn', 'Émile Laurent', 'Aaliyah Montgomery-Featherstonehaugh', 'Ben Ortiz', 'Chen Wei'];
    const ids = [];
    for (const name of names) ids.push(await storage.students.save({ name }));
    await storage.plannedObservations.save({ studentId: ids[0], studentName: names[0], method: 'FREQUENCY', activity: 'Math independent work', scheduledDate: iso(0), timeOfDay: '13:30' });
    await storage.plannedObservations.save({ studentId: ids[1], studentName: names[1], method: 'Partial Interval', activity: 'Reading', scheduledDate: iso(0), timeOfDay: '09:05' });
    await storage.plannedObservations.save({ studentId: ids[2], studentName: names[2], method: 'ABC', activity: 'Transitions between centers and the carpet', daysOfWeek: weekday, deadlineDate: iso(-3) });
    await storage.plannedObservations.save({ studentId: ids[3], studentName: names[3], method: 'Duration', daysOfWeek: weekday, deadlineDate: iso(1) });
    await storage.plannedObservations.save({ studentId: ids[4], studentName: names[4], method: 'Latency', daysOfWeek: weekday, deadlineDate: iso(12) });
    await storage.plannedObservations.save({ studentId: ids[0], studentName: names[0], method: 'ABC', daysOfWeek: weekday });
    return ids[0];
  });
  await page.goto(`${app.origin}/${PAGE}?view=plans&student=${studentId}`);
  const trigger = page.getByRole('button', { name: 'Schedule, 1 overdue' });
  await trigger.focus();
  await page.keyboard.press('Enter');
  const popover = page.getByTestId('schedule-popover');
  await popover.waitFor();
  const rows = await popover.locator('.cv-schedule-row').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
  assert.deepEqual(rows.slice(0, 2), ['Émile Laurent, Reading, PI method at 9:05a', 'Zoë Quinn, Math independent work, FREQUENCY method at 1:30p']);
  assert.match(rows[2], /^Aaliyah Montgomery-Featherstonehaugh, Transitions between centers and the carpet, ABC method, Overdue · 3d$/);
  await popover.getByRole('button', { name: 'see 1 more' }).waitFor();
  await shoot(page, 'schedule');
  const box = await popover.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 900, `schedule popover inside the window: ${JSON.stringify(box)}`);
  // The plans above are for today's weekday only: the next day has none.
  await page.getByRole('button', { name: 'Next day' }).click();
  await popover.getByRole('button', { name: 'Back to today' }).waitFor();
  await popover.getByText('Nothing planned').waitFor();
  await page.keyboard.press('Escape');
  await popover.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Next scheduled observation' }).click();
  const editor = page.getByRole('dialog', { name: 'Plan an observation' });
  await editor.waitFor();
  assert.equal(await editor.getByRole('heading', { level: 2 }).innerText(), 'Edit planned observation');
  const editorBox = await editor.boundingBox();
  assert.ok(editorBox.y >= 0 && editorBox.y + editorBox.height <= 700 && editorBox.x >= 0 && editorBox.x + editorBox.width <= 900, `editor inside: ${JSON.stringify(editorBox)}`);
  await editor.getByLabel('Activity / setting').fill('Math stations');
  await shoot(page, 'plan-editor');
  await page.mouse.click(10, 680);
  await editor.getByText('Discard changes?').waitFor();
  await shoot(page, 'plan-editor-discard');
  await editor.getByRole('button', { name: 'Keep editing' }).click();
  await editor.getByRole('button', { name: 'Save' }).click();
  await editor.waitFor({ state: 'detached' });
  const plans = await page.evaluate((id) => window.__harnessStorage.plannedObservations.listForStudent(id), studentId);
  assert.equal(plans[0].activity, 'Math stations');
  assert.deepEqual(problems, []);
});
