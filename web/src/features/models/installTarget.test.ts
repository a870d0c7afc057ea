// @vitest-environment node
// The pure rules of the AI setup: what it installs and how far along it is.
import { describe, expect, test } from 'vitest';
import { combinedProgress, installTarget } from './installTarget';
import type { ModelListing } from '../../shared/modelCommands';
import { listing } from './testing/listing';

const MB = 1_000_000;
const base = (name: string, size_mb: number, status: ModelListing['status'] = 'not_downloaded') =>
  listing(name, { display_name: `Base ${size_mb}`, size_mb, status });
const tuned = (name: string, base_model: string, adapter_size_mb: number, fields: Partial<ModelListing> = {}) =>
  listing(name, { base_model, adapter_size_mb, base_installed: false, user_selectable: false, ...fields });

describe('install target', () => {
  test.each([
    ['no composites, default missing', [base('qwen3.5:4b', 3013)],
      { downloadName: 'qwen3.5:4b', saveName: 'qwen3.5:4b', displayName: 'Base 3013', baseMb: 3013, adapterMb: 0, usesAdapters: false, filesInstalled: false }],
    ['no composites, default installed', [base('qwen3.5:4b', 3013, 'available')],
      { downloadName: null, saveName: 'qwen3.5:4b', displayName: 'Base 3013', baseMb: 0, adapterMb: 0, usesAdapters: false, filesInstalled: true }],
    ['an unreadable (empty) list', [],
      { downloadName: 'qwen3.5:4b', saveName: 'qwen3.5:4b', displayName: null, baseMb: 0, adapterMb: 0, usesAdapters: false, filesInstalled: false }],
    ['composites on two bases: the smaller base with its missing adapters',
      [base('big', 6169), base('small', 3013), tuned('t:big', 'big', 90), tuned('t:a', 'small', 85), tuned('t:b', 'small', 116)],
      { downloadName: 'small', saveName: 'small', displayName: 'Base 3013', baseMb: 3013, adapterMb: 201, usesAdapters: true, filesInstalled: false }],
    ['an installed base with one adapter missing',
      [base('small', 3013, 'available'), tuned('t:a', 'small', 85, { base_installed: true, status: 'available' }), tuned('t:b', 'small', 116, { base_installed: true })],
      { downloadName: null, saveName: 'small', displayName: 'Base 3013', baseMb: 0, adapterMb: 116, usesAdapters: true, filesInstalled: false }],
    ['a composite whose base is not listed counts its own size',
      [tuned('t:x', 'elsewhere', 50, { size_mb: 900, display_name: 'Tuned X' })],
      { downloadName: 'elsewhere', saveName: 'elsewhere', displayName: 'Tuned X', baseMb: 900, adapterMb: 50, usesAdapters: true, filesInstalled: false }],
    ['MLX composites do not count', [base('qwen3.5:4b', 3013), tuned('t:m', 'mlx-base', 50, { runtime: 'mlx' })],
      { downloadName: 'qwen3.5:4b', saveName: 'qwen3.5:4b', displayName: 'Base 3013', baseMb: 3013, adapterMb: 0, usesAdapters: false, filesInstalled: false }],
  ])('%s', (_, models, expected) => expect(installTarget(models)).toEqual(expected));
});

describe('combined progress', () => {
  const target = { downloadName: 'b', saveName: 'b', displayName: 'B', baseMb: 3000, adapterMb: 100, usesAdapters: true, filesInstalled: false };
  test.each([
    ['the base at 50 % with 100 MB of adapters pending', target, 50, null, 48],
    ['no adapters: the download percent itself', { ...target, adapterMb: 0, usesAdapters: false }, 63, null, 63],
    ['adapters half done after the base', target, null, { state: 'downloading', downloaded_bytes: 50 * MB, total_bytes: 100 * MB }, 98],
    // The native bytes decide, also when the registry's rounded megabytes say otherwise.
    ['adapters only, counted in the bytes the native side plans', { ...target, baseMb: 0 }, null, { state: 'downloading', downloaded_bytes: 84_954_503, total_bytes: 169_909_006 }, 50],
    ['never above 100', { ...target, baseMb: 0 }, null, { state: 'downloading', downloaded_bytes: 300 * MB, total_bytes: 100 * MB }, 100],
    ['no status, no percent', target, null, null, null],
    ['a status that is not downloading', target, null, { state: 'ready' }, null],
  ] as const)('%s', (_, t, percent, status, expected) => expect(combinedProgress(t, percent, status)).toBe(expected));
});
