// A window that drafts with the prompt pack of native/registry/packs: the
// stand-in engine beside a copy of corvane-loopback, whose deployment names
// nginx on loopback (with this test's own authority) as the server of the
// pack and of its adapter, through the registry document the pack's own
// script writes. The page asks for the AI files as the AI notice's "Retry
// download" does; the application fetches the adapter and the pack, checks
// their digests and stores them, and the window opens once the AI path says
// it is ready. The stand-in answers prompts from CORVANE_STANDIN_ANSWERS.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { PAIRINGS, digestOf, packRegistry } from '../../native/registry/packs/pack-registry.mjs';
import { startNginx, testAuthority, writeDeployment } from './loopback-servers.mjs';
import { INVOKE, appBesideStandin, endApp, isolatedHome } from './webdriver.mjs';
import { startSeeded, xWindow } from './xwindow.mjs';

const loopback = resolve(process.env.CORVANE_LOOPBACK_BINARY ?? 'build/native/corvane-loopback');
const standin = resolve(process.env.CORVANE_INFER_STANDIN ?? 'build/native/corvane-infer-standin');
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const BASE = 'qwen3.5:4b';
const BASE_FILE = 'Qwen_Qwen3.5-4B-Q4_K_M.gguf';
const { folder, packFile, packPath, adapterFile } = PAIRINGS[BASE];

/** The AI path's state as the page reads it. */
const aiState = (session) =>
  session.executeAsync(`${INVOKE}`, 'get_ai_generation_status', {}).then((reply) => (reply.ok ? reply.value.state : `error ${reply.error}`));

/**
 * Starts the window on a fresh home with `answers` for the stand-in (and the
 * entries of `environment` added to the application's), seeds it with
 * `seed(storage, ...args)` and waits for the pack to be fetched. With
 * `engine` ({ binary, weights, adapter }) that engine takes the stand-in's
 * place, on those weights, and the server offers that adapter. Answers
 * { driver, session, seeded, env, home, x, servedPack, end }.
 */
export async function startWindowWithPromptPack({ prefix, seed, args = [], answers = [], environment = {}, engine }) {
  const { home, env: homeEnv } = isolatedHome(prefix);
  // Keys and clicks go through the X server, so the window must be an X window.
  const env = { ...homeEnv, ...environment, GDK_BACKEND: 'x11', CORVANE_STANDIN_ANSWERS: join(home, 'answers.json') };
  writeFileSync(env.CORVANE_STANDIN_ANSWERS, JSON.stringify(answers));
  // The deployment serves (and so pins) the file as it is: no padding to the catalogue's size.
  const app = appBesideStandin({ home, env, binary: loopback, standin: engine?.binary ?? standin, weights: engine?.weights, padTo: null });
  const base = digestOf(readFileSync(join(env.XDG_DATA_HOME, 'com.corvane.app', 'models', BASE_FILE)));

  const authority = await testAuthority(join(home, 'authority'));
  const served = join(home, 'served', folder);
  mkdirSync(served, { recursive: true });
  copyFileSync(packPath, join(served, packFile));
  // The stand-in engine is handed the adapter and does not read it; a real engine loads the one it is given.
  const adapter = engine?.adapter ? readFileSync(engine.adapter) : Buffer.from('stand-in adapter for the stand-in engine\n');
  writeFileSync(join(served, adapterFile), adapter);
  const server = await startNginx({ authority, root: join(home, 'served'), folder: join(home, 'nginx'), rate: '8m' });
  env.CORVANE_LOOPBACK_DEPLOYMENT = writeDeployment(join(home, 'deployment.json'), {
    model_base_url: server.url('/files/models'),
    served_models: [{ name: BASE, sha256: base.sha256, size_bytes: base.bytes }],
    certificate_authorities: authority.ca,
    adapter_registry: packRegistry({
      server: server.url('/files'),
      bases: { [BASE]: { sha256: base.sha256, revision: '0'.repeat(40), adapter: digestOf(adapter) } },
    }),
  });

  let started;
  try {
    started = await startSeeded({ driverPath, binary: app, env, seed, args });
  } catch (error) {
    await server.stop();
    throw error;
  }
  const { driver, session, seeded } = started;
  const end = async () => {
    try {
      await endApp({ session, driver, home });
    } finally {
      await server.stop();
    }
  };
  const x = xWindow({ env, current: () => ({ driver, session }) });
  try {
    const asked = await session.executeAsync(INVOKE, 'fetch_ai_generation_now', {});
    if (!asked.ok) throw new Error(`fetch_ai_generation_now: ${asked.error}`);
    for (const deadline = Date.now() + 60_000; ; await new Promise((r) => setTimeout(r, 100))) {
      const state = await aiState(session);
      if (state === 'ready') break;
      if (state === 'failed' || state.startsWith('error') || Date.now() > deadline) throw new Error(`the AI files were not fetched: ${state}`);
    }
  } catch (error) {
    await end();
    throw error;
  }
  return { driver, session, seeded, env, home, x, end, servedPack: join(served, packFile) };
}

/**
 * A seed: the local AI on for the small built-in model, a student (arg: name)
 * and one two-minute partial-interval session of two behaviours in a math
 * block. Answers the session's id.
 */
export const INTERVAL_SESSION_SEED = `async (storage, name) => {
  await storage.set('prefs:llm', { enabled: true, provider: 'llamacpp', model: 'qwen3.5:4b', apiKey: '' });
  const studentId = await storage.students.save({ name });
  return storage.sessions.save({
    studentId, studentName: name, date: '2026-03-04T14:05:00.000Z', method: 'PARTIAL_INTERVAL',
    behaviors: [{ name: 'Off task' }, { name: 'Calling out' }], intervalSec: 20, intervalCount: 6,
    duration: 120, observationDuration: 120, data: [[true, false], [false, true], [true, null], [false, false], [true, true], [false, false]],
    peerData: null, pauses: [], peerEnabled: false, peerEveryN: 1, context: 'Math block',
  });
}`;
