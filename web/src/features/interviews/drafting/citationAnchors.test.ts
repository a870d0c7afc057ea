// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { anchorCitations } from './citationAnchors';

const ids = new Set(['strength-0', 'task-too-hard', 'avoid-task', 'routine']);
const covered = (text: string, span: { start: number; end: number }) => text.slice(span.start, span.end);

describe('anchoring citation markers', () => {
  const cases: { name: string; prose: string; plain: string; anchors: [string, string][]; invalid?: string[] }[] = [
    {
      name: 'a known and an unknown marker after one sentence',
      prose: 'He draws dragons. [[strength-0]] [[unknown-1]]',
      plain: 'He draws dragons.',
      anchors: [['strength-0', 'He draws dragons.']],
      invalid: ['unknown-1'],
    },
    {
      name: 'two sentences, each with its marker',
      prose: 'Math is hard for him. [[task-too-hard]] He leaves the task! [[avoid-task]]',
      plain: 'Math is hard for him. He leaves the task!',
      anchors: [
        ['task-too-hard', 'Math is hard for him.'],
        ['avoid-task', 'He leaves the task!'],
      ],
    },
    {
      name: 'two markers on one sentence',
      prose: 'During reading he leaves. [[routine]][[avoid-task]]',
      plain: 'During reading he leaves.',
      anchors: [
        ['routine', 'During reading he leaves.'],
        ['avoid-task', 'During reading he leaves.'],
      ],
    },
    {
      name: 'a marker before the full stop, with the space before the stop removed',
      prose: 'Analysis\nIt is too hard [[task-too-hard]] .',
      plain: 'Analysis\nIt is too hard.',
      anchors: [['task-too-hard', 'It is too hard']],
    },
    {
      name: 'a line break starts the sentence; doubled spaces close up',
      prose: 'Analysis\nHe  draws  well [[strength-0]]',
      plain: 'Analysis\nHe draws well',
      anchors: [['strength-0', 'He draws well']],
    },
  ];

  it.each(cases)('$name', ({ prose, plain, anchors, invalid = [] }) => {
    const anchored = anchorCitations(prose, ids);
    expect(anchored.plainText).toBe(plain);
    expect(anchored.spans.map((s) => [s.chipId, covered(anchored.plainText, s)])).toEqual(anchors);
    expect(anchored.invalidMarkers).toEqual(invalid);
    expect(anchored.citedKeys).toEqual([...new Set(anchors.map(([id]) => id))]);
  });
});
