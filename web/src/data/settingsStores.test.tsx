// Settings-backed records, the library store and the preferences over the
// in-memory backend; quick changes of one row are serialised per key.
import { act, cleanup, render } from '@testing-library/react';
import { fixtureFigure, fixtureLine, fixtureRow } from './records/figure.fixture';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { handleInMemoryCommand } from './inMemoryBackend';
import { withKeyLock } from './keyLock';
import { createLibraryStore } from './library';
import { createPreferences, readDictationKey } from './preferences';
import { counterKeyFor } from './repositories/settingsFamilies';
import { memoryStorage } from './testing/memoryStorage';
import { returnBadges, useFbaClaims } from '../shared/rosterHooks';
import { createSettingsRecordStores, subscribeStudentRecords } from './settingsRecords';

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const override = (entryId: string) => ({
  entryId,
  tagId: 't',
  fn: 'escape' as const,
  tagLabel: 'Task demand',
  suggestedFn: null,
  entryTimestamp: 1,
  createdAt: 2,
});

describe('two quick changes of one row both land', () => {
  // Every read and write pauses, so unserialised changes would both read the old value.
  const slow = () => memoryStorage(false, ['get_setting', 'set_setting']);

  test.each([
    [
      'a consultation record updated twice',
      async () => {
        const { storage } = slow();
        const id = await storage.consultationSessions.save({ roomId: 'r', notes: '' });
        await Promise.all([storage.consultationSessions.update(id, { notes: 'a' }), storage.consultationSessions.update(id, { setting: 'b' })]);
        return storage.consultationSessions.get(id);
      },
      { notes: 'a', setting: 'b' },
    ],
    [
      'two student definitions added at once',
      async () => {
        const { runtime } = slow();
        const library = createLibraryStore(runtime);
        await Promise.all([
          library.addStudentDefinition('s1', { name: 'Elopement', definition: 'leaves' }),
          library.addStudentDefinition('s1', { name: 'Yelling', definition: 'loud' }),
        ]);
        return { names: (await library.loadStudentDefinitions('s1')).map((d) => d.name).sort() };
      },
      { names: ['Elopement', 'Yelling'] },
    ],
    [
      'two function overrides written by appending',
      async () => {
        const { runtime } = slow();
        const stores = createSettingsRecordStores(runtime);
        await Promise.all([
          stores.functionOverrides.change('s1', (list) => [...list, override('e1')]),
          stores.functionOverrides.change('s1', (list) => [...list, override('e2')]),
        ]);
        return { entries: (await stores.functionOverrides.read('s1')).map((o) => o.entryId) };
      },
      { entries: ['e1', 'e2'] },
    ],
    [
      'a case behaviour added while another is removed',
      async () => {
        const { runtime } = slow();
        const stores = createSettingsRecordStores(runtime);
        await stores.caseBehaviors.add('s1', 'd1');
        await Promise.all([stores.caseBehaviors.add('s1', 'd2'), stores.caseBehaviors.remove('s1', 'd1'), stores.caseBehaviors.add('s1', 'd2')]);
        return { behaviours: await stores.caseBehaviors.read('s1') };
      },
      { behaviours: [{ definitionId: 'd2' }] },
    ],
    [
      'case behaviours moved while others are added and removed',
      async () => {
        const { runtime } = slow();
        const stores = createSettingsRecordStores(runtime);
        for (const id of ['d1', 'd2', 'd3']) await stores.caseBehaviors.add('s1', id);
        await Promise.all([stores.caseBehaviors.move('s1', 'd3', 'd1'), stores.caseBehaviors.add('s1', 'd4'), stores.caseBehaviors.remove('s1', 'd2'), stores.caseBehaviors.move('s1', 'd1', 'd4')]);
        return { behaviours: (await stores.caseBehaviors.read('s1')).map((b) => b.definitionId) };
      },
      { behaviours: ['d3', 'd4', 'd1'] },
    ],
    [
      'a settings record changed twice',
      async () => {
        const { runtime } = slow();
        const preferences = createPreferences(runtime);
        await Promise.all([preferences.updateSettings({ observerName: 'Ada' }), preferences.updateSettings({ district: 'North' })]);
        const { observerName, district } = await preferences.loadSettings();
        return { observerName, district };
      },
      { observerName: 'Ada', district: 'North' },
    ],
  ])('%s', async (_label, run, expected) => {
    expect(await run()).toMatchObject(expected);
  });

  test('a failed change does not hold up the next one of the same key', async () => {
    const order: string[] = [];
    const failing = withKeyLock(false, 'k', async () => {
      order.push('first');
      throw new Error('write failed');
    });
    const next = withKeyLock(false, 'k', async () => order.push('second'));
    await expect(failing).rejects.toThrow('write failed');
    await next;
    expect(order).toEqual(['first', 'second']);
  });

  test('the same key in the other database is not held up', async () => {
    let release!: () => void;
    const held = withKeyLock(false, 'k', () => new Promise<void>((resolve) => (release = resolve)));
    await withKeyLock(true, 'k', async () => undefined);
    release();
    await held;
  });
});

describe('per-student lists', () => {
  test('malformed elements are dropped on reading and on the next write; listeners reload', async () => {
    const { runtime } = memoryStorage();
    const stores = createSettingsRecordStores(runtime);
    await handleInMemoryCommand('set_setting', { key: 'functionOverrides:student:s1', value: [override('e1'), { entryId: 'bad' }] });
    expect((await stores.functionOverrides.read('s1')).map((o) => o.entryId)).toEqual(['e1']);
    const heard = vi.fn();
    const stop = subscribeStudentRecords('functionOverrides', 's1', heard);
    await stores.functionOverrides.change('s1', (list) => list);
    stop();
    expect(await handleInMemoryCommand('get_setting', { key: 'functionOverrides:student:s1' })).toEqual([override('e1')]);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  test('a teacher-form template of another version reads as nothing', async () => {
    const { runtime } = memoryStorage();
    const stores = createSettingsRecordStores(runtime);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const template = { activityOptions: [], antecedentOptions: [], consequenceOptions: [] };
    await stores.formTemplate.write('s1', { ...template, templateVersion: 7 });
    expect(await stores.formTemplate.read('s1')).toMatchObject({ studentId: 's1', templateVersion: 1 });
    await handleInMemoryCommand('set_setting', { key: 'indirectAbc:formTemplate:s1', value: { ...template, studentId: 's1', templateVersion: 2 } });
    expect(await stores.formTemplate.read('s1')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[formTemplate] Discarding unrecognized stored template for', 's1');
  });

  test.each([
    ['out of seat!', [], 'custom_out_of_seat'],
    ['Out of Seat', ['custom_out_of_seat'], 'custom_out_of_seat_2'],
    ['?!', ['counter_1'], 'counter_2'],
  ])('the counter named %j among %j gets the key %s', (name, taken, key) => {
    expect(counterKeyFor(name, taken)).toBe(key);
  });
});

describe('the library store', () => {
  test('legacy definitions fold into the shared list under free ids, once', async () => {
    const { runtime } = memoryStorage();
    const library = createLibraryStore(runtime, { definitions: [{ id: 'on-task', name: 'On task', definition: 'b' }] });
    const stored = [
      { id: 'custom-legacy-on-task', name: 'Different', definition: 'x' },
      { id: 'same', name: 'Same', definition: 's' },
    ];
    await handleInMemoryCommand('set_setting', { key: 'definitions:all', value: stored });
    await handleInMemoryCommand('set_setting', { key: 'definitions:on-task', value: { name: 'Legacy', definition: 'l' } });
    await handleInMemoryCommand('set_setting', { key: 'definitions:same', value: { name: 'Same', definition: 's' } });
    await handleInMemoryCommand('set_setting', { key: 'definitions:fresh', value: { name: 'Fresh', definition: 'f' } });
    const all = await Promise.all([library.loadAllDefinitions(), library.loadAllDefinitions()]);
    expect(all[0].map((d) => d.id)).toEqual(['custom-legacy-on-task', 'same', 'custom-legacy-on-task-1', 'fresh']);
    expect(all[1]).toEqual(all[0]);
    const rows = (await handleInMemoryCommand('list_settings', { prefix: 'definitions:' })) as { key: string }[];
    expect(rows.map((r) => r.key)).toEqual(['definitions:all']);
  });

  test('older tag sets read with id lists; reset keeps per-student rows', async () => {
    const { runtime } = memoryStorage();
    const library = createLibraryStore(runtime);
    await handleInMemoryCommand('set_setting', {
      key: 'abcTagSets:all',
      value: [{ id: 'abc-1', name: 'Old', antecedents: ['a1', { id: 'a2' }, 3], consequences: [{ id: 'c1', label: 'C' }] }],
    });
    expect(await library.loadTagSets()).toEqual([{ id: 'abc-1', name: 'Old', antecedentTagIds: ['a1', 'a2'], consequenceTagIds: ['c1'] }]);
    await library.addStudentDefinition('s1', { name: 'Mine', definition: 'x' });
    await library.resetLibrary();
    expect(await library.loadTagSets()).toEqual([]);
    expect(await library.loadStudentDefinitions('s1')).toHaveLength(1);
  });

  test('sharing a definition whose name is already shared, in another case, changes nothing', async () => {
    const { runtime } = memoryStorage();
    const library = createLibraryStore(runtime, { definitions: [{ id: 'b1', name: 'Elopement', definition: 'x' }] });
    const id = await library.addStudentDefinition('s1', { name: ' elopement ', definition: 'mine' });
    await expect(library.shareDefinition('s1', id)).rejects.toThrow(
      'A definition named " elopement " already exists for all students. Add a label to tell them apart.',
    );
    expect(await library.loadStudentDefinitions('s1')).toHaveLength(1);
    const other = await library.addStudentDefinition('s1', { name: 'Yelling', definition: 'loud', variantLabel: 'class' });
    await library.shareDefinition('s1', other);
    expect((await library.loadAllDefinitions()).map((d) => d.name)).toEqual(['Yelling']);
    expect((await library.loadStudentDefinitions('s1')).map((d) => d.id)).toEqual([id]);
  });

  test('a student phrase joins the default phrases when none are stored', async () => {
    const { runtime } = memoryStorage();
    const library = createLibraryStore(runtime);
    await handleInMemoryCommand('set_setting', { key: 'library:quickPhrases:s1', value: ['on the rug'] });
    await library.sharePhrase('s1', 'on the rug');
    const settings = await createPreferences(runtime).loadSettings();
    expect(settings.quickPhrases.at(-1)).toBe('on the rug');
    expect(settings.quickPhrases).toContain('approximately');
    expect(await library.loadStudentPhrases('s1')).toEqual([]);
    await expect(library.sharePhrase('s1', 'on the rug')).rejects.toThrow('Phrase not found for this student.');
  });

  test('a deleted built-in template does not come back', async () => {
    const { runtime } = memoryStorage();
    const library = createLibraryStore(runtime, { templates: [{ id: 'abc', name: 'ABC', method: 'ABC' }] });
    expect((await library.listConfigs()).map((t) => t.id)).toEqual(['builtin-template-abc']);
    await library.removeConfig('builtin-template-abc');
    expect(await library.listConfigs()).toEqual([]);
  });

  test('overrides of withdrawn built-in definitions become own definitions, shared and per student, once', async () => {
    const { runtime } = memoryStorage();
    const library = createLibraryStore(runtime, { retiredDefinitions: [{ id: 'old', name: 'Off task', definition: 'looks away' }] });
    const put = (key: string, value: unknown) => handleInMemoryCommand('set_setting', { key, value });
    const get = (key: string) => handleInMemoryCommand('get_setting', { key });
    await put('definitions:overrides', { old: { definition: 'mine' }, kept: { name: 'K' } });
    await put('library:overrides:s1', { old: { name: 'Gone', hidden: true } });
    await put('library:overrides:s2', { old: { name: 'Wandering' } });
    await put('library:custom:s2', [{ id: 'custom-migrated-old', name: 'Already', definition: 'x' }]);
    await library.convertAllRetiredDefinitionOverrides();
    expect(await get('definitions:all')).toEqual([{ id: 'custom-migrated-old', name: 'Off task', definition: 'mine' }]);
    expect(await get('definitions:overrides')).toEqual({ kept: { name: 'K' } });
    expect([await get('library:overrides:s1'), await get('library:custom:s1')]).toEqual([{}, []]);
    expect([await get('library:overrides:s2'), await get('library:custom:s2')]).toEqual([{}, [{ id: 'custom-migrated-old', name: 'Already', definition: 'x' }]]);
    const rows = JSON.stringify(await handleInMemoryCommand('list_settings', { prefix: '' }));
    await library.convertAllRetiredDefinitionOverrides();
    expect(JSON.stringify(await handleInMemoryCommand('list_settings', { prefix: '' }))).toBe(rows);
  });
});

describe('preferences', () => {
  test('a fresh database gives the defaults; a stored member replaces its default whole', async () => {
    const { runtime, setDemo } = memoryStorage();
    const preferences = createPreferences(runtime);
    expect(await preferences.loadSettings()).toMatchObject({ defaultMethod: 'PARTIAL_INTERVAL', signalVolume: 80, signalStyle: 'beep' });
    await handleInMemoryCommand('set_setting', { key: 'corvane:settings', value: { quickPhrases: [] } });
    expect((await preferences.loadSettings()).quickPhrases).toEqual([]);
    setDemo(true);
    expect((await preferences.loadSettings()).quickPhrases).toHaveLength(12);
  });

  test('another AI provider reads back as llamacpp and is rewritten once', async () => {
    const { runtime } = memoryStorage(false, []);
    const preferences = createPreferences(runtime);
    await handleInMemoryCommand('set_setting', { key: 'prefs:llm', value: { enabled: true, provider: 'ollama', apiKey: 'k', ollamaUrl: 'u', model: 'm' } });
    const heard = vi.fn();
    window.addEventListener('cv:llm-settings-changed', heard);
    expect(await preferences.loadLLMSettings()).toEqual({ enabled: true, provider: 'llamacpp', apiKey: '', model: 'm' });
    expect(await handleInMemoryCommand('get_setting', { key: 'prefs:llm' })).toEqual({ apiKey: '', enabled: true, model: 'm', provider: 'llamacpp' });
    await preferences.saveLLMSettings({ enabled: false, model: 'n', apiKey: 'secret' as '' }, { live: true });
    window.removeEventListener('cv:llm-settings-changed', heard);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(await handleInMemoryCommand('get_setting', { key: 'prefs:llm' })).toMatchObject({ apiKey: '', model: 'n' });
  });

  test.each([
    [{ kind: 'modifier', code: 'ShiftLeft' }, { kind: 'modifier', code: 'ShiftLeft' }],
    [{ kind: 'modifier', code: 'KeyA' }, { kind: 'modifier', code: 'ControlRight' }],
    [{ kind: 'combo', code: 'KeyD', ctrl: true, alt: false, shift: false, meta: false }, { kind: 'combo', code: 'KeyD', ctrl: true, alt: false, shift: false, meta: false }],
    [{ kind: 'combo', code: '', ctrl: true, alt: false, shift: false, meta: false }, { kind: 'modifier', code: 'ControlRight' }],
    [null, { kind: 'modifier', code: 'ControlRight' }],
  ])('the dictation key %j reads as %j', (stored, expected) => {
    expect(readDictationKey(stored, false)).toEqual(expected);
  });
});

describe('student deletion and figures', () => {
  const figure = (id: string, filing: string, tiers: [string, string[]][]) =>
    fixtureFigure(
      tiers.map(([student, sessions], i) => fixtureRow(`t${i}`, [fixtureLine(`l-${student}`, 'Hitting', { sessionIds: sessions })], { studentId: student })),
      {
        id,
        filingStudentId: filing,
        annotations: [{ id: 'a1', text: 'first', anchor: { lineId: 'l-s1', sessionId: 'x1' } }, { id: 'a2', text: 'second', anchor: { lineId: 'l-s2', sessionId: 'y1' } }],
        lastExport: { at: '2026-01-02T00:00:00Z', points: [{ lineId: 'l-s1', sessionId: 'x1', value: 1, phase: { role: 'baseline', index: 0, fromEnd: 1, startDate: null } }] },
        dismissedNewSessionIds: ['x2', 'y2'],
      },
    );

  test('the student leaves every figure, its own are re-filed, its settings rows go', async () => {
    const { storage } = memoryStorage();
    for (const [id, name] of [['s1', 'Ada'], ['s2', 'Bob']]) await storage.students.save({ id, name });
    await handleInMemoryCommand('create_session', { id: 'x2', studentId: 's1', date: '2026-01-01' });
    await storage.figures.save(figure('shared', 's1', [['s1', ['x1']], ['s2', ['y1']]]));
    await storage.figures.save(figure('alone', 's1', [['s1', ['x1']]]));
    await handleInMemoryCommand('save_figure', { figure: { id: 'broken', filingStudentId: 's2', participantStudentIds: ['s1'] } });
    await storage.set('functionOverrides:student:s1', [override('e1')]);
    const heard = vi.fn();
    const stop = subscribeStudentRecords('functionOverrides', 's1', heard);
    vi.spyOn(console, 'warn').mockImplementation(() => {});

    const counts = await storage.students.delete('s1');
    stop();
    expect(counts).toMatchObject({ sessions: 1 });
    expect(await storage.figures.get('alone')).toBeNull();
    expect(await handleInMemoryCommand('get_figure', { id: 'broken' })).toBeNull();
    const shared = await storage.figures.get('shared');
    expect(shared).toMatchObject({
      filingStudentId: 's2',
      participantStudentIds: ['s2'],
      annotations: [{ anchor: { lineId: 'l-s2', sessionId: 'y1' } }],
      lastExport: { points: [] },
      dismissedNewSessionIds: ['y2'],
    });
    expect(await storage.get('functionOverrides:student:s1')).toBeNull();
    expect(heard).toHaveBeenCalled();
  });
});

describe('roster hooks', () => {
  test.each([
    ['lost beats an unread return', [['lost', null], ['returned', null]], 'lost'],
    ['an unread return beats a checkout', [['checked-out', null], ['returned', null]], 'returned-unread'],
    ['reviewed and revoked show nothing', [['returned', '2026-01-01'], ['revoked', null]], undefined],
  ])('%s', (_label, records, badge) => {
    const rows = (records as [string, string | null][]).map(([status, reviewedAt]) => ({ studentId: 's', status, reviewedAt }));
    expect(returnBadges(rows as never)[`s`]).toBe(badge);
  });

  test('a failed FBA choice is taken back on screen', async () => {
    const { storage } = memoryStorage();
    await storage.students.save({ id: 's1', name: 'Ada' });
    await storage.studentData.setStudentFbaClaim('s1', 'Elopement', 'escape');
    const held: { current?: ReturnType<typeof useFbaClaims> } = {};
    function Probe() {
      held.current = useFbaClaims('s1', storage);
      return null;
    }
    render(<Probe />);
    await vi.waitFor(() => expect(held.current?.claims).toEqual({ Elopement: 'escape' }));
    vi.spyOn(storage.studentData, 'setStudentFbaClaim').mockRejectedValueOnce('database unavailable');
    await act(() => held.current!.persist('Elopement', 'attention'));
    expect(held.current?.claims).toEqual({ Elopement: 'escape' });
    await act(() => held.current!.persist('Elopement', 'attention'));
    expect(held.current?.claims).toEqual({ Elopement: 'attention' });
    expect(await storage.studentData.getStudentFbaClaims('s1')).toEqual({ Elopement: 'attention' });
  });
});
