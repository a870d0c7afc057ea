// Whole-page figures of the built front end: the size of what the first paint
// needs (entry script, shared chunk, style sheets; brotli-compressed as the
// executable stores them) and the time from navigation start to the paint of
// the student picker's heading in headless Chromium, against a page on which
// React paints one div, served and measured the same way in the same run.
// Run from the repository root: node bench/web_first_render.mjs [runs]
//
// Chromium is driven here over its DevTools pipe with the Page domain alone,
// not through Playwright. Playwright turns on the Runtime domain in every page
// it opens, and with that domain on, V8 collects a stack trace with source
// positions for each Error a script constructs. React constructs five while
// its module loads, inside one 200 KB function, so V8 parses that function a
// second time to find the positions: 40 to 100 ms added to the frame's figure
// that no user's browser spends. Nothing here turns that domain on before the figure is taken.
import { spawn } from 'node:child_process';
import { readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';
import {
  CHROMIUM,
  CHROMIUM_FLAGS,
  buildFrontEnd,
  ONBOARDING_DONE,
  freshBrowserHome,
  seedOnboardingDone,
  serveStatic,
} from '../web/tests/browser/support/frontEnd.mjs';

/** Chromium with its DevTools protocol on a pipe: commands, and the events each page session sent. */
async function launchOverPipe() {
  const home = await freshBrowserHome();
  const browser = spawn(CHROMIUM, [...CHROMIUM_FLAGS, '--remote-debugging-pipe', `--user-data-dir=${home.profile}`, 'about:blank'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
    env: home.env,
  });
  const [commands, replies] = [browser.stdio[3], browser.stdio[4]];
  const pending = new Map();
  const events = [];
  const watchers = new Set();
  let nextId = 0;
  let unread = '';
  const exited = new Promise((done) => browser.once('exit', done));
  void exited.then(() => {
    for (const { reject } of pending.values()) reject(new Error('Chromium exited'));
    pending.clear();
  });
  replies.setEncoding('utf8');
  replies.on('data', (text) => {
    unread += text;
    for (let end = unread.indexOf('\0'); end >= 0; end = unread.indexOf('\0')) {
      const message = JSON.parse(unread.slice(0, end));
      unread = unread.slice(end + 1);
      const call = pending.get(message.id);
      if (call) {
        pending.delete(message.id);
        if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
        else call.resolve(message.result);
      } else if (message.method) {
        events.push(message);
        for (const watcher of watchers) watcher(message);
      }
    }
  });
  return {
    send(method, params = {}, sessionId = undefined) {
      return new Promise((resolve, reject) => {
        const id = ++nextId;
        pending.set(id, { method, resolve, reject });
        commands.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
      });
    },
    /** The first event, already received or still to come, that `matches`. */
    event(matches) {
      const seen = events.find(matches);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve) => {
        const watcher = (message) => {
          if (!matches(message)) return;
          watchers.delete(watcher);
          resolve(message);
        };
        watchers.add(watcher);
      });
    },
    async close() {
      this.send('Browser.close').catch(() => {});
      await exited;
      await home.remove();
    },
  };
}

// A figure is the paint of one element: the student picker's heading on the
// application's page, the one div on the yardstick page, each read from the
// page's own clock as the browser reports the element painted (Element
// Timing), not when it entered the document. The element is marked for timing
// by a mutation observer, which runs before the browser's next rendering step,
// so the mark is always there when the element first paints.
const watchPaint = (selector) => `window.__paint = new Promise((resolve) => {
  new PerformanceObserver((list, observer) => {
    const entry = list.getEntries().find((e) => e.identifier === 'cv-bench');
    if (entry) {
      observer.disconnect();
      resolve(entry.renderTime || entry.loadTime);
    }
  }).observe({ type: 'element', buffered: true });
  new MutationObserver((_, observer) => {
    const target = document.querySelector(${JSON.stringify(selector)});
    if (target) {
      target.setAttribute('elementtiming', 'cv-bench');
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
});`;
const PICKER_HEADING = watchPaint('main[data-screen="picker"] h1');
const ONE_DIV = watchPaint('#root > div');
const PAINT = 'window.__paint';
// The picker is what an installation in use opens on: onboarding is behind it.
const PAST_ONBOARDING = `(${seedOnboardingDone})(${JSON.stringify(ONBOARDING_DONE)});`;

/** `promise`, or a failure naming `what` once `ms` have passed without it settling. */
function within(ms, what, promise) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing after ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const runs = Number(process.argv[2] ?? 15);
const ONE_DIV_PAGE = 'tests/browser/fixtures/bench-one-div.html';
const dist = await buildFrontEnd([ONE_DIV_PAGE]);
const server = await serveStatic(dist);
const browser = await launchOverPipe();
try {
  const html = await readFile(join(dist, 'index.html'), 'utf8');
  const firstPaint = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
  let raw = 0;
  let brotli = 0;
  for (const file of firstPaint) {
    const bytes = await readFile(join(dist, file));
    raw += bytes.length;
    brotli += brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  }
  console.log(`first-paint files: ${firstPaint.join(', ')}`);
  console.log(`first-paint size: ${(raw / 1024).toFixed(1)} KiB raw, ${(brotli / 1024).toFixed(1)} KiB brotli`);

  // Each figure comes from a fresh page, given the same watcher before its document exists.
  const measure = async (path, watch) => {
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    await browser.send('Page.enable', {}, sessionId);
    await browser.send('Page.setLifecycleEventsEnabled', { enabled: true }, sessionId);
    await browser.send('Page.addScriptToEvaluateOnNewDocument', { source: PAST_ONBOARDING + watch }, sessionId);
    const { loaderId, errorText } = await browser.send('Page.navigate', { url: server.origin + path }, sessionId);
    if (errorText) throw new Error(`${path}: ${errorText}`);
    const loaded = browser.event(
      (m) => m.sessionId === sessionId && m.method === 'Page.lifecycleEvent' && m.params.loaderId === loaderId && m.params.name === 'load',
    );
    await within(30_000, `${path} load`, loaded);
    const { result, exceptionDetails } = await within(
      30_000,
      `${path} figure`,
      browser.send('Runtime.evaluate', { expression: PAINT, awaitPromise: true, returnByValue: true }, sessionId),
    );
    await browser.send('Target.closeTarget', { targetId });
    if (exceptionDetails || typeof result.value !== 'number') throw new Error(`${path}: no figure (${exceptionDetails?.text ?? result.type})`);
    return result.value;
  };
  const oneDivPath = `/${ONE_DIV_PAGE}`;
  const frameTimes = [];
  const blankTimes = [];
  await measure('/index.html', PICKER_HEADING); // warm the browser's own start-up once
  for (let i = 0; i < runs; i++) {
    frameTimes.push(await measure('/index.html', PICKER_HEADING));
    blankTimes.push(await measure(oneDivPath, ONE_DIV));
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const frame = median(frameTimes);
  const blank = median(blankTimes);
  console.log(
    `navigation start to first paint (median of ${runs}): picker heading ${frame.toFixed(1)} ms, React's one div ${blank.toFixed(1)} ms, ratio ${(frame / blank).toFixed(2)}`,
  );
} finally {
  await browser.close();
  await server.close();
  await rm(dist, { recursive: true, force: true });
}
