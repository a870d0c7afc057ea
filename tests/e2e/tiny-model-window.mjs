// The real window with the real engine beside it, on the tiny random-weight
// model that the test run writes first, installed under the name of the
// built-in small model.
import { mkdirSync, symlinkSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

import { endApp, isolatedHome, newSession, placeModelFile, SMALL_MODEL_PINNED_BYTES, startDriver, waitForMainWindow } from './webdriver.mjs';

export const binary = resolve(process.env.CORVANE_BINARY ?? 'build/native/corvane');
const tinyModel = resolve(process.env.CORVANE_INFER_TINY_MODEL ?? 'build/test-tmp/infer/tiny.gguf');

/**
 * The real engine beside the executable, the tiny model and the adapter made
 * for it, as the prompt-pack window takes them in the stand-in's place.
 */
export const TINY_ENGINE = {
  binary: join(dirname(binary), 'corvane-infer'),
  weights: tinyModel,
  adapter: join(dirname(tinyModel), 'tiny-adapter.gguf'),
};
const driverPath = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

/**
 * Starts the window in a fresh home folder, with `extraEnv` added to its
 * environment; `end` closes it and removes the folder. The tiny model is
 * copied in padded (sparsely) to the size the catalogue pins for the file;
 * with `asIs` it is linked in at its own size, a file the catalogue refuses.
 */
export async function startWindowOnTinyModel(prefix, extraEnv = {}, { asIs = false } = {}) {
  const { home, env: homeEnv } = isolatedHome(prefix);
  const env = { ...homeEnv, ...extraEnv };
  // One thread: the desktop tests run beside others.
  env.CORVANE_INFER_THREADS = '1';
  const models = join(env.XDG_DATA_HOME, 'com.corvane.app', 'models');
  mkdirSync(models, { recursive: true });
  const file = join(models, 'Qwen_Qwen3.5-4B-Q4_K_M.gguf');
  if (asIs) symlinkSync(tinyModel, file);
  else placeModelFile(file, { from: tinyModel, size: SMALL_MODEL_PINNED_BYTES });
  const driver = await startDriver({ driverPath, env });
  const session = await newSession(driver, { binary, args: ['--automation'] });
  await waitForMainWindow(session);
  return { session, driver, env, end: () => endApp({ session, driver, home }) };
}
