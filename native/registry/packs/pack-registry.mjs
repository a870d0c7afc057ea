#!/usr/bin/env node
// Writes the adapter registry document that pairs the prompt pack of this
// folder with its adapter on the small built-in base model, for a deployment
// that publishes both under one server folder:
//
//   node native/registry/packs/pack-registry.mjs --server https://host/path \
//     --adapter-sha256 <64 hex> --adapter-bytes N \
//     --base-sha256 <64 hex of the base model file> --base-revision <40 hex> > registry.json
//
// then configure with -DCORVANE_ADAPTER_REGISTRY=registry.json (and the base
// model's digest in CORVANE_MODEL_DIGESTS, which the adapter is checked
// against). The pack's digest and size are taken from the pack file itself.
// The server holds the files at the paths below `--server`:
//   adapters/qwen3.5-4b/fba/v1/<ADAPTER_FILE> and adapters/qwen3.5-4b/fba/v1/<PACK_FILE>.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

export const PACK_FILE = 'corvane-qwen3.5-4b-fba-v1-policy.pack';
export const PACK_PATH = join(dirname(fileURLToPath(import.meta.url)), PACK_FILE);
export const ADAPTER_FILE = 'corvane-qwen3.5-4b-fba-v1-av1-adapter.gguf';
export const SERVED_FOLDER = 'adapters/qwen3.5-4b/fba/v1';
const SUFFIX = 'qwen3.5-4b-fba-v1';
const BASE = 'qwen3.5:4b';

const HEX64 = /^[0-9a-f]{64}$/;
const HEX40 = /^[0-9a-f]{40}$/;

/** The SHA-256 (lower-case hex) and size of bytes. */
export function digestOf(bytes) {
  return { sha256: createHash('sha256').update(bytes).digest('hex'), bytes: bytes.length };
}

/**
 * The registry document: one adapter of scope "fba" on the small base, its
 * composite model and the prompt pack that serves it. `pack` defaults to the
 * digest of this folder's pack file.
 */
export function packRegistry({ server, adapter, baseSha256, baseRevision, pack = digestOf(readFileSync(PACK_PATH)) }) {
  if (!/^https:\/\/[^\s]+[^/]$/.test(server ?? '')) throw new Error('--server must be one https:// address without a trailing /');
  for (const [what, value] of [['the adapter', adapter?.sha256], ['the base model', baseSha256], ['the pack', pack.sha256]]) {
    if (!HEX64.test(value ?? '')) throw new Error(`the SHA-256 of ${what} must be 64 lower-case hexadecimal characters`);
  }
  if (!HEX40.test(baseRevision ?? '')) throw new Error('--base-revision must be 40 lower-case hexadecimal characters');
  if (!Number.isSafeInteger(adapter.bytes) || adapter.bytes <= 0) throw new Error('--adapter-bytes must be the size of the adapter file');
  const folder = `${server}/${SERVED_FOLDER}`;
  return {
    schema_version: 1,
    adapters: [
      {
        name: `corvane-adapter:${SUFFIX}`,
        scope: 'fba',
        base_hf_revision: baseRevision,
        gguf: {
          base_model: BASE,
          base_identity: { GgufSha256: baseSha256 },
          artifact: { url: `${folder}/${ADAPTER_FILE}`, sha256: adapter.sha256, bytes: adapter.bytes },
          artifact_version: 1,
        },
        mlx: null,
        serving_contract: 9,
      },
    ],
    composites: [{ name: `corvane-tuned:${SUFFIX}`, adapter: `corvane-adapter:${SUFFIX}`, runtime: 'llama_cpp' }],
    policy_packs: [
      {
        name: `corvane-policy-pack:${SUFFIX}`,
        url: `${folder}/${PACK_FILE}`,
        sha256: pack.sha256,
        bytes: pack.bytes,
        artifact_version: 1,
        compatible_adapter: `corvane-adapter:${SUFFIX}`,
      },
    ],
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  try {
    const { values } = parseArgs({
      options: {
        server: { type: 'string' },
        'adapter-sha256': { type: 'string' },
        'adapter-bytes': { type: 'string' },
        'base-sha256': { type: 'string' },
        'base-revision': { type: 'string' },
      },
    });
    const registry = packRegistry({
      server: values.server,
      adapter: { sha256: values['adapter-sha256'], bytes: Number(values['adapter-bytes']) },
      baseSha256: values['base-sha256'],
      baseRevision: values['base-revision'],
    });
    process.stdout.write(`${JSON.stringify(registry, null, 2)}\n`);
  } catch (error) {
    process.stderr.write(`pack-registry: ${error.message}\n`);
    process.exit(2);
  }
}
