import { beforeEach, describe, expect, test } from 'vitest';
import { memoryStorage } from '../../data/testing/memoryStorage';
import type { SessionConfig } from '../recording/recordingScreen';
import { createTemplateStore, suggestedTemplateName, templateFromConfig } from './templates';

beforeEach(() => localStorage.clear());

const config = (over: Partial<SessionConfig>): SessionConfig => ({
  studentName: 'Ana',
  studentId: 's1',
  behaviors: [{ name: 'Out of seat', definition: 'Bottom leaves the seat', definitionId: null, key: 'O' }],
  method: 'PARTIAL_INTERVAL',
  totalMin: 20,
  intervalSec: 10,
  continuous: false,
  promptEachInterval: false,
  totalIntervals: 120,
  peerEnabled: true,
  peerEveryN: 5,
  ...over,
});

describe('templates', () => {
  test('built-in templates are written once with their definitions, and a deleted one stays gone', async () => {
    const { runtime } = memoryStorage();
    const store = createTemplateStore(runtime);
    const list = await store.listTemplates();
    expect(list.map((t) => t.id)).toEqual(
      expect.arrayContaining(['builtin-template-classroom-engagement', 'builtin-template-compliance-latency']),
    );
    const latency = list.find((t) => t.id === 'builtin-template-compliance-latency')!;
    expect(latency.latencyStimulus).toBe('An adult finishes a direction');
    expect(latency.behaviors[0].definition).not.toBe('');
    expect(list).toHaveLength(5);
    await store.deleteTemplate('builtin-template-compliance-latency');
    expect(await createTemplateStore(runtime).listTemplates()).toHaveLength(4);
  });

  test('saving, renaming and deleting a template', async () => {
    const { runtime } = memoryStorage();
    const t = 1_700_000_000_000;
    const store = createTemplateStore(runtime, () => t);
    const id = await store.saveTemplate(templateFromConfig(config({}), 'Mine'));
    const second = await store.saveTemplate(templateFromConfig(config({}), 'Also mine'));
    expect(id).toBe('tpl-1700000000000');
    expect(second).not.toBe(id);
    await store.renameTemplate(id, '  Renamed ');
    await store.renameTemplate(id, '   ');
    const mine = (await store.listTemplates()).find((x) => x.id === id)!;
    expect(mine.name).toBe('Renamed');
    expect(mine.behaviors[0]).toMatchObject({ name: 'Out of seat', key: 'O' });
    await store.deleteTemplate(id);
    expect((await store.listTemplates()).some((x) => x.id === id)).toBe(false);
  });

  test.each([
    ['DURATION', { totalMin: null, intervalSec: null }],
    ['LATENCY', { totalMin: null, intervalSec: null, latencyStimulus: 'Bell rings' }],
    ['PARTIAL_INTERVAL', { totalMin: 20, intervalSec: 10, promptEachInterval: false }],
    ['ABC', { totalMin: 20, abcTags: { antecedents: [], consequences: [] } }],
  ])('a %s template keeps only what the method uses', (method, expected) => {
    const template = templateFromConfig(
      config({ method, latencyStimulus: '  Bell rings ', abcTags: { antecedents: [], consequences: [] } }),
      'x',
    );
    expect(template).toMatchObject(expected);
    if (method !== 'LATENCY') expect(template).not.toHaveProperty('latencyStimulus');
    if (method !== 'ABC') expect(template).not.toHaveProperty('abcTags');
    if (method !== 'PARTIAL_INTERVAL') expect(template).not.toHaveProperty('promptEachInterval');
  });

  test('the suggested name joins the behaviours and the method', () => {
    expect(suggestedTemplateName({ method: 'FREQUENCY', behaviors: [{ name: 'Hit' }, { name: 'Kick' }] })).toBe('Hit, Kick · Frequency');
  });
});
