// The voice engine as the window's tests give it: the stand-in engine beside
// a copy of the application, and the voice model as a finished download
// leaves it.
import { closeSync, copyFileSync, ftruncateSync, linkSync, mkdirSync, openSync, writeFileSync } from 'node:fs';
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

// The voice model as a finished download leaves it: the export's three files
// at their pinned sizes and the integrity marker that records their digests.
// Readiness reads only sizes and the marker; the stand-in engine reads no
// model at all, so the files' bytes are left empty (sparse).
export function installVoiceModel(env) {
  const folder = join(env.XDG_DATA_HOME, 'com.corvane.app', 'corvane-data', 'audio-models', 'parakeet-tdt-v2-int8');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const artifacts = [
    { filename: 'encoder-model.int8.onnx', size_bytes: 652184014, sha256: '3e0581fda6ab843888b51e56d7ee78b6d5bc3237ec113af1f732d1d5286aa155' },
    { filename: 'decoder_joint-model.int8.onnx', size_bytes: 8998286, sha256: 'a449f49acd68979d418651dd2dcb737cc0f1bf0225e009e29ee326354edbf7d3' },
    { filename: 'vocab.txt', size_bytes: 9384, sha256: 'ec182b70dd42113aff6c5372c75cac58c952443eb22322f57bbd7f53977d497d' },
  ];
  for (const artifact of artifacts) {
    const fd = openSync(join(folder, artifact.filename), 'w', 0o600);
    ftruncateSync(fd, artifact.size_bytes);
    closeSync(fd);
  }
  const marker = { revision: '0bbb45a3365852604aef28b538a8f066f4ccaa85', artifacts };
  writeFileSync(join(folder, '.corvane-integrity.json'), JSON.stringify(marker, null, 2), { mode: 0o600 });
}
