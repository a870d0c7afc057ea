// @vitest-environment node
// The fingerprint a session summary keeps of the data it was drafted from.
import { describe, expect, it } from 'vitest';
import { buildSessionResults } from '../../../domain/results/resultsRecord';
import { summaryFingerprint } from '../summaryDraftSource';
import { hashSessionInput, summarySourceDescription, summarySourceHash, type SummarySourceInput } from './summarySource';

describe('hashSessionInput', () => {
  it.each([
    // "{}": basis 2166136261 ^ 0x7b = 2166136254, × 16777619 mod 2^32 = 4262220314; ^ 0x7d = 4262220391, × 16777619 mod 2^32 = 1415952421 = "nf0rvp" in base 36.
    ['an empty object', {}, 'v1:nf0rvp'],
    ['one member', { a: 1 }, 'v1:12qlvkh'],
    // The text hashed is {"a":"😀","b":[2,1]}: the emoji counts as its two UTF-16 code units, not as four UTF-8 bytes.
    ['members out of order, an array and a character outside the basic plane', { b: [2, 1], a: '😀' }, 'v1:1nzltog'],
  ])('hashes %s to its FNV-1a value', (_case, value, expected) => {
    expect(hashSessionInput(value)).toBe(expected);
  });

  it('ignores the order of members at every depth but not the order of array items', () => {
    const one = { window: { date: 'March 5, 2024', time: null }, abc: [{ text: 'a', elapsed: 1 }, { text: 'b', elapsed: 2 }] };
    const sameMembersReordered = { abc: [{ elapsed: 1, text: 'a' }, { elapsed: 2, text: 'b' }], window: { time: null, date: 'March 5, 2024' } };
    const entriesSwapped = { ...one, abc: [one.abc[1], one.abc[0]] };
    expect(hashSessionInput(sameMembersReordered)).toBe(hashSessionInput(one));
    expect(hashSessionInput(entriesSwapped)).not.toBe(hashSessionInput(one));
  });
});

const base: SummarySourceInput = { method: 'ABC', window: { date: 'March 5, 2024', time: '9:05 to 9:35 AM' }, recordedSec: 1800.4 };

describe('the description a summary fingerprint is taken of', () => {
  it('keeps what the draft is made of and turns ill-typed values into null', () => {
    const description = summarySourceDescription({
      ...base,
      abcEntries: [
        {
          behaviors: ['Calling out', 'Out of seat'],
          behaviorDescription: 7,
          antecedent: { tags: ['Task demand', 3], text: 'Worksheet handed out' },
          consequence: null,
          elapsed: 61.5,
          wallSec: 61.5,
          activity: 'math',
          activityText: null,
          id: 'not part of it',
        },
        'not an object',
      ],
      activityLog: [{ activity: 'math', text: 1, startElapsed: 0, endElapsed: Number.NaN }],
    });
    expect(description).toEqual({
      method: 'abc',
      abc: [
        {
          behavior: 'Calling out',
          behaviors: ['Calling out', 'Out of seat'],
          behaviorDescription: null,
          antecedent: { tags: ['Task demand'], text: 'Worksheet handed out' },
          consequence: { tags: [], text: null },
          elapsed: 61.5,
          wallSec: 62,
          activity: 'math',
          activityText: null,
        },
      ],
      activity: [{ activity: 'math', text: null, startElapsed: 0, endElapsed: null, startWallSec: 0, endWallSec: null }],
      window: { date: 'March 5, 2024', time: '9:05 to 9:35 AM', recordedSec: 1800 },
    });
  });

  it.each([
    ['PARTIAL_INTERVAL', 'grid', ['data', 'peerData']],
    ['MOMENTARY_TIME', 'grid', ['data', 'peerData']],
    ['FREQUENCY', 'frequency', ['data', 'peerData']],
    ['ANECDOTAL', 'narrative', ['narrative']],
    ['DURATION', 'duration', ['duration']],
    ['LATENCY', 'latency', ['latency', 'stimulus']],
  ])('names %s as "%s" and describes it by %j', (method, kind, members) => {
    const description = summarySourceDescription({ ...base, method });
    expect(description.method).toBe(kind);
    expect(Object.keys(description).sort()).toEqual(['activity', 'method', 'window', ...members].sort());
  });

  it('is prefixed "src1:"', () => {
    expect(summarySourceHash(summarySourceDescription(base))).toMatch(/^src1:v1:[0-9a-z]+$/);
  });
});

describe('the fingerprint of a stored session', () => {
  const session = {
    id: 's1',
    studentName: 'Sam Lee',
    method: 'PARTIAL_INTERVAL',
    date: '2024-03-05T14:05:00.000Z',
    behaviors: [{ name: 'Off task' }, { name: 'Calling out' }],
    intervalSec: 20,
    duration: 120,
    observationDuration: 120,
    data: [[true, false], [false, true], [true, null], [false, false], [true, true], [false, false]],
    peerData: null,
    pauses: [],
  };
  const fingerprint = (row: Record<string, unknown>) => summaryFingerprint(buildSessionResults(row));

  it('stays the same for the same data and changes when a coded interval is corrected', () => {
    const corrected = { ...session, data: session.data.map((row, i) => (i === 1 ? [true, true] : row)) };
    expect(fingerprint({ ...session, context: 'Math block' })).toBe(fingerprint(session));
    expect(fingerprint(corrected)).not.toBe(fingerprint(session));
  });
});
