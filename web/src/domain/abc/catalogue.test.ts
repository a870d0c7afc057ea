// @vitest-environment node
import { describe, expect, test } from 'vitest';
import {
  ABC_CATALOG,
  ABC_FAMILIES,
  ABC_RECIPES,
  builtInTagSets,
  catalogTag,
  catalogTagByLabel,
  categoryOfLabel,
  detailPrompt,
  labelKey,
  overlapNotes,
  recipeNote,
  REFINEMENT_QUESTIONS,
  searchTags,
  toggleTag,
  type AbcColumn,
} from './catalogue';

describe('the catalogue holds together', () => {
  test('42 tags, antecedents first, ids unique and made from their labels', () => {
    expect(ABC_CATALOG).toHaveLength(42);
    const columns = ABC_CATALOG.map((t) => t.column);
    expect(columns.lastIndexOf('antecedent')).toBe(21);
    expect(columns.indexOf('consequence')).toBe(22);
    expect(new Set(ABC_CATALOG.map((t) => t.tagId)).size).toBe(42);
    for (const tag of ABC_CATALOG) expect(tag.tagId).toBe(tag.label.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, ''));
  });

  test('every umbrella is its family broad tag in the family column; every family tag names a family', () => {
    for (const family of ABC_FAMILIES) {
      const members = ABC_CATALOG.filter((t) => t.familyId === family.familyId);
      expect(members.length).toBeGreaterThan(0);
      expect(members.every((t) => t.column === family.column)).toBe(true);
      const broad = members.filter((t) => t.rung === 'broad').map((t) => t.tagId);
      expect(broad).toEqual(family.umbrellaTagId ? [family.umbrellaTagId] : []);
    }
    for (const tag of ABC_CATALOG) {
      if (tag.rung === 'single' && tag.column === 'antecedent') expect(tag.familyId).toBeNull();
      if (tag.familyId) expect(ABC_FAMILIES.some((f) => f.familyId === tag.familyId)).toBe(true);
    }
  });

  test('recipes fill both columns with 8 tags of the right column, controls among their consequences', () => {
    for (const recipe of ABC_RECIPES) {
      for (const [ids, column] of [
        [recipe.antecedents, 'antecedent'],
        [recipe.consequences, 'consequence'],
      ] as [string[], AbcColumn][]) {
        expect(ids).toHaveLength(8);
        expect(ids.every((id) => catalogTag(id)?.column === column)).toBe(true);
      }
      expect(recipe.consequences).toContain('no-consequence-observed');
      for (const control of recipe.controls) expect(recipe.consequences).toContain(control);
    }
  });

  test('built-in sets: five from recipes named like them, then the teacher form; consequences carry categories', () => {
    const sets = builtInTagSets();
    expect(sets.map((s) => [s.id, s.name])).toEqual([
      ['standard-abc', 'Standard'],
      ['escape-task', 'Escape/task'],
      ['attention-social', 'Attention/social'],
      ['sensory-profile', 'Sensory profile'],
      ['early-childhood', 'Early childhood'],
      ['teacher-form', 'Teacher form'],
    ]);
    expect(sets[0].consequences[0]).toEqual({ id: 'adult-attention-given', label: 'Adult attention given', category: 'attention' });
    expect(sets[5].purpose).toBe('teacher-form');
    expect(sets[5].consequences.map((c) => c.id)).toContain('corrective-attention');
  });

  test.each([
    ['escape-task', 'task-demand-continued', 'Control condition: lets the data count against escape.'],
    ['standard', 'no-consequence-observed', 'In every set.'],
    ['attention-social', 'peers-disengage', null],
  ])('the %s recipe explains %s as %j', (recipeId, tagId, note) => {
    expect(recipeNote(ABC_RECIPES.find((r) => r.id === recipeId)!, tagId)).toBe(note);
  });

  test('each refinement question names its umbrella and specific options of one family', () => {
    for (const q of REFINEMENT_QUESTIONS) {
      const umbrella = catalogTag(q.umbrellaTagId)!;
      expect(umbrella.label).toBe(q.umbrella);
      for (const option of q.options) {
        const tag = ABC_CATALOG.find((t) => t.label === option)!;
        expect([tag.familyId, tag.rung, tag.column]).toEqual([umbrella.familyId, 'split', q.column]);
      }
    }
  });
});

describe('labels', () => {
  test.each([
    ['Denied access', 'antecedent', 'denied-access'],
    ['denied  ACCESS!', 'antecedent', 'denied-access'],
    ['Denied access', 'consequence', undefined],
    ['   ', 'antecedent', undefined],
    ['Behavior ignored', 'consequence', 'behavior-ignored'],
  ] as [string, AbcColumn, string | undefined][])('catalogTagByLabel(%j, %s) is %s', (label, column, id) => {
    expect(catalogTagByLabel(label, column)?.tagId).toBe(id);
  });

  test.each([
    ['Café  au-lait!', 'cafe au lait'],
    ['  Hallway ', 'hallway'],
    ['!!', ''],
  ])('labelKey(%j) is %j', (label, key) => expect(labelKey(label)).toBe(key));

  test.each([
    ['Denied access', 'What was denied?'],
    ['Routine disruption', 'What was disrupted?'],
    ['Break/sensory tool provided', 'What tool?'],
    ['Something I typed', 'What happened?'],
  ])('the detail prompt of %j is %j', (label, prompt) => expect(detailPrompt(label)).toBe(prompt));

  test.each([
    ['Help given', 'attention'],
    ['No consequence observed', null],
    ['Task removed/delayed', 'escape'],
    ['Sensory tool provided', 'tangible'],
    ['Self-stimulatory behavior continued', 'automatic'],
    ['Physical prompt/escort', null],
    ['Unknown', undefined],
  ])('the category of %j is %j', (label, category) => expect(categoryOfLabel(label)).toBe(category));
});

describe('toggleTag', () => {
  test.each([
    [['Denied access', 'Peer interaction'], 'No clear trigger', ['No clear trigger']],
    [['No clear trigger'], 'No clear trigger', []],
    [['No clear trigger'], 'Denied access', ['Denied access']],
    [['Denied access'], 'Denied access', []],
    [['Denied access'], 'Peer interaction', ['Denied access', 'Peer interaction']],
    [['No clear trigger', 'Denied access'], 'No clear trigger', ['No clear trigger']],
    [['Behavior ignored'], 'No consequence observed', ['No consequence observed']],
  ])('%j toggled with %j gives %j', (tags, label, result) => expect(toggleTag(tags, label)).toEqual(result));
});

describe('searchTags', () => {
  const none = new Map<string, number>();
  const labels = (results: ReturnType<typeof searchTags>) => results.map((r) => r.label);

  test('"attention" among consequences lists the adult response family, split tags indented, options held for later', () => {
    const results = searchTags('attention', 'consequence', none, [], new Set());
    expect(labels(results).slice(0, 4)).toEqual(['Adult attention given', 'Corrective attention', 'Comfort given', 'Help given']);
    expect(results[0]).toMatchObject({ indent: 0, selectable: true });
    expect(results[1]).toMatchObject({ indent: 1, selectable: false, reason: 'chosen after the session' });
    expect(labels(results)).toContain('Peer attention/reaction');
  });

  test('"corrective" alone finds the option, which waits for after the session', () => {
    const results = searchTags('corrective', 'consequence', none, [], new Set());
    const corrective = results.find((r) => r.label === 'Corrective attention')!;
    expect(corrective.selectable).toBe(false);
  });

  test('an empty query lists everything of the column except refinement options', () => {
    const results = searchTags('', 'antecedent', none, [], new Set());
    expect(labels(results)).not.toContain('Told no');
    expect(labels(results)).toContain('Difficult task/activity');
    expect(results.at(-1)!.label).toBe('No clear trigger');
  });

  test('a split tag under an umbrella already in the set counts as the umbrella', () => {
    const results = searchTags('transition', 'antecedent', new Map([['transition-change-in-activity', 2]]), [], new Set(['transition']));
    expect(results.find((r) => r.tagId === 'transition-change-in-activity')).toMatchObject({ claimedKey: 2, selectable: true });
    expect(results.find((r) => r.tagId === 'schedule-disruption')).toMatchObject({ selectable: false, reason: 'counts as Transition/change in activity' });
    const refinable = searchTags('wait', 'antecedent', none, [], new Set(['denied-access']));
    expect(refinable.find((r) => r.label === 'Asked to wait')!.reason).toBe('counts as Denied access; specify after the session');
  });

  test('for the teacher form, options can be chosen and self-produced sensory consequences are left out', () => {
    const results = searchTags('sensory', 'consequence', none, [], new Set(), 'teacher-form');
    expect(labels(results).some((l) => l.startsWith('Sensory input'))).toBe(false);
    expect(searchTags('corrective', 'consequence', none, [], new Set(), 'teacher-form').find((r) => r.label === 'Corrective attention')!.selectable).toBe(true);
  });

  test('custom tags of the column follow when their label holds every word', () => {
    const custom = [
      { id: 'hall-pass', label: 'Hall pass given', column: 'consequence' as const },
      { id: 'hallway', label: 'Hallway', column: 'antecedent' as const },
    ];
    const results = searchTags('pass hall', 'consequence', new Map([['hall-pass', 5]]), custom, new Set());
    expect(results).toEqual([{ tagId: 'hall-pass', label: 'Hall pass given', custom: true, indent: 0, claimedKey: 5, selectable: true, reason: null }]);
  });
});

test('overlap notes name the first specific tag sharing a set with its umbrella', () => {
  const set = {
    antecedents: [
      { id: 'denied-access', label: 'Denied access' },
      { id: 'lost-access', label: 'Lost access' },
      { id: 'told-no', label: 'Told no' },
      { id: 'peer-interaction', label: 'Peer interaction' },
    ],
    consequences: [{ id: 'adult-attention-given', label: 'Adult attention given' }],
  };
  expect(overlapNotes(set)).toEqual(['Lost access is a specific kind of Denied access — events can match both']);
});
