#!/usr/bin/env node
// Writes the adapter registry document that pairs the prompt packs of this
// folder with their adapters on the built-in base models, for a deployment
// that publishes them under one server folder. One --base … group per base
// model served (the small one, the large one or both):
//
//   node native/registry/packs/pack-registry.mjs --server https://host/path \
//     --base qwen3.5:4b --base-sha256 <64 hex of the base model file> --base-revision <40 hex> \
//     --adapter-sha256 <64 hex> --adapter-bytes N [--base qwen3.5:9b …] > registry.json
//
// then configure with -DCORVANE_ADAPTER_REGISTRY=registry.json (and each base
// model's digest in CORVANE_MODEL_DIGESTS, which its adapter is checked
// against). The packs' digests and sizes are taken from the pack files. The
// server holds each base's adapter and pack at <server>/<folder>/<file>, the
// folders and files named in PAIRINGS. Every registry written here also lists
// the packs the program carries; `--carried-only` writes the registry of a
// build without a server (native/registry/adapter_registry.json), which
// lists only those.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));

/** Per base model: the adapter's name suffix, the served folder and the two files. */
export const PAIRINGS = Object.fromEntries(
  ['4b', '9b'].map((size) => {
    const suffix = `qwen3.5-${size}-fba-v1`;
    const packFile = `corvane-${suffix}-policy.pack`;
    return [
      `qwen3.5:${size}`,
      { suffix, folder: `adapters/qwen3.5-${size}/fba/v1`, packFile, packPath: join(here, packFile), adapterFile: `corvane-${suffix}-av1-adapter.gguf` },
    ];
  }),
);

const HEX64 = /^[0-9a-f]{64}$/;
const HEX40 = /^[0-9a-f]{40}$/;

/** The SHA-256 (lower-case hex) and size of bytes. */
export function digestOf(bytes) {
  return { sha256: createHash('sha256').update(bytes).digest('hex'), bytes: bytes.length };
}

/**
 * The prompt packs the program carries inside itself, one per built-in base
 * model, each pinned by the digest and size of its file here: the registry's
 * `carried_packs`. The program serves a base model with its carried pack
 * whenever no pack fetched from the deployment's server serves the task.
 */
export function carriedPacks() {
  return Object.entries(PAIRINGS).map(([base, { suffix, packFile, packPath }]) => ({
    name: `corvane-policy-pack:${suffix}`,
    base_model: base,
    file: packFile,
    ...digestOf(readFileSync(packPath)),
    artifact_version: 1,
    compatible_adapter: `corvane-adapter:${suffix}`,
  }));
}

/**
 * The registry document: per base in `bases` ({ [base]: { sha256, revision,
 * adapter: { sha256, bytes }, pack? } }), one adapter of scope "fba" on it,
 * its composite model and the prompt pack that serves it; `pack` defaults to
 * the digest of this folder's pack file for that base.
 */
export function packRegistry({ server, bases }) {
  if (!/^https:\/\/[^\s]+[^/]$/.test(server ?? '')) throw new Error('--server must be one https:// address without a trailing /');
  const served = Object.entries(bases ?? {});
  if (served.length === 0) throw new Error('name at least one --base');
  const registry = { schema_version: 1, adapters: [], composites: [], policy_packs: [], carried_packs: carriedPacks() };
  for (const [base, { sha256, revision, adapter, pack }] of served) {
    const pairing = PAIRINGS[base];
    if (!pairing) throw new Error(`no prompt pack here pairs with ${base}; known: ${Object.keys(PAIRINGS).join(', ')}`);
    const packDigest = pack ?? digestOf(readFileSync(pairing.packPath));
    for (const [what, value] of [[`the ${base} adapter`, adapter?.sha256], [`the base model ${base}`, sha256], [`the ${base} pack`, packDigest.sha256]]) {
      if (!HEX64.test(value ?? '')) throw new Error(`the SHA-256 of ${what} must be 64 lower-case hexadecimal characters`);
    }
    if (!HEX40.test(revision ?? '')) throw new Error(`the --base-revision of ${base} must be 40 lower-case hexadecimal characters`);
    if (!Number.isSafeInteger(adapter.bytes) || adapter.bytes <= 0) throw new Error(`the --adapter-bytes of ${base} must be the size of its adapter file`);
    const folder = `${server}/${pairing.folder}`;
    const adapterName = `corvane-adapter:${pairing.suffix}`;
    registry.adapters.push({
      name: adapterName,
      scope: 'fba',
      base_hf_revision: revision,
      gguf: {
        base_model: base,
        base_identity: { GgufSha256: sha256 },
        artifact: { url: `${folder}/${pairing.adapterFile}`, sha256: adapter.sha256, bytes: adapter.bytes },
        artifact_version: 1,
      },
      mlx: null,
      serving_contract: 9,
    });
    registry.composites.push({ name: `corvane-tuned:${pairing.suffix}`, adapter: adapterName, runtime: 'llama_cpp' });
    registry.policy_packs.push({
      name: `corvane-policy-pack:${pairing.suffix}`,
      url: `${folder}/${pairing.packFile}`,
      sha256: packDigest.sha256,
      bytes: packDigest.bytes,
      artifact_version: 1,
      compatible_adapter: adapterName,
    });
  }
  return registry;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  try {
    // Without a server: the registry of a build that names none, which
    // lists only the packs it carries (native/registry/adapter_registry.json).
    if (process.argv.length === 3 && process.argv[2] === '--carried-only') {
      const registry = { schema_version: 1, adapters: [], composites: [], policy_packs: [], carried_packs: carriedPacks() };
      process.stdout.write(`${JSON.stringify(registry, null, 2)}\n`);
      process.exit(0);
    }
    const many = { type: 'string', multiple: true, default: [] };
    const { values } = parseArgs({
      options: { server: { type: 'string' }, base: many, 'base-sha256': many, 'base-revision': many, 'adapter-sha256': many, 'adapter-bytes': many },
    });
    const bases = {};
    values.base.forEach((base, i) => {
      bases[base] = {
        sha256: values['base-sha256'][i],
        revision: values['base-revision'][i],
        adapter: { sha256: values['adapter-sha256'][i], bytes: Number(values['adapter-bytes'][i]) },
      };
    });
    process.stdout.write(`${JSON.stringify(packRegistry({ server: values.server, bases }), null, 2)}\n`);
  } catch (error) {
    process.stderr.write(`pack-registry: ${error.message}\n`);
    process.exit(2);
  }
}
