// Releases of the application made when a test runs, for the desktop tests
// of updates: an installed copy (`cmake --install` into a prefix of the
// test's own) whose program is corvane-loopback, so that it asks this test's
// update server; a later release of that copy as its update artifact (a
// tar.gz of the application folder), signed with a minisign key made for the
// test; and the release document that offers it.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, cpSync, lstatSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** Every regular file under `folder` (links skipped), relative and sorted by byte order. */
export function filesUnder(folder, relative = '') {
  const found = [];
  for (const name of readdirSync(join(folder, relative))) {
    const path = relative ? `${relative}/${name}` : name;
    const kind = lstatSync(join(folder, path));
    if (kind.isDirectory()) found.push(...filesUnder(folder, path));
    else if (kind.isFile()) found.push(path);
  }
  return found.sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : Buffer.from(a) > Buffer.from(b) ? 1 : 0));
}

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

/** Each file of an application folder with its SHA-256: what the folder holds, to compare folders by. */
export const folderDigests = (folder) => Object.fromEntries(filesUnder(folder).map((file) => [file, sha256(join(folder, file))]));

function writeStaged(path, text) {
  writeFileSync(`${path}.staging`, text);
  renameSync(`${path}.staging`, path);
}

// The bundle manifests of an application folder, as the install step writes
// them: the identifier and version, then every other file's digest.
function writeBundleManifests(app, version) {
  writeStaged(join(app, 'corvane-bundle.json'), `${JSON.stringify({ identifier: 'com.corvane.app', version })}\n`);
  const listed = filesUnder(app).filter((file) => file !== 'corvane-files.sha256');
  writeStaged(join(app, 'corvane-files.sha256'), listed.map((file) => `${sha256(join(app, file))}  ${file}\n`).join(''));
}

/**
 * Installs the build into `prefix` as `cmake --install` does and puts the
 * loopback program in the place of the shipped one, with the manifests
 * written again over the folder as it now is. Answers the application folder.
 */
export function installLoopbackCopy({ buildDir, loopbackBinary, prefix }) {
  execFileSync('cmake', ['--install', buildDir, '--prefix', prefix], { stdio: 'ignore' });
  const app = join(prefix, 'lib', 'corvane');
  const { version } = JSON.parse(readFileSync(join(app, 'corvane-bundle.json'), 'utf8'));
  copyFileSync(loopbackBinary, join(app, 'bin', 'corvane'));
  writeBundleManifests(app, version);
  return app;
}

/**
 * The next release of the application folder `app`: a copy of it at
 * `version` with a release note of its own, staged in `folder`/release, and
 * its artifact at `artifact`. Answers the release folder and the artifact.
 */
export function makeRelease({ app, version, folder, artifact }) {
  const release = join(folder, 'release');
  cpSync(app, release, { recursive: true, preserveTimestamps: true });
  writeFileSync(join(release, 'RELEASE-NOTES.txt'), `Corvane ${version}\n`);
  writeBundleManifests(release, version);
  execFileSync('tar', ['-C', release, '-czf', artifact, '.']);
  return { release, artifact };
}

/** A minisign key pair without a password, made in `folder`; answers its files and the public key as the deployment gives it. */
export function signingKey(folder) {
  mkdirSync(folder, { recursive: true });
  const publicKey = join(folder, 'update.pub');
  const secretKey = join(folder, 'update.key');
  execFileSync('minisign', ['-G', '-W', '-p', publicKey, '-s', secretKey], { stdio: 'ignore' });
  return { publicKey, secretKey, deployed: readFileSync(publicKey).toString('base64') };
}

/** The release document's signature of `artifact`: minisign's signature file, its trusted comment naming the version, in base64. */
export function signArtifact(key, artifact, version) {
  const signature = `${artifact}.minisig`;
  execFileSync('minisign', ['-S', '-s', key.secretKey, '-m', artifact, '-x', signature, '-t', `version:${version}`], { stdio: 'ignore' });
  return readFileSync(signature).toString('base64');
}

/** This machine's entry name in a release document. */
export const platformKey = () => `linux-${execFileSync('uname', ['-m'], { encoding: 'utf8' }).trim()}-folder`;

/** Writes the release document offering `version` (staged, then renamed into place). */
export function publishRelease(path, { version, url, signature, notes }) {
  writeStaged(path, JSON.stringify({ version, notes, pub_date: new Date().toISOString(), platforms: { [platformKey()]: { url, signature } } }));
}
