// Every text of the main screens reads at a glance in both themes: at least
// 4.5:1 against what is painted behind it, as headless Chromium paints it, on
// the page a new user sees (the roster before any student) and on the demo
// caseload: the roster, a student's hub with its Case File, FBA Workspace,
// interviews and graphs, the observation setup, the results of each method,
// the write-up, the teacher log, the Library, every Settings pane, and the
// phone menu of a recording screen. A text behind a dialog is measured on the
// screen it belongs to, not under the dialog.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { lowContrast, useTheme } from './support/contrast.mjs';
import { ONBOARDING_DONE, openPage, seedOnboardingDone } from './support/frontEnd.mjs';
import { frontEndSuite } from './support/suite.mjs';

// The interview list is a build-time switch; this build shows it.
process.env.VITE_INTERVIEW_WORKSPACE = 'true';
const PHONE_PAGE = 'tests/browser/fixtures/phone-menu.html';
const suite = frontEndSuite([PHONE_PAGE], { fullPage: false });

// Past the first start, the tours seen, and the two screens behind a key chord (Teacher Log, Graphs) shown.
const INSTALLED = {
  ...ONBOARDING_DONE,
  'obs:settings:resultsTourSeen': true,
  'obs:settings:writeUpTourSeen': true,
  'obs:settings:teacherLogUnlocked': true,
  'obs:settings:graphsUnlocked': true,
};

/** Two interviews of the demo's first student, as the in-memory backend keeps them: one ready, one stopped. */
function seedInterviews() {
  const key = Object.keys(localStorage).find((k) => k.startsWith('obs-demo:students:') && JSON.parse(localStorage.getItem(k)).name === 'Jordan Avery');
  const studentId = JSON.parse(localStorage.getItem(key)).id;
  const base = { studentId, audioPath: null, segments: null, speakerRoles: null, evidence: null, chunkExtractions: null, proseRaw: null, document: null };
  localStorage.setItem('obs-demo:interviews:iv-ready', JSON.stringify({ ...base, id: 'iv-ready', createdAt: '2025-10-08T15:00:00.000Z', status: 'ready', error: null }));
  localStorage.setItem('obs-demo:interviews:iv-stopped', JSON.stringify({ ...base, id: 'iv-stopped', createdAt: '2025-10-09T15:00:00.000Z', status: 'error', error: 'The recording could not be read.' }));
}

const click = (page, role, name) => page.getByRole(role, { name, exact: true }).first().click();
const hubOf = async (page, student) => {
  await page.getByRole('row', { name: new RegExp(student) }).click();
  await page.getByRole('heading', { level: 1, name: student }).waitFor();
};
const destination = async (page, name, shown) => {
  await click(page, 'button', name);
  await shown.waitFor();
};
const backToHub = (page) => click(page, 'button', 'Back to sessions');
const SETTINGS = '[role=dialog][aria-label=Settings]';

// Each look: what it is called, the steps from the look before, and the part of the page it measures (all of it when null).
const LIVE = [['the roster before the first student', (p) => p.getByRole('heading', { name: 'Add your first student.' }).waitFor(), null]];

const DEMO = [
  ['the roster, as a table', (p) => p.getByRole('row', { name: /Jordan Avery/ }).waitFor(), null],
  ['the roster, as cards', async (p) => { await click(p, 'radio', 'Cards'); await p.getByText('Leo Park').first().waitFor(); }, null],
  ['a student’s sessions', async (p) => { await click(p, 'radio', 'Table'); await hubOf(p, 'Jordan Avery'); await p.getByRole('heading', { name: /^October 2025/ }).waitFor(); }, null],
  ['the Case File', (p) => destination(p, 'Case File', p.getByRole('heading', { name: 'Intervention phases' })), null],
  ['the Case File, a new phase', async (p) => { await click(p, 'button', 'Add phase'); await p.getByPlaceholder('Pick a date').waitFor(); }, null],
  ['the interviews', async (p) => { await click(p, 'button', 'Cancel'); await p.getByText('Stopped').waitFor(); }, '.cv-interviews'],
  ['the FBA Workspace', (p) => destination(p, 'FBA Workspace', p.getByRole('heading', { name: 'Function by behavior' })), null],
  ['the teacher log', async (p) => { await p.getByRole('button', { name: /5 incidents/ }).first().click(); await p.getByText(/incidents? · by date/).first().waitFor(); }, null],
  ['the graphs', async (p) => { await backToHub(p); await click(p, 'button', 'Graphs'); await p.getByRole('button', { name: 'Make a graph' }).waitFor(); }, null],
  ['a graph being made', async (p) => { await click(p, 'button', 'Make a graph'); await p.getByText('New phase line on').first().waitFor(); }, null],
  ['the observation setup', async (p) => { await click(p, 'button', 'Start Observation'); await p.getByRole('region', { name: 'Observation setup' }).waitFor(); }, '.setup-screen'],
  ['partial-interval results', async (p) => {
    await click(p, 'button', '← Back');
    await destination(p, 'Sessions', p.getByRole('heading', { name: /^October 2025/ }));
    await p.locator('[aria-label^="Oct 10, 9:00 AM, Partial"]').first().click();
    await p.getByRole('region', { name: 'Session summary statistics' }).waitFor();
  }, null],
  ['ABC results', async (p) => { await backToHub(p); await p.locator('[aria-label^="Oct 15, 9:00 AM, ABC"]').first().click(); await p.getByRole('button', { name: 'Open write-up' }).waitFor(); }, null],
  ['the write-up', async (p) => { await click(p, 'button', 'Open write-up'); await p.locator('.cv-writeup-document').first().waitFor(); }, null],
  ['anecdotal results', async (p) => { await click(p, 'button', 'Back'); await backToHub(p); await p.locator('[aria-label^="Oct 6, 10:00 AM, Anecdotal"]').first().click(); await p.getByRole('button', { name: 'Back to sessions' }).waitFor(); }, null],
  ['the Library', async (p) => { await backToHub(p); await click(p, 'button', 'Library'); await p.getByRole('dialog', { name: /Library/ }).waitFor(); }, '[role=dialog]'],
];

async function look(page, name, within, failures) {
  for (const theme of ['light', 'dark']) {
    await useTheme(page, theme);
    for (const problem of await lowContrast(page, { within })) failures.push({ look: name, theme, ...problem });
    await suite.shoot(page, `screens-contrast-${name.replace(/\W+/g, '-')}-${theme}`);
  }
  await useTheme(page, 'light');
}

test('every text of the main screens reaches 4.5:1 in the light and the dark theme', async () => {
  const failures = [];
  const { page, problems } = await openPage(suite.app.context, `${suite.app.origin}/index.html`);
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.evaluate(seedOnboardingDone, INSTALLED);
  await page.reload();
  for (const [name, reach, within] of LIVE) {
    await reach(page);
    await look(page, name, within, failures);
  }

  await click(page, 'button', 'Try demo mode');
  await page.getByRole('button', { name: 'Leave demo mode' }).waitFor();
  await page.evaluate(seedInterviews);
  for (const [name, reach, within] of DEMO) {
    await reach(page);
    await look(page, name, within, failures);
  }
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });

  // Every pane of Settings, over the roster.
  await click(page, 'button', 'Settings');
  await page.locator(SETTINGS).waitFor();
  for (const pane of await page.locator('.cv-settings-nav-item').allInnerTexts()) {
    await page.locator('.cv-settings-nav-item', { hasText: pane }).first().click();
    await page.locator(`${SETTINGS} .cv-settings-nav-item[aria-current=page]`, { hasText: pane }).waitFor();
    await page.locator(`${SETTINGS} .cv-settings-pane h2, ${SETTINGS} .cv-settings-pane h3`).first().waitFor();
    await look(page, `Settings › ${pane}`, SETTINGS, failures);
  }
  assert.deepEqual(problems, [], 'the application page reported problems');
  await page.close();

  // The phone menu of a recording screen, with observations that need attention.
  const phone = await openPage(suite.app.context, 'about:blank');
  await phone.page.addInitScript((given) => (window.__phoneMenu = given), {
    voice: 'unavailable',
    students: [{ id: 'st-1', name: 'Robin Example', archivedAt: null }],
    sealedAt: Date.UTC(2026, 11, 18, 15),
    calls: [],
  });
  await phone.page.setViewportSize({ width: 1280, height: 900 });
  await phone.page.goto(`${suite.app.origin}/${PHONE_PAGE}`);
  await phone.page.getByRole('button', { name: /observations? needs? attention/ }).click();
  await phone.page.getByRole('dialog', { name: 'Phone' }).getByRole('heading', { name: 'Needs attention' }).waitFor();
  await look(phone.page, 'the phone menu', null, failures);
  await phone.page.close();

  // One line per text that fails, so that a run names each at a glance.
  const lines = failures.map((f) => `${f.look} (${f.theme}): “${f.text}” ${f.ratio}:1, ${f.element} ${f.colour} on ${f.behind}`);
  assert.deepEqual([...new Set(lines)], []);
});
