// Leaves in `home` the data folder of a practitioner with a caseload: the
// application started once there, its onboarding passed as a user passes it,
// and `students` students entered through the real commands; then it quits.
// The start-up benchmark starts every timed run from a copy of this folder.
//   node bench/prepare_caseload.mjs <home> [students]   (inside a desktop session)
import { resolve } from 'node:path';

import { newSession, startDriver, storageCaller, waitForMainWindow } from '../tests/e2e/webdriver.mjs';

const [home, countText = '40'] = process.argv.slice(2);
if (!home) {
  console.error('usage: node bench/prepare_caseload.mjs <home> [students]');
  process.exit(2);
}
const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const env = {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: `${home}/data`,
  XDG_STATE_HOME: `${home}/state`,
  XDG_CONFIG_HOME: `${home}/config`,
  XDG_CACHE_HOME: `${home}/cache`,
};
const first = ['Ada', 'Ben', 'Cora', 'Dev', 'Elif', 'Finn', 'Gia', 'Hugo', 'Iris', 'Jon'];
const last = ['Lee', 'Moss', 'Nair', 'Okafor', 'Park', 'Quinn', 'Ruiz', 'Sato'];
const driver = await startDriver({ driverPath: process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver', env });
try {
  const session = await newSession(driver, { binary, args: ['--automation'] });
  try {
    await waitForMainWindow(session);
    const inPage = storageCaller(session);
    const count = Number(countText);
    for (let i = 0; i < count; i += 1) {
      const name = `${first[i % first.length]} ${last[Math.floor(i / first.length) % last.length]}${i >= 80 ? ` ${i}` : ''}`;
      await inPage(`async (storage, student) => storage.students.save(student)`,
        { name, grade: String(1 + (i % 8)), school: 'Harbour Elementary', teacher: 'Ms. Ortiz' });
    }
  } finally {
    await session.end();
  }
} finally {
  driver.stop();
}
