// The voice engine as the window's tests give it: the stand-in engine beside
// a copy of the application, and the voice model as a finished download
// leaves it.
import { closeSync, copyFileSync, ftruncateSync, linkSync, mkdirSync, openSync } from 'node:fs';
import { dirname, join } from 'node:path';

// The application in `home`/app with the stand-in voice engine beside it
// under the name it looks for, and the helpers named in `alongside` from
// the application's own folder; answers the copy's path.
export function appBesideAudioStandin(home, binary, standin, alongside = []) {
  const app = join(home, 'app');
  mkdirSync(app);
  const helpers = alongside.map((name) => [join(dirname(binary), name), name]);
  for (const [from, to] of [[binary, 'corvane'], [standin, 'corvane-audio'], ...helpers]) {
    try {
      linkSync(from, join(app, to));
    } catch {
      copyFileSync(from, join(app, to));
    }
  }
  return join(app, 'corvane');
}

// The voice model as a finished download leaves it: Whisper Small.en at its
// pinned size. Readiness reads only the size; the stand-in engine reads no
// model at all, so the file's bytes are left empty (sparse).
export function installVoiceModel(env) {
  const folder = join(env.XDG_DATA_HOME, 'com.corvane.app', 'corvane-data', 'audio-models', 'whisper');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const fd = openSync(join(folder, 'ggml-small.en.bin'), 'w', 0o600);
  ftruncateSync(fd, 487614201);
  closeSync(fd);
}
