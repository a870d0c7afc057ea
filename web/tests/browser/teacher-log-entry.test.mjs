// A paper form filled out elsewhere, typed in from the FBA Workspace with the
// keyboard on the in-memory backend: the setup, two incidents each saved as
// it is entered, then "Finish form"; the stored log is finished with both.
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

const STUDENT = { id: 'st-tl', name: 'Riley Chen', teacher: 'Ms Ortiz', archivedAt: null };

function seed(student) {
  localStorage.setItem(`obs:students:${student.id}`, JSON.stringify(student));
  // The teacher-log switch, as five presses of its chord leave it.
  localStorage.setItem('obs:settings:teacherLogUnlocked', 'true');
}

/** Waits until the keyboard is in the field that shows `placeholder`: the form moves it there once it has drawn. */
const focusReaches = (page, placeholder) =>
  page.waitForFunction((p) => document.activeElement?.getAttribute('placeholder') === p, placeholder);

/** Waits until the keyboard is on the menu item named `name`. */
const menuItemFocused = (page, name) =>
  page.waitForFunction((n) => document.activeElement?.getAttribute('role') === 'menuitem' && document.activeElement.textContent === n, name);

/** What a date field shows: its text, and the format it shows in place of a date when it has none. */
const dateLooks = (locator) => locator.evaluate((input) => ({ value: input.value, placeholder: input.placeholder }));

function stored() {
  const logs = [];
  const entries = [];
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key.startsWith('obs:indirectAbcSessions:')) logs.push(JSON.parse(localStorage.getItem(key)));
    if (key.startsWith('obs:indirectAbcEntries:')) entries.push(JSON.parse(localStorage.getItem(key)));
  }
  return { logs, entries };
}

test('two incidents of a returned paper form are entered by keyboard, each saved on its own, and the form is finished', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(seed, STUDENT);
  await page.reload();
  await page.getByRole('row', { name: /Riley Chen/ }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'FBA Workspace' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Add a teacher form' }).focus();
  await page.keyboard.press('Enter');
  // The menu takes the keyboard a moment after it shows: a key pressed before
  // then goes to the button that opened it.
  await menuItemFocused(page, 'Print a form for the teacher');
  await page.keyboard.press('ArrowDown');
  await menuItemFocused(page, 'Enter a form already filled out');
  await page.keyboard.press('Enter');

  // The setup: the teacher comes from the student's record; the role and a behaviour are typed.
  const setup = page.getByRole('dialog', { name: 'Teacher Log – Session setup' });
  await setup.waitFor();
  assert.equal(await setup.getByLabel('Teacher name').inputValue(), 'Ms Ortiz');
  // From and To are empty: each shows the date's format, never a date that nothing stands behind.
  for (const name of ['From', 'To']) assert.deepEqual(await dateLooks(setup.getByLabel(name, { exact: true })), { value: '', placeholder: 'mm/dd/yyyy' });
  await setup.getByLabel('Role').focus();
  await page.keyboard.press('ArrowDown');
  await setup.getByRole('button', { name: 'Add behavior' }).focus();
  await page.keyboard.press('Enter');
  await setup.getByLabel('Behavior name').focus();
  await page.keyboard.type('Hitting');
  await page.keyboard.press('Enter');
  await setup.waitFor({ state: 'detached' });
  await page.getByText('Form filled out elsewhere, Ms Ortiz').waitFor();
  // Nothing is stored before the first incident.
  assert.deepEqual((await page.evaluate(stored)).logs, []);

  // Incident 1: the focus starts in Time.
  await focusReaches(page, 'HH:MM');
  await page.keyboard.type('9:40 am');
  assert.deepEqual(await dateLooks(page.getByLabel('Date')), { value: '', placeholder: 'mm/dd/yyyy' });
  await page.getByLabel('Date').focus();
  // With the focus in it the empty field still shows no date.
  assert.deepEqual(await dateLooks(page.getByLabel('Date')), { value: '', placeholder: 'mm/dd/yyyy' });
  await page.keyboard.type('10072025');
  assert.deepEqual(await dateLooks(page.getByLabel('Date')), { value: '10072025', placeholder: 'mm/dd/yyyy' });
  await page.getByRole('button', { name: /Whole group/ }).focus();
  await page.keyboard.press('2');
  assert.equal(await page.getByRole('button', { name: /Small group/ }).getAttribute('aria-pressed'), 'true');
  await page.getByRole('button', { name: 'Mild' }).focus();
  await page.keyboard.press('s');
  await page.getByRole('checkbox', { name: /Hitting/ }).focus();
  await page.keyboard.press('Space');
  await page.getByLabel('What did it look like').focus();
  await page.keyboard.type('He was defiant and hit a peer');
  await page.getByText('⚠ “defiant” reads as interpretation. Try describing the observable behavior.').waitFor();
  await page.keyboard.press('Control+Enter');
  await page.getByText('Incident saved').waitFor();
  await page.getByRole('tab', { name: /Incident 1/ }).waitFor();
  let now = await page.evaluate(stored);
  assert.equal(now.logs.length, 1);
  assert.equal(now.entries.length, 1);
  assert.deepEqual(
    { time: now.entries[0].incidentTime, date: now.entries[0].incidentDate, setting: now.entries[0].setting, severity: now.entries[0].severity },
    { time: '09:40', date: '2025-10-07', setting: 'small-group', severity: 'severe' },
  );
  assert.equal(now.logs[0].roundStatus, null);
  assert.equal(now.logs[0].sourceForm, 'other');

  // Incident 2, on the same day, saved with the keyboard too.
  await focusReaches(page, 'HH:MM');
  await page.waitForFunction(() => document.querySelector('.cv-tle-form input[placeholder="HH:MM"]')?.value === '');
  assert.equal(await page.getByLabel('Date').inputValue(), '10/07/2025');
  await page.keyboard.type('13:15');
  await page.getByRole('checkbox', { name: /Hitting/ }).focus();
  await page.keyboard.press('Space');
  await page.getByLabel('What did it look like').focus();
  await page.keyboard.type('Pushed a chair over');
  await page.keyboard.press('Control+Enter');
  await page.getByRole('tab', { name: /Incident 2/ }).waitFor();
  now = await page.evaluate(stored);
  assert.equal(now.entries.length, 2);
  if (shots) await page.screenshot({ path: `${shots}/teacher-log-entry.png`, fullPage: true });

  await page.getByRole('button', { name: 'Finish form' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: 'Teacher report' }).waitFor();
  await page.getByText('2 incidents').waitFor();
  now = await page.evaluate(stored);
  assert.equal(now.logs[0].roundStatus, 'finished');
  assert.equal(now.entries.length, 2);
  assert.deepEqual(problems, []);
});

// The incident's Date with text that is no date yet: it stays, says what to
// type, and Save refuses it instead of saving the incident with no date; the
// field, its message and its calendar read at 4.5:1 in both themes.
test('a Date that is no date yet is kept, explained, and not saved as none; the field reads in both themes', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(() => localStorage.clear());
  await page.evaluate(seed, STUDENT);
  await page.reload();
  await page.getByRole('row', { name: /Riley Chen/ }).click();
  await page.getByRole('button', { name: 'FBA Workspace' }).click();
  await page.getByRole('button', { name: 'Add a teacher form' }).click();
  await page.getByRole('menuitem', { name: 'Enter a form already filled out' }).click();
  const setup = page.getByRole('dialog', { name: 'Teacher Log – Session setup' });
  await setup.getByLabel('Role').selectOption({ index: 1 });
  await setup.getByRole('button', { name: 'Add behavior' }).click();
  await setup.getByLabel('Behavior name').fill('Hitting');
  await setup.getByRole('button', { name: 'Save' }).click();
  await setup.waitFor({ state: 'detached' });

  await page.getByLabel('Time').fill('9:40');
  await page.getByRole('checkbox', { name: /Hitting/ }).check();
  const date = page.getByRole('textbox', { name: 'Date' });
  await date.fill('10/7');
  await page.getByRole('button', { name: /^Save incident/ }).click();
  // Not saved: the field keeps the text and the keyboard, and says what to type.
  assert.deepEqual(await page.evaluate(stored), { logs: [], entries: [] });
  assert.equal(await date.inputValue(), '10/7');
  await page.waitForFunction(() => document.activeElement?.getAttribute('aria-invalid') === 'true');
  assert.equal(await date.getAttribute('aria-invalid'), 'true');
  const message = page.getByText('Not a date yet. Type it as mm/dd/yyyy, for example 12/28/2026, or clear the field.');
  await message.waitFor();
  for (const theme of ['light', 'dark']) {
    await useTheme(page, theme);
    assert.deepEqual(await lowContrast(page, { within: '.cv-tle-form .cv-date-field' }), [], `the field with its message, ${theme}`);
    if (shots) await page.screenshot({ path: `${shots}/teacher-log-date-unreadable-${theme}.png` });
  }
  await useTheme(page, 'light');
  await date.fill('10/7/2025');
  await page.keyboard.press('Alt+ArrowDown');
  await page.getByRole('dialog', { name: 'Calendar, October 2025' }).waitFor();
  for (const theme of ['light', 'dark']) {
    await useTheme(page, theme);
    assert.deepEqual(await lowContrast(page, { within: '.cv-calendar' }), [], `the calendar, ${theme}`);
    if (shots) await page.screenshot({ path: `${shots}/teacher-log-date-calendar-${theme}.png` });
  }
  await useTheme(page, 'light');
  // The first click on Save with the calendar open saves.
  await page.getByRole('button', { name: /^Save incident/ }).click();
  await page.getByRole('tab', { name: /Incident 1/ }).waitFor();
  const now = await page.evaluate(stored);
  assert.deepEqual(now.entries.map((e) => e.incidentDate), ['2025-10-07']);
  assert.deepEqual(problems, []);
  await page.close();
});
