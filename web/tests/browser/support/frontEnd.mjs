// Builds the front end into a temporary folder (with the test's own extra
// pages beside the product's), serves it from 127.0.0.1 the way the shell
// serves it - the page policy in a header, no inline script allowed - and
// drives it in Debian's headless Chromium.
import { mkdir, mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const webRoot = resolve(import.meta.dirname, '../../..');

export const PAGE_POLICY = [
  "default-src 'self'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "worker-src 'self' blob:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  "connect-src 'self'",
  "img-src 'self' data: blob:",
  "frame-src 'self' blob:",
  "object-src 'none'",
  "base-uri 'self'",
  "media-src 'self'",
].join('; ');

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/vnd.microsoft.icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

/**
 * Builds web/ into `outDir` (a fresh temporary folder unless given);
 * `extraPages` are paths relative to web/. With `ownChunks`, a chunk is shared
 * only by pages that import all of it, instead of the product's one shared
 * chunk that both its pages load: so that with many test pages in one build,
 * no page runs modules that only other pages import.
 */
export async function buildFrontEnd(extraPages = [], { outDir = null, ownChunks = false } = {}) {
  outDir ??= await mkdtemp(join(tmpdir(), 'corvane-web-dist-'));
  const { build } = await import('vite');
  const input = {
    index: join(webRoot, 'index.html'),
    recovery: join(webRoot, 'recovery.html'),
  };
  for (const page of extraPages) input[page.replace(/[^a-z0-9]+/gi, '-')] = join(webRoot, page);
  await build({
    root: webRoot,
    configFile: join(webRoot, 'vite.config.ts'),
    logLevel: 'warn',
    build: {
      outDir,
      emptyOutDir: true,
      rolldownOptions: { input, ...(ownChunks ? { output: { codeSplitting: true } } : {}) },
    },
  });
  return outDir;
}

// A test run may build the front end once for all its files (see
// buildForTests.mjs) and name the folder in CORVANE_BROWSER_TEST_BUILDS: the
// product's two pages alone in product/, and beside them every test page of
// fixtures/ in with-fixtures/. Each file then serves that build instead of
// making its own; the folders outlive the files and are never written to.
// The feature switches fixed at build time (VITE_* variables) are part of a
// build: a file that sets switches of its own still builds its own.
export const SHARED_BUILDS_VARIABLE = 'CORVANE_BROWSER_TEST_BUILDS';
export const FIXTURES_FOLDER = 'tests/browser/fixtures';
export const BUILD_SWITCHES_FILE = 'switches.json';

/** The build-time feature switches this process would build with. */
export const buildSwitches = () =>
  Object.fromEntries(Object.entries(process.env).filter(([name]) => name.startsWith('VITE_')).sort(([a], [b]) => a.localeCompare(b)));

/** The shared build that holds `extraPages` under today's switches, or null when the run has none such. */
export async function sharedBuild(extraPages = []) {
  const builds = process.env[SHARED_BUILDS_VARIABLE];
  if (!builds) return null;
  const switches = await readFile(join(builds, BUILD_SWITCHES_FILE), 'utf8').catch(() => null);
  if (switches !== JSON.stringify(buildSwitches())) return null;
  const dist = join(builds, extraPages.length === 0 ? 'product' : 'with-fixtures');
  for (const page of ['index.html', 'recovery.html', ...extraPages]) {
    if (!(await stat(join(dist, page)).catch(() => null))?.isFile()) return null;
  }
  return dist;
}

/** A static server for `root`; answers only files inside it. */
export async function serveStatic(root) {
  const server = createServer(async (request, response) => {
    try {
      const url = new URL(request.url ?? '/', 'http://127.0.0.1');
      let path = decodeURIComponent(url.pathname);
      if (path === '/') path = '/index.html';
      const file = normalize(join(root, path));
      if (!file.startsWith(root + sep)) throw new Error('outside the served folder');
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      const type = CONTENT_TYPES[extname(file)] ?? 'application/octet-stream';
      const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
      if (extname(file) === '.html') headers['Content-Security-Policy'] = PAGE_POLICY;
      response.writeHead(200, headers).end(body);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => server.close(done)),
  };
}

export const CHROMIUM = '/usr/bin/chromium';

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** A fresh home and profile folder for one browser, so that it reads and writes nothing of the user's. */
export async function freshBrowserHome() {
  const home = await mkdtemp(join(tmpdir(), 'corvane-chromium-home-'));
  return {
    profile: join(home, 'profile'),
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_STATE_HOME: join(home, 'state'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
    },
    remove: () => rm(home, { recursive: true, force: true }),
  };
}

/** Debian's Chromium with a fresh profile and a fresh home. */
export async function launchChromium() {
  const home = await freshBrowserHome();
  const context = await chromium.launchPersistentContext(home.profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    env: home.env,
  });
  return {
    context,
    close: async () => {
      await context.close();
      await home.remove();
    },
  };
}

/** Opens `url` in a new page, collecting its console errors and page errors. */
export async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    // Failed loads are reported below with their address instead.
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      problems.push(`console: ${message.text()}`);
    }
  });
  page.on('response', (response) => {
    // The browser asks for a site icon on its own; the page never names one.
    if (response.status() >= 400 && new URL(response.url()).pathname !== '/favicon.ico') {
      problems.push(`HTTP ${response.status()}: ${response.url()}`);
    }
  });
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
}

/**
 * Whether the keyboard focus comes to `locator`'s element. Dialogs and
 * popovers give focus back a task after they leave the page, so a check made
 * the moment they are gone can run before it; this one waits for the move.
 */
export async function focusReaches(locator, timeout = 5000) {
  const element = await locator.elementHandle();
  return locator.page().waitForFunction((el) => el === document.activeElement, element, { timeout }).then(() => true, () => false);
}

// An installation past its first start: onboarding completed under the
// current design and the current documents agreed to, in the live records of
// the in-memory backend. Only what is missing is written, on every page load.
export const ONBOARDING_DONE = {
  'obs:onboarding:firstRunCoordinatorVersion': '2026-07-20-full-window',
  'obs:corvane_terms_assent': { acceptedAt: '2026-07-20T12:00:00.000Z', privacyVersion: '0.21', termsVersion: '0.17' },
};

export function seedOnboardingDone(entries) {
  // Frames without storage of their own (sandboxed, opaque origins) have nothing to seed.
  try {
    for (const [key, value] of Object.entries(entries)) {
      if (localStorage.getItem(key) === null) localStorage.setItem(key, JSON.stringify(value));
    }
  } catch {}
}

/** Passes the first-start onboarding the way a user does: agree, continue, continue. */
export async function passOnboarding(page) {
  await page.getByRole('checkbox', { name: /I agree to the/ }).check();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('heading', { name: 'Help Corvane improve' }).waitFor();
  await page.getByRole('button', { name: 'Continue' }).click();
}

/**
 * A build (the run's shared one when it has one, else a fresh one) served on
 * 127.0.0.1 and a browser to look at it; `close` undoes all three. Pages start past onboarding unless `firstStart` is set.
 */
export async function startFrontEnd(extraPages = [], { firstStart = false } = {}) {
  const shared = await sharedBuild(extraPages);
  const dist = shared ?? (await buildFrontEnd(extraPages));
  const server = await serveStatic(dist);
  const browser = await launchChromium();
  if (!firstStart) await browser.context.addInitScript(seedOnboardingDone, ONBOARDING_DONE);
  return {
    dist,
    origin: server.origin,
    context: browser.context,
    close: async () => {
      await browser.close();
      await server.close();
      if (!shared) await rm(dist, { recursive: true, force: true });
    },
  };
}

/**
 * For a test file: the front end with `extraPages` is started before the
 * file's tests and closed after them (`suite.app`); `suite.shoot` keeps a
 * screenshot of a page when CORVANE_SCREENSHOTS names a folder.
 */
export function frontEndForFile(extraPages, options) {
  const shots = process.env.CORVANE_SCREENSHOTS;
  const suite = {
    app: null,
    shoot: async (page, name) => shots && page.screenshot({ path: `${shots}/${name}.png`, fullPage: false }),
  };
  before(async () => {
    suite.app = await startFrontEnd(extraPages, options);
    if (shots) await mkdir(shots, { recursive: true });
  });
  after(async () => suite.app?.close());
  return suite;
}
