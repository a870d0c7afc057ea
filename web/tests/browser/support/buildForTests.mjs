// Builds the front end once for a whole browser test run, into the folder
// named on the command line: the product's pages alone (product/), exactly as
// the application ships them, and the same pages with every test page of the
// fixtures folder beside them (with-fixtures/), where each page's chunks hold
// only what that page imports. Test files find the folder in
// CORVANE_BROWSER_TEST_BUILDS (see frontEnd.mjs) instead of building their own.
// Given the front end the native build embeds and the file of the switches it
// was built with, product/ is a copy of that build when its switches are
// today's, instead of a second build of the same pages.
// Usage: node tests/browser/support/buildForTests.mjs <folder> [<built front end> <its switches file>]
import { cp, readFile, readdir, stat, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { BUILD_SWITCHES_FILE, FIXTURES_FOLDER, buildFrontEnd, buildSwitches } from './frontEnd.mjs';

const [folder, builtProduct, builtSwitches] = process.argv.slice(2);
if (!folder || (builtProduct && !builtSwitches)) {
  console.error('usage: node tests/browser/support/buildForTests.mjs <folder> [<built front end> <its switches file>]');
  process.exit(2);
}
const webRoot = resolve(import.meta.dirname, '../../..');
const fixturePages = (await readdir(join(webRoot, FIXTURES_FOLDER)))
  .filter((name) => name.endsWith('.html'))
  .sort()
  .map((name) => `${FIXTURES_FOLDER}/${name}`);
/** Whether the given build holds the product's pages and was made under today's switches. */
async function builtProductFits() {
  if (!builtProduct) return false;
  const switches = await readFile(builtSwitches, 'utf8').catch(() => null);
  if (switches !== JSON.stringify(buildSwitches())) return false;
  for (const page of ['index.html', 'recovery.html']) {
    if (!(await stat(join(builtProduct, page)).catch(() => null))?.isFile()) return false;
  }
  return true;
}
// One after the other: each build already keeps every core busy.
if (await builtProductFits()) await cp(builtProduct, join(folder, 'product'), { recursive: true });
else await buildFrontEnd([], { outDir: join(folder, 'product') });
await buildFrontEnd(fixturePages, { outDir: join(folder, 'with-fixtures'), ownChunks: true });
// Written last: a folder without it is never taken for a finished build.
await writeFile(join(folder, BUILD_SWITCHES_FILE), JSON.stringify(buildSwitches()));
