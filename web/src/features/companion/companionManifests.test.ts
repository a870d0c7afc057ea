// The phone's manifests and state members as the builders make them.
import { describe, expect, test } from 'vitest';
import type { AbcEntry } from '../../domain/recording/abcRecording';
import { sessionTagSet } from '../../domain/recording/abcRecording';
import { buildAbcManifest, buildAbcStateBody } from './companionAbc';
import { ActivityOptionsError, buildFrequencyIntervalState, buildIntervalManifest, buildNarrativeVoiceManifest, buildTimedManifest, buildTimedStateBody, runningStateBody } from './companionManifests';

const long = 'Á'.repeat(20) + '😀'.repeat(21); // 41 code points, more UTF-16 units
const activities = (n: number) => ({ activities: Array.from({ length: n }, (_, i) => ({ id: `a${i}`, label: ` Activity ${i} `, abbr: ' ACT-LONGER ' })) });

describe('manifests', () => {
  test('an interval manifest cuts long names with an ellipsis and carries the method rules', () => {
    const manifest = buildIntervalManifest({
      sessionToken: 't1', method: 'WHOLE_INTERVAL', behaviors: [{ name: long, definition: 'x'.repeat(1005) }, { name: 'Short', definition: '' }],
      totalMin: 2, intervalSec: 10, peerEnabled: true, peerEveryN: 3, promptEachInterval: true, activitySet: activities(2),
    });
    expect(Array.from((manifest.buttons as { label: string }[])[0].label)).toHaveLength(40);
    expect((manifest.buttons as { label: string }[])[0].label.endsWith('…')).toBe(true);
    expect(((manifest.buttons as { definition: string }[])[0].definition)).toHaveLength(1000);
    expect(manifest).toMatchObject({
      v: 2, observer_role: 'primary', kind: 'interval', session_token: 't1', method: 'WHOLE_INTERVAL', total_duration_s: 120, interval_s: 10,
      prompt_each_interval: true, allow_flag: false, voice_notes: true, peer_every_n: 3,
      activity_options: [{ id: 'a0', label: 'Activity 0', abbr: 'ACT-LONG' }, { id: 'a1', label: 'Activity 1', abbr: 'ACT-LONG' }],
    });
    expect((manifest.buttons as object[])[1]).toEqual({ id: 2, label: 'Short' });
  });

  test.each([
    ['frequency counts in 15-second bins and names a simultaneous peer', { method: 'FREQUENCY', peerEnabled: true, peerEveryN: 3 }, { interval_s: 15, peer_simultaneous: true }, ['peer_every_n']],
    ['an unknown method becomes partial interval', { method: 'ABC' }, { method: 'PARTIAL_INTERVAL', interval_s: 20 }, ['peer_every_n', 'prompt_each_interval']],
    ['an open-ended session has no total', { method: 'MOMENTARY_TIME', continuous: true }, { method: 'MOMENTARY_TIME' }, ['total_duration_s']],
    ['a peer every interval is not a comparison', { method: 'PARTIAL_INTERVAL', peerEnabled: true, peerEveryN: 1 }, {}, ['peer_every_n', 'peer_simultaneous']],
  ])('%s', (_name, extra, present, absent) => {
    const manifest = buildIntervalManifest({ sessionToken: 't', behaviors: [{ name: 'A' }], totalMin: 1, intervalSec: 20, ...extra });
    expect(manifest).toMatchObject(present);
    for (const key of absent) expect(manifest).not.toHaveProperty(key);
  });

  test('timed and narrative manifests, and what they refuse', () => {
    expect(buildTimedManifest({ sessionToken: 't', method: 'DURATION', behaviors: [{ name: long }] })).toEqual({
      v: 2, kind: 'timed', session_token: 't', method: 'DURATION', buttons: [{ id: 1, label: Array.from(long).slice(0, 40).join('') }], allow_flag: false,
    });
    expect(buildNarrativeVoiceManifest({ sessionToken: 't' })).toEqual({ v: 2, observer_role: 'primary', kind: 'narrative_voice', session_token: 't', allow_flag: false });
    expect(() => buildTimedManifest({ sessionToken: '', method: 'DURATION', behaviors: [{ name: 'A' }] })).toThrow('buildTimedManifest: sessionToken must be a non-empty string');
    expect(() => buildTimedManifest({ sessionToken: 't', method: 'FREQUENCY', behaviors: [{ name: 'A' }] })).toThrow('buildTimedManifest: method must be "DURATION" or "LATENCY"');
    expect(() => buildTimedManifest({ sessionToken: 't', method: 'LATENCY', behaviors: [] })).toThrow('buildTimedManifest: behaviors must be a non-empty array');
    expect(() => buildNarrativeVoiceManifest({ sessionToken: '' })).toThrow(TypeError);
    expect(() => buildNarrativeVoiceManifest({ sessionToken: 't', activitySet: activities(11) })).toThrow(new ActivityOptionsError('Too many activity options'));
    expect(() => buildNarrativeVoiceManifest({ sessionToken: 't', activitySet: { activities: [{ id: 'a', label: '  ', abbr: 'A' }] } })).toThrow(
      'Activity option is missing an id, label or abbreviation',
    );
  });
});

describe('state members', () => {
  test('the frequency display interval, the timed members and the running body', () => {
    expect(buildFrequencyIntervalState(47.8, 300, false)).toEqual({ interval: 3, total: 20, interval_remaining_s: 13 });
    expect(buildFrequencyIntervalState(0, 300, true)).toEqual({ interval: 0, interval_remaining_s: 15 });
    expect(
      buildTimedStateBody({ method: 'DURATION', activeBehaviors: [1], durationEntries: [{ behaviorIndex: 0, startElapsed: 2.7, endElapsed: 9.2 }, { behaviorIndex: 1, startElapsed: -1, endElapsed: null }], latencyEntries: [], trialActive: false }),
    ).toEqual({ kind: 'timed', active_behaviors: [2], duration_entries: [{ behavior_id: 1, start_elapsed_s: 2, end_elapsed_s: 9 }, { behavior_id: 2, start_elapsed_s: 0 }] });
    expect(
      buildTimedStateBody({ method: 'LATENCY', activeBehaviors: [], durationEntries: [], trialActive: true, latencyEntries: [{ promptElapsed: 4.5, behaviorIndex: 1, responseElapsed: 7.1, noResponse: false }, { promptElapsed: 9, behaviorIndex: 0, responseElapsed: null, noResponse: true }] }),
    ).toEqual({ kind: 'timed', trial_active: true, latency_entries: [{ start_elapsed_s: 4, behavior_id: 2, end_elapsed_s: 7 }, { start_elapsed_s: 9 }] });
    expect(runningStateBody({ interval: 2, state: 'mts_pause', elapsed_s: 99 }, { elapsed: 65.9, paused: true, activity: 'other', activityText: 'Assembly' })).toEqual({
      interval: 2, state: 'running', elapsed_s: 65, paused: true, current_activity: 'other', current_activity_text: 'Assembly',
    });
    expect(runningStateBody({}, { elapsed: 3, paused: false, activity: 'reading', activityText: 'ignored' })).toEqual({ state: 'running', elapsed_s: 3, current_activity: 'reading' });
  });
});

describe('ABC', () => {
  const tags = sessionTagSet(undefined);
  const behaviors = [{ name: 'Eloping' }, { name: 'Hitting', definition: 'Strikes with an open hand' }];

  test('the standard tag set makes a manifest with its refinement questions; what it refuses, in order', () => {
    const manifest = buildAbcManifest({ sessionToken: 't', behaviors: [...behaviors, { name: long }], abcTags: tags });
    expect(manifest).toMatchObject({ v: 2, observer_role: 'primary', kind: 'abc', allow_flag: false, voice_notes: true });
    expect((manifest.behaviors as object[])[1]).toEqual({ id: 2, label: 'Hitting', color: '#7990a9', definition: 'Strikes with an open hand' });
    expect(Array.from((manifest.behaviors as { label: string }[])[2].label)).toHaveLength(40);
    const consequences = manifest.consequence_tags as { id: number; label: string; category?: string }[];
    expect(consequences.map((t) => t.id)).toEqual(tags.consequences.map((_, i) => i + 1));
    for (const tag of consequences) {
      const category = tags.consequences[tag.id - 1].category;
      expect(tag.category).toBe(category === 'escape' ? 'escape' : category ? 'obtain' : undefined);
    }
    const refinement = manifest.refinement as { questions: { umbrella_tag_ids: number[]; keep_label: string }[]; unsure_label: string };
    expect(refinement.unsure_label).toBe('Unsure: leave uncategorized');
    for (const q of refinement.questions) expect(q.keep_label).toMatch(/^Keep /);

    const six = Array.from({ length: 6 }, (_, i) => ({ name: `B${i}` }));
    const cases: [Parameters<typeof buildAbcManifest>[0], string][] = [
      [{ sessionToken: '', behaviors: six, abcTags: null }, 'buildAbcManifest: sessionToken must be a non-empty string'],
      [{ sessionToken: 't', behaviors: [], abcTags: null }, 'buildAbcManifest: behaviors must be a non-empty array'],
      [{ sessionToken: 't', behaviors: six, abcTags: null }, 'buildAbcManifest: behaviors.length (6) exceeds COMPANION_ABC_MAX_BEHAVIORS (5)'],
      [{ sessionToken: 't', behaviors, abcTags: { antecedents: [] } }, 'buildAbcManifest: abcTags must have antecedents and consequences arrays — callers should resolve the active tag set before opening the companion session'],
      [{ sessionToken: 't', behaviors, abcTags: { antecedents: [], consequences: tags.consequences } }, 'buildAbcManifest: abcTags arrays must be non-empty'],
      [{ sessionToken: 't', behaviors, abcTags: { antecedents: Array.from({ length: 13 }, (_, i) => ({ label: `A${i}` })), consequences: tags.consequences } }, 'buildAbcManifest: antecedents.length (13) exceeds COMPANION_ABC_MAX_ANTECEDENT_TAGS (12)'],
      [{ sessionToken: 't', behaviors, abcTags: { antecedents: tags.antecedents, consequences: Array.from({ length: 17 }, (_, i) => ({ label: `C${i}` })) } }, 'buildAbcManifest: consequences.length (17) exceeds COMPANION_ABC_MAX_CONSEQUENCE_TAGS (16)'],
    ];
    for (const [input, message] of cases) expect(() => buildAbcManifest(input)).toThrow(message);
  });

  test('the state sends the last 20 entries, fewer when they pass 12 KiB, never none', () => {
    const entry = (i: number, text = ''): AbcEntry => ({
      id: `e${i}`, timestamp: 1_000 * i, elapsed: i, behaviors: ['Hitting', 'Eloping'], behaviorDefinitionIds: [null, null], behaviorDescription: '',
      antecedent: { tags: [tags.antecedents[0].label, `Custom ${text}`], tagIds: [], text: '' }, consequence: { tags: [tags.consequences[0].label], tagIds: [], text: '' },
      activity: 'other', activityText: 'Assembly', _source: 'companion',
    });
    const short = buildAbcStateBody({ entries: Array.from({ length: 25 }, (_, i) => entry(i)), behaviors, abcTagOptions: tags });
    const list = short.entries as Record<string, unknown>[];
    expect(list.map((e) => e.id)).toEqual(Array.from({ length: 20 }, (_, i) => `e${i + 5}`));
    expect(list[0]).toMatchObject({ draft: false, behavior_id: 2, behavior_ids: [2, 1], ts_ms: 5_000, a_count: 2, c_count: 1, antecedent_tag_ids: [1], consequence_tag_ids: [1], antecedent_custom_labels: ['Custom '], activity_id: 'other', activity_text: 'Assembly' });
    const long = buildAbcStateBody({ entries: Array.from({ length: 25 }, (_, i) => entry(i, 'x'.repeat(1_500))), behaviors, abcTagOptions: tags });
    const kept = long.entries as unknown[];
    expect(kept.length).toBeLessThan(20);
    expect(new TextEncoder().encode(JSON.stringify(kept)).length).toBeLessThanOrEqual(12_288);
    expect((kept.at(-1) as { id: string }).id).toBe('e24');
    const huge = buildAbcStateBody({ entries: [entry(1, 'y'.repeat(20_000))], behaviors, abcTagOptions: tags });
    expect(huge.entries).toHaveLength(1);
  });
});
