// The recording a returned observation is saved as, from the issued packet's
// manifest, the desktop's own copy of it and the journal's header and footer.
import { describe, expect, test } from 'vitest';
import { ingestRecording } from './ingestConfig';

const header = { start_ts_ms: 5_000 };
const buttons = [{ id: 1, label: 'Out of seat' }, { id: 2, label: 'Call out' }];

describe('intervals and the end of the recording', () => {
  const cases: [string, Record<string, unknown>, Record<string, unknown>, number, number | undefined][] = [
    ['the phone\u2019s completed intervals bound the grid', { kind: 'interval', method: 'PARTIAL_INTERVAL', buttons, total_duration_s: 600, interval_s: 10 }, { completed_intervals: 12, ts_ms: 130_000 }, 12, 130_000],
    ['never beyond the planned grid', { kind: 'interval', method: 'MTS', buttons, total_duration_s: 60, interval_s: 15 }, { completed_intervals: 9, ts_ms: 70_000 }, 4, 70_000],
    ['an open-ended grid takes the phone\u2019s count', { kind: 'interval', method: 'WHOLE_INTERVAL', buttons, interval_s: 10 }, { completed_intervals: 7, ts_ms: 80_000 }, 7, 80_000],
    ['without a count the planned grid', { kind: 'interval', method: 'PARTIAL_INTERVAL', buttons, total_duration_s: 60, interval_s: 10 }, { ts_ms: 70_000 }, 6, 70_000],
    ['a planned frequency session keeps its planned buckets and no end', { kind: 'interval', method: 'FREQUENCY', buttons, total_duration_s: 300, interval_s: 15 }, { completed_intervals: 3, ts_ms: 70_000 }, 20, undefined],
    ['a timed session ends at the footer', { kind: 'timed', method: 'DURATION', buttons }, { ts_ms: 90_000 }, 0, 90_000],
  ];
  test.each(cases)('%s', (_name, manifest, footer, total, end) => {
    const { replay } = ingestRecording(manifest, {}, header, footer);
    expect(replay.totalIntervals).toBe(total);
    expect(replay.endTimeMs).toBe(end);
    expect(replay.startTimeMs).toBe(5_000);
  });
});

describe('the session the recording is saved as', () => {
  test.each([
    ['ABC takes the behaviours list', { kind: 'abc', behaviors: [{ id: 1, label: 'Hits' }] }, 'ABC', ['Hits']],
    ['narrative voice is anecdotal recording', { kind: 'narrative_voice' }, 'ANECDOTAL', []],
    ['the phone\u2019s short method name is stored in full', { kind: 'interval', method: 'MTS', buttons }, 'MOMENTARY_TIME', ['Out of seat', 'Call out']],
  ])('%s', (_name, manifest, method, names) => {
    const { session, replay } = ingestRecording(manifest, {}, header, {});
    expect([session.method, replay.method, session.behaviors.map((b) => b.name)]).toEqual([method, method, names]);
    expect(replay.voiceRole).toBe(method === 'ANECDOTAL' ? undefined : 'note');
  });

  test('the desktop\u2019s behaviours replace the phone\u2019s only when they match in number and all have names', () => {
    const mine = [{ name: 'Out of seat', definition: 'Leaves the chair', definitionId: 'def-1' }, { name: 'Call out' }];
    const manifest = { kind: 'interval', method: 'PARTIAL_INTERVAL', buttons, total_duration_s: 60, interval_s: 10 };
    expect(ingestRecording(manifest, { desktop_behaviors: mine }, header, {}).session.behaviors).toEqual([
      { name: 'Out of seat', definition: 'Leaves the chair', definitionId: 'def-1' },
      { name: 'Call out', definition: '', definitionId: null },
    ]);
    expect(ingestRecording(manifest, { desktop_behaviors: [mine[0]] }, header, {}).session.behaviors).toEqual([{ name: 'Out of seat' }, { name: 'Call out' }]);
    expect(ingestRecording(manifest, { desktop_behaviors: [mine[0], { name: '' }] }, header, {}).session.behaviors).toEqual([{ name: 'Out of seat' }, { name: 'Call out' }]);
  });

  test('consequence tags take the desktop\u2019s finer categories by position and label; without a match only escape stays', () => {
    const manifest = {
      kind: 'abc',
      behaviors: [{ id: 1, label: 'Hits' }],
      antecedent_tags: [{ id: 1, label: 'Demand' }],
      consequence_tags: [{ id: 1, label: 'Peer laughed', category: 'obtain' }, { id: 2, label: 'Task removed', category: 'escape' }, { id: 3, label: 'Sticker', category: 'obtain' }],
    };
    const desktop = { desktop_abc_tags: { consequences: [{ label: 'Peer laughed', category: 'attention' }, { label: 'Something else', category: 'tangible' }] } };
    const { session, tags } = ingestRecording(manifest, desktop, header, {});
    expect(session.abcTags).toBe(tags);
    expect(tags.consequences.map((t) => [t.id, t.label, t.category])).toEqual([
      ['peer-laughed', 'Peer laughed', 'attention'],
      ['task-removed', 'Task removed', 'escape'],
      ['sticker', 'Sticker', null],
    ]);
    expect(tags.antecedents.map((t) => t.label)).toEqual(['Demand']);
  });

  test('setting, teacher and stimulus come from the desktop\u2019s copy, trimmed', () => {
    const { session } = ingestRecording({ kind: 'timed', method: 'LATENCY', buttons }, { desktop_setting: ' Maths ', desktop_teacher: 'Ms Lee', desktop_latency_stimulus: '  ' }, header, {});
    expect([session.context, session.teacher, session.latencyStimulus, session.intervalSec, session.totalIntervals]).toEqual(['Maths', 'Ms Lee', undefined, null, null]);
  });

  test.each([
    ['built-in activities by id and new ones with their words', [{ id: 'transition' }, { id: 'art', label: 'Art', abbr: 'A' }], [['transition', 'Transition', 'Tr'], ['art', 'Art', 'A']]],
    ['an option without an id voids the set', [{ id: 'transition' }, { label: 'Art' }], null],
    ['a new option without a label voids the set', [{ id: 'art', abbr: 'A' }], null],
  ] as [string, unknown[], string[][] | null][])('activity options: %s', (_name, options, expected) => {
    const { replay } = ingestRecording({ kind: 'interval', method: 'FREQUENCY', buttons, activity_options: options }, {}, header, {});
    expect(replay.activitySet ? replay.activitySet.activities.map((a) => [a.id, a.label, a.abbr]) : null).toEqual(expected);
  });

  test.each([
    ['simultaneous peer counts on a frequency session', { method: 'FREQUENCY', peer_simultaneous: true }, true, null],
    ['a peer every third interval', { method: 'PARTIAL_INTERVAL', peer_every_n: 3 }, true, 3],
    ['a peer every interval is no peer setting', { method: 'PARTIAL_INTERVAL', peer_every_n: 1 }, false, null],
    ['simultaneous peers only count for frequency', { method: 'PARTIAL_INTERVAL', peer_simultaneous: true }, false, null],
  ])('peers: %s', (_name, over, enabled, everyN) => {
    const { session, replay } = ingestRecording({ kind: 'interval', buttons, interval_s: 10, ...over }, {}, header, {});
    expect([session.peerEnabled, session.peerEveryN, replay.peerEnabled]).toEqual([enabled, everyN, enabled]);
  });
});
