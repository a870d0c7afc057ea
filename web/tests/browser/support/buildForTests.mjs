// Builds the front end once for a whole browser test run, into the folder
// named on the command line: the product's pages alone (product/), exactly as
// the application ships them, and the same pages with every test page of the
// fixtures folder beside them (with-fixtures/), where each page's chunks hold
// only what that page imports. Test files find the folder in
// CORVANE_BROWSER_TEST_BUILDS (see frontEnd.mjs) instead of building their own.
// The product's pages may come from a build already made (the application's
// own, which it embeds), with the file naming its switches: that build is
// copied when its switches are today's, instead of making the same one again.
// Usage: node tests/browser/support/buildForTests.mjs <folder> [<built product folder> <its switches file>]
import { cp, readFile, readdir, stat, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { BUILD_SWITCHES_FILE, FIXTURES_FOLDER, buildFrontEnd, buildSwitches } from './frontEnd.mjs';

const [folder, builtProduct, builtSwitches] = process.argv.slice(2);
if (!folder || (builtProduct && !builtSwitches)) {
  console.error('usage: node tests/browser/support/buildForTests.mjs <folder> [<built product folder> <its switches file>]');
  process.exit(2);
}
const webRoot = resolve(import.meta.dirname, '../../..');
const fixturePages = (await readdir(join(webRoot, FIXTURES_FOLDER)))
  .filter((name) => name.endsWith('.html'))
  .sort()
  .map((name) => `${FIXTURES_FOLDER}/${name}`);
/** Whether the build already made holds both pages under today's switches. */
async function builtProductFits() {
  if (!builtProduct) return false;
  const switches = await readFile(builtSwitches, 'utf8').catch(() => null);
  if (switches === null || JSON.stringify(JSON.parse(switches)) !== JSON.stringify(buildSwitches())) return false;
  const pages = await Promise.all(['index.html', 'recovery.html'].map((page) => stat(join(builtProduct, page)).catch(() => null)));
  return pages.every((page) => page?.isFile());
}

// One after the other: each build already keeps every core busy.
if (await builtProductFits()) await cp(builtProduct, join(folder, 'product'), { recursive: true });
else await buildFrontEnd([], { outDir: join(folder, 'product') });
await buildFrontEnd(fixturePages, { outDir: join(folder, 'with-fixtures'), ownChunks: true });
// Written last: a folder without it is never taken for a finished build.
await writeFile(join(folder, BUILD_SWITCHES_FILE), JSON.stringify(buildSwitches()));
