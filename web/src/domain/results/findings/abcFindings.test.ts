// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { computeAbcStats } from '../statistics';
import { abcEventsText, abcNarrative } from './abcFindings';

let nextId = 0;
const entry = (behaviors: string[], antecedent: string[], consequence: string[], texts: { a?: string; c?: string; refined?: string[] } = {}) => ({
  id: `e${++nextId}`,
  behaviors,
  antecedent: { tags: antecedent, text: texts.a ?? '' },
  consequence: { tags: consequence, text: texts.c ?? '', ...(texts.refined ? { refinedTags: texts.refined } : {}) },
});

const context = { studentName: 'Maya Lopez', method: 'ABC', observedSec: 600, behaviors: ['Off task', 'Calling out'] };

describe('ABC findings text', () => {
  const mixed = [
    entry(['Off task'], ['Task/direction given'], ['Adult attention given']),
    entry(['Off task'], ['Task/direction given'], ['Adult attention given', 'Peer attention/reaction']),
    entry(['Off task', 'Calling out'], ['Correction given'], ['Peer attention/reaction']),
    entry(['Calling out'], [], ['Adult attention given']),
    entry([], ['Task/direction given'], [], { c: 'walked away' }),
  ];
  const custom = [
    entry(['Off task'], ['Lights off'], ['Removed']),
    entry(['Calling out'], ['Lights off'], ['Removed']),
    entry(['Hand flapping'], ['Noise'], ['Removed']),
  ];

  test.each([
    {
      name: 'one event after a task and followed by adult attention',
      entries: [entry(['Off task'], ['Task/direction given'], ['Adult attention given'])],
      omit: false,
      text: 'Maya was observed for 10 minutes using ABC recording. One instance of off-task behavior was recorded. It followed a task or direction and was followed by adult attention.',
    },
    {
      name: 'several behaviours, built-in phrases, gaps and a shared consequence',
      entries: mixed,
      omit: false,
      text:
        'Maya was observed for 10 minutes using ABC recording. ' +
        'Five events were recorded: three instances of off-task behavior and two instances of calling out. ' +
        'One of the five events included more than one behavior. A behavior was not specified for one event. ' +
        'A task or direction preceded three events, and a correction preceded one event. ' +
        'Antecedent information was not recorded for one event. ' +
        'Adult attention followed three events, and peer attention followed two events. ' +
        'One event had both consequences recorded.',
    },
    {
      name: 'own tags are quoted, equal counts share one item, the card leaves out the opening',
      entries: custom,
      omit: true,
      text:
        'Three events were recorded: one instance each of calling out, hand flapping, and off-task behavior. ' +
        'The recorded antecedents were \u201cLights off\u201d for two events and \u201cNoise\u201d for one event. ' +
        '\u201cRemoved\u201d was recorded as a consequence for all three events.',
    },
    {
      name: 'no events',
      entries: [],
      omit: false,
      text: 'Maya was observed for 10 minutes using ABC recording. No behavioral events were recorded.',
    },
  ])('$name', ({ entries, omit, text }) => {
    expect(abcNarrative(context, computeAbcStats(entries), { abcEntries: entries, omitObservationContext: omit })).toBe(text);
  });

  test('an item of several behaviours is set off by a comma before the last item', () => {
    const entries = [
      entry(['Off task'], [], []),
      entry(['Off task'], [], []),
      entry(['Calling out'], [], []),
      entry(['Calling out'], [], []),
      entry(['Elopement'], [], []),
    ];
    expect(abcEventsText(computeAbcStats(entries))).toBe(
      'Five events were recorded: two instances each of calling out and off-task behavior, and one instance of elopement.',
    );
  });

  test('entries that do not match the count are not described, and both events are named as such', () => {
    const entries = [entry(['Off task', 'Calling out'], [], []), entry(['Off task', 'Calling out'], [], [])];
    const stats = computeAbcStats(entries);
    expect(abcEventsText(stats, entries)).toBe(
      'Two events were recorded: two instances each of calling out and off-task behavior. Both events included more than one behavior. ' +
        'Antecedent information was not recorded for both events. Consequence information was not recorded for both events.',
    );
    expect(abcEventsText(stats, entries.slice(1))).toBe('Two events were recorded: two instances each of calling out and off-task behavior.');
  });

  test('tags with phrases pair into sentences and an odd one out stands alone', () => {
    const entries = [
      entry(['Off task'], ['Task/direction given'], ['Adult attention given']),
      entry(['Off task'], ['Task/direction given', 'Noise'], ['Adult attention given']),
      entry(['Off task'], ['Correction given'], ['Adult attention given']),
    ];
    const stats = {
      totalEvents: 3,
      behaviorCounts: { 'Off task': 3 },
      antecedentTags: { Noise: 1, 'Correction given': 1, 'Task/direction given': 2 },
      consequenceTags: { 'Adult attention given': 3 },
    };
    expect(abcEventsText(stats, entries)).toBe(
      'Three instances of off-task behavior were recorded. A task or direction preceded two events, and a correction preceded one event. ' +
        '\u201cNoise\u201d was recorded as an antecedent for one event. Adult attention followed all three events.',
    );
  });

  test('a refined consequence counts under its broad tag when events carrying both are counted', () => {
    const entries = [
      entry(['Off task'], ['Task/direction given'], ['Break provided', 'Adult attention given'], { refined: ['Break provided'] }),
      entry(['Off task'], ['Task/direction given'], ['Task ended or reduced']),
      entry(['Off task'], ['Task/direction given'], ['Adult attention given']),
    ];
    const stats = { totalEvents: 3, behaviorCounts: { 'Off task': 3 }, antecedentTags: { 'Task/direction given': 3 }, consequenceTags: { 'Task ended or reduced': 2, 'Adult attention given': 2 } };
    expect(abcEventsText(stats, entries)).toBe(
      'Three instances of off-task behavior were recorded. A task or direction preceded all three events. ' +
        'Adult attention followed two events, and the task ended or was reduced after two events. One event had both consequences recorded.',
    );
  });
});
