// The build step that embeds the front end: run on a small build folder, its
// C++ output must hold every file in key order, bytes that unpack to the
// originals, one script hash per .js/.mjs file and the pages' inline hashes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';

const script = join(dirname(fileURLToPath(import.meta.url)), '..', 'gen_embedded_files.mjs');
function freshDir() {
  const base = process.env.CORVANE_TEST_TMP || tmpdir();
  mkdirSync(base, { recursive: true });
  return mkdtempSync(join(base, 'corvane-gen-'));
}
const hash = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

const inline = "console.log('inline')";
const files = {
  'index.html': `<!doctype html><script type="module" src="/assets/main-AAAA1111.js"></script><script>${inline}</script><div id="root"></div>`,
  'recovery.html': '<!doctype html><script src="/registerSW.js"></script><div id="root"></div>',
  'assets/main-AAAA1111.js': 'export const a = "quote\\" back\\\\slash ?? trigraph??=";',
  'assets/pdf.worker-BBBB2222.mjs': 'self.onmessage = () => {};',
  'registerSW.js': '',
  'assets/Zeta.css': 'body{}',
  'fonts/x.woff2': Buffer.from([0x77, 0x4f, 0x46, 0x32, 0, 1, 0, 0, 0xff, 0x00, 0x3f, 0x5c, 0x22]),
};

// Reads back the C string literal pieces of one generated array.
function unescapeC(literals) {
  const bytes = [];
  for (const [, body] of literals.matchAll(/"((?:[^"\\]|\\[0-7]{3})*)"/g)) {
    for (let i = 0; i < body.length; ) {
      if (body[i] === '\\') {
        bytes.push(parseInt(body.slice(i + 1, i + 4), 8));
        i += 4;
      } else bytes.push(body.charCodeAt(i++));
    }
  }
  return Buffer.from(bytes);
}

/** The small build folder of `files` inside `dir`. */
function writeBuildFolder(dir) {
  const dist = join(dir, 'dist');
  for (const [name, content] of Object.entries(files)) {
    mkdirSync(dirname(join(dist, name)), { recursive: true });
    writeFileSync(join(dist, name), content);
  }
  return dist;
}

test('the generated table round-trips every file with its hashes', () => {
  const dir = freshDir();
  try {
    const dist = writeBuildFolder(dir);
    const out = join(dir, 'table.cpp');
    execFileSync(process.execPath, [script, dist, out]);
    const cpp = readFileSync(out, 'utf8');

    // Keys in byte order, each pointing at its own array.
    const entries = [...cpp.matchAll(/EmbeddedFile\{"([^"]+)", std::span<const std::uint8_t>\(k_file_(\d+),/g)];
    const keys = entries.map((m) => m[1]);
    const expectedKeys = Object.keys(files).map((k) => '/' + k).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    assert.deepEqual(keys, expectedKeys);

    for (const [, key, index] of entries) {
      const array = cpp.match(new RegExp(`constexpr std::uint8_t k_file_${index}\\[(\\d+)\\] =\\n((?:\\s*"[^\\n]*"\\n?)+);`));
      assert.ok(array, `array of ${key}`);
      const stored = unescapeC(array[2]);
      assert.equal(Number(array[1]), stored.length + 1, `size of ${key}`);
      assert.deepEqual(brotliDecompressSync(stored), Buffer.from(files[key.slice(1)]), `content of ${key}`);
    }

    const scriptHashes = [...cpp.match(/assets\.script_hashes = \{([\s\S]*?)\};/)[1].matchAll(/"('sha256-[^']+')"/g)].map((m) => m[1]);
    const scripts = expectedKeys.filter((k) => /\.(js|mjs)$/.test(k));
    assert.deepEqual(scriptHashes, scripts.map((k) => hash(Buffer.from(files[k.slice(1)]))));
    for (const h of scriptHashes) assert.equal(h.length, 53);

    // Only the script without src on the application page is hashed.
    assert.match(cpp, new RegExp(`\\{"/index.html", \\{"${hash(Buffer.from(inline)).replace(/[+/]/g, '\\$&')}"\\}\\}`));
    assert.match(cpp, /\{"\/recovery.html", \{\}\}/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('a missing build folder stops the build with a reason', () => {
  const dir = freshDir();
  try {
    assert.throws(
      () => execFileSync(process.execPath, [script, join(dir, 'absent'), join(dir, 'out.cpp')], { stdio: 'pipe' }),
      (error) => error.status === 1 && /does not exist; build the web_dist target first/.test(error.stderr.toString()),
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('with a cache folder the table is the same, a damaged kept form is replaced, and a second build reuses what it shares', () => {
  const dir = freshDir();
  try {
    const dist = writeBuildFolder(dir);
    const cache = join(dir, 'packed');
    const table = (name, withCache) => {
      const out = join(dir, name);
      execFileSync(process.execPath, [script, dist, out, ...(withCache ? [cache] : [])]);
      return readFileSync(out, 'utf8');
    };
    const plain = table('plain.cpp', false);
    assert.equal(table('cached.cpp', true), plain);
    const kept = readdirSync(cache).sort();
    assert.equal(kept.length, new Set(Object.values(files).map((c) => createHash('sha256').update(c).digest('hex'))).size);

    // A kept form that no longer unpacks to its file's bytes is made again.
    const main = `${createHash('sha256').update(files['assets/main-AAAA1111.js']).digest('hex')}.br`;
    writeFileSync(join(cache, main), 'not brotli');
    assert.equal(table('again.cpp', true), plain);
    assert.deepEqual(brotliDecompressSync(readFileSync(join(cache, main))), Buffer.from(files['assets/main-AAAA1111.js']));

    // A second build that changes one file adds one kept form and keeps the rest.
    writeFileSync(join(dist, 'assets/Zeta.css'), 'body{color:red}');
    table('second.cpp', true);
    assert.deepEqual(readdirSync(cache).filter((name) => !kept.includes(name)).length, 1);
    assert.ok(kept.every((name) => existsSync(join(cache, name))));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
