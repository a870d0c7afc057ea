// The set-up every browser test file shares, kept apart from frontEnd.mjs so
// the benchmarks that start the front end do not load the test runner.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { startFrontEnd } from './frontEnd.mjs';

/**
 * One test file's front end, built with `extraPages` before its tests and
 * closed after them. `shoot` saves a screenshot of a page when the variable
 * CORVANE_SCREENSHOTS names a folder, and does nothing otherwise.
 */
export function frontEndSuite(extraPages, { fullPage = true } = {}) {
  const folder = process.env.CORVANE_SCREENSHOTS;
  const suite = {
    app: null,
    shoot: async (page, name) => folder && page.screenshot({ path: join(folder, `${name}.png`), fullPage }),
  };
  before(async () => {
    suite.app = await startFrontEnd(extraPages);
    if (folder) await mkdir(folder, { recursive: true });
  });
  after(async () => suite.app?.close());
  return suite;
}
