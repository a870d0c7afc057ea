// Writes the build-time feature switches (VITE_* variables) of this process
// into the file named on the command line, in the form the browser tests
// compare (see buildSwitches in frontEnd.mjs): the native build records them
// beside the front end it embeds, so that a test run can serve that build.
// Usage: node tests/browser/support/writeBuildSwitches.mjs <file>
import { rename, writeFile } from 'node:fs/promises';
import { buildSwitches } from './frontEnd.mjs';

const file = process.argv[2];
if (!file) {
  console.error('usage: node tests/browser/support/writeBuildSwitches.mjs <file>');
  process.exit(2);
}
await writeFile(`${file}.partial`, JSON.stringify(buildSwitches()));
await rename(`${file}.partial`, file);
