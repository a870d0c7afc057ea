// Export of 200 sessions to one sealed session file: envelopes, JSON, key
// derivation, encryption and Base64, end to end through the page's own module,
// interleaved with the key derivation alone as the baseline. Runs in Node,
// whose cryptography interface is the same WebCrypto the page uses.
//   node bench/session_file_export.mjs [rounds]
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const rounds = Number(process.argv[2] ?? 7);
const web = resolve(import.meta.dirname, '../web');
// Vite is the front end's own tool; it loads the TypeScript module as the page would.
const { createServer } = await import(pathToFileURL(createRequire(resolve(web, 'package.json')).resolve('vite')).href);
const server = await createServer({ root: web, logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
try {
  const { sealSessions, openSessionFile } = await server.ssrLoadModule('/src/features/sharing/sessionFile.ts');

  // A school week of hour-long interval sessions with notes, frequency
  // sessions with events and ABC sessions with entries.
  const sessions = Array.from({ length: 200 }, (_, i) => {
    const date = new Date(Date.UTC(2026, 0, 5) + i * 3_600_000).toISOString();
    const common = { id: `s${i}`, studentId: 'st', studentName: 'Ada Lee', date, behaviors: [{ name: 'Calling out' }, { name: 'Out of seat' }, { name: 'Off task' }], duration: 3600 };
    const notes = Array.from({ length: 5 }, (_, n) => ({ id: `n${i}-${n}`, text: 'Left the table during the reading group and returned after a prompt.', role: 'note', elapsed: n * 600, tags: [] }));
    if (i % 3 === 0) {
      return { ...common, method: 'PARTIAL_INTERVAL', intervalSec: 10, intervalCount: 360, data: Array.from({ length: 360 }, (_, k) => [k % 3 === 0, k % 5 === 0, k % 7 === 0]), observationEntries: notes };
    }
    if (i % 3 === 1) {
      const frequencyEvents = Array.from({ length: 120 }, (_, k) => ({ id: `e${i}-${k}`, behaviorIndex: k % 3, behaviorName: 'Calling out', elapsed: k * 30, subject: k % 4 ? 'target' : 'peer', timestamp: date, source: 'keyboard' }));
      return { ...common, method: 'FREQUENCY', frequencyEvents, data: [], peerData: null, observationEntries: notes };
    }
    const abcEntries = Array.from({ length: 30 }, (_, k) => ({
      id: `a${i}-${k}`, timestamp: 1_767_600_000_000 + k * 1000, elapsed: k * 120, behaviors: ['Calling out'], behaviorDefinitionIds: [null],
      behaviorDescription: 'Shouted an answer', antecedent: { tags: ['Told no'], text: '' }, consequence: { tags: ['Ignored'], text: '' },
      activity: null, activityText: null, _source: 'desktop', _isDraft: false,
    }));
    return { ...common, method: 'ABC', abcEntries, abcTags: { antecedents: [{ id: 'told-no', label: 'Told no' }], consequences: [{ id: 'ignored', label: 'Ignored', category: null }] } };
  });

  const password = 'a long enough password';
  const encoder = new TextEncoder();
  const deriveOnly = async () => {
    const material = await crypto.subtle.importKey('raw', encoder.encode(password), 'PBKDF2', false, ['deriveKey']);
    await crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: crypto.getRandomValues(new Uint8Array(16)), iterations: 100_000 }, material, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
  };

  const time = async (fn) => {
    const start = performance.now();
    const result = await fn();
    return [performance.now() - start, result];
  };
  // Warm both paths once.
  const [, warm] = await time(() => sealSessions(sessions, password));
  await deriveOnly();
  if ((await openSessionFile(warm, password)).length !== 200) throw new Error('the file does not hold 200 sessions');

  const exports = [];
  const derives = [];
  for (let r = 0; r < rounds; r++) {
    exports.push((await time(() => sealSessions(sessions, password)))[0]);
    derives.push((await time(deriveOnly))[0]);
  }
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const exportMs = median(exports);
  const deriveMs = median(derives);
  console.log(JSON.stringify({
    sessions: 200,
    fileBytes: warm.length,
    rounds,
    exportMedianMs: Number(exportMs.toFixed(1)),
    exportMaxMs: Number(Math.max(...exports).toFixed(1)),
    keyDerivationMedianMs: Number(deriveMs.toFixed(1)),
    exportOverDerivation: Number((exportMs / deriveMs).toFixed(2)),
    targetMs: 2000,
  }));
} finally {
  await server.close();
}
