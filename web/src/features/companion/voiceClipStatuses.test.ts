// The voice-clip statuses the page pushes are the ones the bridge reads: the
// page's list and the desktop reader's list are the same names in the same
// order, and what the tracker tells the phone always comes from it.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { VOICE_CLIP_STATUSES } from './companionSchemas';

/** The names the desktop's state reader accepts for a clip's "status" (the tests run in web/). */
function bridgeStatusNames(): string[] {
  const header = readFileSync(join(process.cwd(), '..', 'native', 'ble_protocol', 'state_update.h'), 'utf8');
  const block = /struct WireEnum<VoiceClipStatus>\s*\{[\s\S]*?names\[\]\s*=\s*\{([^}]*)\}/.exec(header);
  if (!block) throw new Error('the reader of voice-clip statuses was not found');
  return [...block[1].matchAll(/"([a-z_]+)"/g)].map((m) => m[1]);
}

describe('voice-clip statuses', () => {
  test('the page and the bridge know the same statuses in the same order', () => {
    expect(bridgeStatusNames()).toEqual([...VOICE_CLIP_STATUSES]);
    expect(VOICE_CLIP_STATUSES).toContain('voice_model_unavailable');
  });
});
