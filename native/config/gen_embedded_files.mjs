// Turns the front end's build folder into a C++ source holding the table of
// embedded files: one brotli-compressed entry per file keyed by "/path",
// sorted so that the server finds a key by binary search, plus the
// script-src hash of every script file and the inline-script hashes of the
// two pages.
//
// With a cache folder, the compressed form of each file is kept there under
// the SHA-256 of its bytes, so that files two front-end builds share (fonts,
// workers, libraries) are compressed once.
//
// usage: node gen_embedded_files.mjs <web build folder> <output .cpp> [<cache folder>]
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync, existsSync, statSync, mkdirSync, renameSync, rmSync, utimesSync } from 'node:fs';
import { join, dirname, relative, sep } from 'node:path';
import { brotliCompressSync, brotliDecompressSync, constants } from 'node:zlib';

const [distDir, outFile, cacheDir] = process.argv.slice(2);
if (!distDir || !outFile) {
  console.error('usage: node gen_embedded_files.mjs <web build folder> <output .cpp> [<cache folder>]');
  process.exit(2);
}
if (!existsSync(distDir) || !statSync(distDir).isDirectory()) {
  console.error(`[embedded-files] the front-end build folder ${distDir} does not exist; build the web_dist target first.`);
  process.exit(1);
}

const PAGES = ['/index.html', '/recovery.html'];

function walk(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...walk(full));
    else if (entry.isFile()) out.push(full);
  }
  return out;
}

// Byte-wise order, the same order std::string_view comparison uses.
const compareKeys = (a, b) => Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));

const files = walk(distDir)
  .map((full) => ({ full, key: '/' + relative(distDir, full).split(sep).join('/') }))
  .sort((a, b) => compareKeys(a.key, b.key));

if (files.length === 0) {
  console.error(`[embedded-files] the front-end build folder ${distDir} is empty; build the web_dist target first.`);
  process.exit(1);
}

const cspHash = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

// Inline scripts are the <script> elements without a src attribute; the
// policy hash covers the element's text exactly as written.
function inlineScriptHashes(html) {
  const hashes = [];
  const re = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (const m of html.matchAll(re)) {
    if (/(^|\s)src\s*=/i.test(m[1])) continue;
    hashes.push(cspHash(Buffer.from(m[2], 'utf8')));
  }
  return hashes;
}

// Octal escapes throughout keep the literal unambiguous; printable ASCII
// other than the quote, backslash and '?' (trigraph-safe) goes in as is.
function cString(bytes) {
  const lines = [];
  let line = '';
  for (const b of bytes) {
    if (b >= 0x20 && b < 0x7f && b !== 0x22 && b !== 0x5c && b !== 0x3f) line += String.fromCharCode(b);
    else line += '\\' + b.toString(8).padStart(3, '0');
    if (line.length >= 120) {
      lines.push(`"${line}"`);
      line = '';
    }
  }
  if (line.length || lines.length === 0) lines.push(`"${line}"`);
  return lines.join('\n    ');
}

const cppStringLiteral = (text) => JSON.stringify(text); // keys and hashes are plain ASCII

const compress = (raw) =>
  brotliCompressSync(raw, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
    },
  });

// A kept form is used only when it unpacks to the very bytes; a new one is
// written to a staging file and renamed into place, so that no reader sees
// half of it. Forms unused for two days are removed.
const KEPT_FOR_MS = 2 * 24 * 3600 * 1000;
function pack(raw) {
  if (!cacheDir) return compress(raw);
  const kept = join(cacheDir, `${createHash('sha256').update(raw).digest('hex')}.br`);
  if (existsSync(kept)) {
    const packed = readFileSync(kept);
    let same = false;
    try {
      same = brotliDecompressSync(packed).equals(raw);
    } catch {
      same = false;
    }
    if (same) {
      const now = new Date();
      utimesSync(kept, now, now);
      return packed;
    }
  }
  const packed = compress(raw);
  mkdirSync(cacheDir, { recursive: true });
  const staging = `${kept}.${process.pid}.staging`;
  writeFileSync(staging, packed);
  renameSync(staging, kept);
  return packed;
}

function pruneCache() {
  if (!cacheDir || !existsSync(cacheDir)) return;
  const oldest = Date.now() - KEPT_FOR_MS;
  for (const name of readdirSync(cacheDir)) {
    const path = join(cacheDir, name);
    if (statSync(path).mtimeMs < oldest) rmSync(path, { force: true });
  }
}

const scriptHashes = [];
const pageHashes = new Map(PAGES.map((p) => [p, []]));
const blobs = [];
let rawTotal = 0;
let storedTotal = 0;

for (const [i, { full, key }] of files.entries()) {
  if (!/^[\x20-\x7e]+$/.test(key)) {
    console.error(`[embedded-files] the file name ${key} is not plain ASCII; rename it in the front end.`);
    process.exit(1);
  }
  const raw = readFileSync(full);
  const packed = pack(raw);
  rawTotal += raw.length;
  storedTotal += packed.length;
  if (/\.(js|mjs)$/.test(key)) scriptHashes.push(cspHash(raw));
  if (pageHashes.has(key)) pageHashes.get(key).push(...inlineScriptHashes(raw.toString('utf8')));
  blobs.push(
    `// ${key}: ${raw.length} bytes unpacked\n` +
      `constexpr std::uint8_t k_file_${i}[${packed.length + 1}] =\n    ${cString(packed)};`,
  );
}

const entries = files.map(
  ({ key }, i) => `    EmbeddedFile{${cppStringLiteral(key)}, std::span<const std::uint8_t>(k_file_${i}, sizeof(k_file_${i}) - 1)},`,
);

const source = `// Generated from the front end's build folder by gen_embedded_files.mjs; do not edit.
// ${files.length} files, ${rawTotal} bytes unpacked, ${storedTotal} bytes stored.
#include "config/embedded_assets.h"

#include <cstdint>
#include <span>

namespace corvane::config {

namespace {

${blobs.join('\n\n')}

// Sorted by key for binary search.
constexpr EmbeddedFile k_files[] = {
${entries.join('\n')}
};

} // namespace

EmbeddedAssets generated_embedded_assets()
{
    EmbeddedAssets assets;
    assets.files = std::span<const EmbeddedFile>(k_files);
    assets.script_hashes = {
${scriptHashes.map((h) => `        ${cppStringLiteral(h)},`).join('\n')}
    };
    assets.page_hashes = {
${PAGES.map((p) => `        {${cppStringLiteral(p)}, {${pageHashes.get(p).map(cppStringLiteral).join(', ')}}},`).join('\n')}
    };
    return assets;
}

} // namespace corvane::config
`;

mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile, source);
pruneCache();
