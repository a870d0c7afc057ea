// The rows of "Needs attention": per class its title, reason, extra line and
// buttons; the method and date beside the title; transient failures left out
// and the newest landing first.
import { describe, expect, test } from 'vitest';
import { ACTION_TEXTS, attentionRows } from './retainedRows';
import type { RetainedClass } from '../bundleIngest';
import type { RetainedBundle } from './retainedList';

const bundle = (classification: RetainedClass, extra: Partial<RetainedBundle> = {}): RetainedBundle => ({
  token: `tok-${classification}-0001`, classification, label: null, kind: null, sealedAt: null, landedAtMs: null, manifestSha256: null, manifest: null, errorCode: 'x', ...extra,
});
const DEC_19 = Date.UTC(2026, 11, 19, 15, 0);
const DEC_20 = Date.UTC(2026, 11, 20, 15, 0);

describe('one row per class', () => {
  test.each<[RetainedClass, Partial<RetainedBundle>, string, string, string | null, string[]]>([
    ['orphaned', { label: 'Math block, Calling out' }, 'Math block, Calling out', 'Student record missing', null, ['attach', 'discard']],
    ['orphaned', {}, 'Observation', 'Student record missing', null, ['attach', 'discard']],
    ['malformed', { label: 'Ignored' }, 'Unreadable observation', "Couldn't be read", null, ['export', 'discard']],
    ['mismatched', { label: '  ' }, 'Observation', "The returned observation doesn't match the setup sent to this phone", null, ['export', 'discard']],
    ['newer_version', {}, 'Unreadable observation', 'Requires a newer version of Corvane', null, ['export', 'discard']],
    ['unverified', { label: 'Recess' }, 'Recess', "Returned by a phone that isn't paired to this computer", 'Pair the phone again and it will send this recording back.', ['export', 'discard']],
    [
      'needs_voice_model', { label: 'Reading' }, 'Reading', "The transcription model isn't downloaded",
      'Download the transcription model above to automatically import this observation and transcribe its voice notes.', ['discard'],
    ],
    [
      'needs_transcription',
      { label: 'Reading', message: 'voice note 3 could not be transcribed: Transcription failed: The speech model could not be loaded: it may be damaged.' },
      'Reading', "A voice note couldn't be transcribed",
      'The observation and its voice notes stay on this computer and on the phone until their words are stored. Retry once the transcription model works. ' +
        'The voice engine said: Transcription failed: The speech model could not be loaded: it may be damaged.',
      ['retry', 'export', 'discard'],
    ],
    // Nothing of it is here to export or discard; the bridge's sentence is the reason.
    ['refused', { label: 'Reading', detail: 'Corvane did not take this observation from the phone: it needs 67 MB free.' }, 'Reading', 'Corvane did not take this observation from the phone: it needs 67 MB free.', null, []],
    ['refused', {}, 'Observation', 'Not taken from the phone', null, []],
  ])('%s %o', (classification, extra, title, reason, extraLine, actions) => {
    const [row] = attentionRows([bundle(classification, extra)]);
    expect({ title: row.title, reason: row.reason, extra: row.extra, actions: row.actions.map((a) => ACTION_TEXTS[a]) }).toEqual({
      title, reason, extra: extraLine, actions: actions.map((a) => ACTION_TEXTS[a as keyof typeof ACTION_TEXTS]),
    });
  });
});

describe('method and date beside the title', () => {
  test.each<[Partial<RetainedBundle>, string | null, string | null]>([
    [{ manifest: { kind: 'abc' }, sealedAt: DEC_19 }, 'ABC', 'Dec 19'],
    [{ manifest: { kind: 'narrative_voice' }, sealedAt: DEC_19, landedAtMs: DEC_20 }, 'Anecdotal', 'Dec 19'],
    [{ manifest: { kind: 'timed', method: 'LATENCY' }, landedAtMs: DEC_20 }, 'Latency Recording', 'Dec 20'],
    [{ manifest: { kind: 'timed' } }, 'Timed', null],
    [{ manifest: { kind: 'interval', method: 'MOMENTARY_TIME' } }, 'Momentary Time Sampling', null],
    [{ manifest: { kind: 'interval', method: 'NOT_A_METHOD' } }, 'Interval', null],
    [{ manifest: { kind: 'classroom_sweep' } }, 'classroom_sweep', null],
    [{ manifest: {} }, 'Observation', null],
    [{}, null, null],
  ])('%o gives %s, %s', (extra, method, date) => {
    const [row] = attentionRows([bundle('malformed', extra)]);
    expect([row.method, row.date]).toEqual([method, date]);
  });
});

test('transient failures are not listed and the newest landing comes first', () => {
  const rows = attentionRows([
    bundle('orphaned', { token: 'tok-old-00001', landedAtMs: DEC_19 }),
    bundle('transient', { token: 'tok-transient1', landedAtMs: DEC_20 + 1 }),
    bundle('malformed', { token: 'tok-unknown01' }),
    bundle('unverified', { token: 'tok-new-00001', landedAtMs: DEC_20 }),
  ]);
  expect(rows.map((r) => r.token)).toEqual(['tok-new-00001', 'tok-old-00001', 'tok-unknown01']);
  expect(attentionRows([bundle('transient')])).toEqual([]);
});
