import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openPage, passOnboarding, startFrontEnd } from './support/frontEnd.mjs';

let app;
before(async () => {
  app = await startFrontEnd();
});
after(async () => app?.close());

test('in a plain browser the frame boots on the in-memory backend and navigates', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.getByRole('heading', { name: 'Add your first student.' }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-platform')), false);

  // A record in the browser's own storage is what the in-memory backend answers with.
  await page.evaluate(() =>
    localStorage.setItem('obs:students:st-1', JSON.stringify({ id: 'st-1', name: 'Robin Example', archivedAt: null })),
  );
  await page.reload();
  await page.getByRole('row', { name: /Robin Example/ }).click();
  await page.getByRole('heading', { name: 'Robin Example' }).waitFor();
  assert.equal(await page.locator('main').getAttribute('data-screen'), 'hub');

  await page.getByRole('button', { name: 'Back to Students' }).click();
  await page.getByRole('heading', { name: 'All Students' }).waitFor();

  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  // The roster's own segmented buttons are styled too once it has been shown:
  // the chosen theme still reads as white on the accent colour.
  const chosen = await page.evaluate(() => {
    const on = document.querySelector('.cv-segmented[aria-label="Theme"] .cv-segment[data-state="on"]');
    const probe = document.createElement('div');
    probe.style.background = 'var(--cv-accent)';
    document.body.append(probe);
    const accent = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return { text: getComputedStyle(on).color, fill: getComputedStyle(on).backgroundColor, accent };
  });
  assert.deepEqual(chosen, { text: 'rgb(255, 255, 255)', fill: chosen.accent, accent: chosen.accent });
  await page.getByRole('button', { name: 'Close' }).click();

  await page.getByRole('button', { name: 'Try demo mode' }).click();
  await page.getByRole('button', { name: 'Leave demo mode' }).waitFor();
  assert.equal(await page.locator('.cv-titlebar').innerText(), 'Demo Mode');
  await page.locator('tbody tr').nth(5).waitFor();
  assert.equal(await page.locator('tbody tr').count(), 6);
  await page.getByRole('button', { name: 'Leave demo mode' }).click();
  await page.getByRole('row', { name: /Robin Example/ }).waitFor();

  assert.deepEqual(problems, []);
  await page.close();
});

test('the stored theme and zoom survive a reload', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.getByRole('region', { name: 'Students' }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');

  await page.evaluate(() => {
    localStorage.setItem('obs:prefs:theme', JSON.stringify('dark'));
    localStorage.setItem('obs:prefs:colorTheme', JSON.stringify('moss'));
    localStorage.setItem('obs:settings:appZoom', JSON.stringify(1.25));
  });
  await page.reload();
  await page.getByRole('region', { name: 'Students' }).waitFor();
  await page.waitForFunction(() => document.documentElement.dataset.colorTheme === 'moss');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('obs:settings:appZoom'))), 1.25);
  assert.deepEqual(problems, []);
  await page.close();
});

// The title strip per window frame, out of and in demo mode: how high it is,
// and that the toolbar's controls start below it, where the window's title
// area and buttons cannot cover them.
test('the toolbar lies below the title strip on every platform, in and out of demo mode', async () => {
  const { page, problems } = await openPage(app.context, `${app.origin}/index.html`);
  await page.getByRole('region', { name: 'Students' }).waitFor();
  const layout = () =>
    page.evaluate(() => {
      const strip = document.querySelector('.cv-titlebar').getBoundingClientRect();
      // The first control of the screen: the sidebar's top entry.
      const toolbar = document.querySelector('main .cv-nav-button').getBoundingClientRect();
      return { strip: Math.round(strip.height), gap: Math.round(toolbar.top - strip.bottom) };
    });
  for (const [platform, off, on] of [
    ['linux', 0, 28],
    ['macos', 28, 28],
    ['windows', 36, 36],
  ]) {
    await page.evaluate((value) => document.documentElement.setAttribute('data-platform', value), platform);
    const out = await layout();
    assert.equal(out.strip, off, `${platform}: strip height out of demo mode`);
    assert.ok(out.gap >= 0, `${platform}: the toolbar starts ${out.gap}px into the strip`);

    await page.getByRole('button', { name: 'Try demo mode' }).click();
    await page.getByRole('button', { name: 'Leave demo mode' }).waitFor();
    const demo = await layout();
    // The demo strip's bottom border adds one pixel below it.
    assert.equal(demo.strip, on + 1, `${platform}: strip height in demo mode`);
    assert.ok(demo.gap >= 0, `${platform}: in demo mode the toolbar starts ${demo.gap}px into the strip`);
    assert.equal(await page.locator('.cv-titlebar').innerText(), 'Demo Mode');
    await page.getByRole('button', { name: 'Leave demo mode' }).click();
    await page.getByRole('button', { name: 'Try demo mode' }).waitFor();
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// A stand-in for the object the desktop shell injects: every command is
// refused the way the dispatcher refuses a command it does not know, and the
// test can deliver events.
function standInShell() {
  const listeners = new Map();
  window.__shellCalls = [];
  window.__CORVANE_SHELL__ = {
    invoke(command, args) {
      window.__shellCalls.push({ command, args });
      return Promise.reject(`Command ${command} not found`);
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return Promise.resolve(() => set.delete(handler));
    },
  };
  window.__deliver = (event, payload) => {
    for (const handler of listeners.get(event) ?? []) handler({ event, id: 1, payload });
  };
}

test('inside a shell that refuses the roster commands the frame shows the failure, not a crash', async () => {
  const page = await app.context.newPage();
  await page.addInitScript(standInShell);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${app.origin}/index.html`);
  // Settings that cannot be read send the user through onboarding first.
  await passOnboarding(page);
  await page.getByRole('alert').filter({ hasText: 'The student list could not be loaded' }).waitFor();
  assert.match(await page.getByRole('alert').innerText(), /Command list_students not found/);
  const calls = await page.evaluate(() => window.__shellCalls.map((call) => call.command));
  assert.ok(calls.includes('list_students'));
  assert.ok(calls.every((command) => command !== 'create_student'), 'the shell was never asked to seed anything');
  assert.equal(await page.evaluate(() => typeof window.__corvaneDemoMode), 'function');
  assert.deepEqual(errors, []);

  // A restored database makes the page start over.
  await page.evaluate(() => (window.__beforeRestore = true));
  await Promise.all([page.waitForEvent('load'), page.evaluate(() => window.__deliver('db-restored', null))]);
  assert.equal(await page.evaluate(() => window.__beforeRestore), undefined);
  await page.close();
});

for (const [agent, lacks, shown] of [
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/15.6 Safari/605.1.15', 'at', true],
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Version/15.3 Safari/605.1.15', 'structuredClone', true],
  ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120 Safari/537.36', 'at', false],
]) {
  test(`an engine without ${lacks} on ${agent.includes('Mac') ? 'a Mac' : 'Linux'} ${shown ? 'gets' : 'does not get'} the update message`, async () => {
    const page = await app.context.newPage();
    // The engine check reads the agent text and the two features before the application runs.
    await page.addInitScript(
      ({ lacks, agent }) => {
        Object.defineProperty(navigator, 'userAgent', { get: () => agent });
        if (lacks === 'at') delete Array.prototype.at;
        else delete window.structuredClone;
      },
      { lacks, agent },
    );
    await page.goto(`${app.origin}/index.html`, { waitUntil: 'load' });
    const heading = page.getByRole('heading', { name: 'Corvane needs a Safari update' });
    if (shown) {
      await heading.waitFor();
      assert.equal(await page.locator('#root').count(), 0);
    } else {
      await page.getByRole('region', { name: 'Students' }).waitFor();
      assert.equal(await heading.count(), 0);
    }
    await page.close();
  });
}
