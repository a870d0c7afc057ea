// The per-student form template: defaults, caps and floors, changed rows,
// consequence groups and the stored row.
import { beforeEach, describe, expect, test } from 'vitest';
import { memoryStorage } from '../../data/testing/memoryStorage';
import { createSettingsRecordStores } from '../../data/settingsRecords';
import {
  addTemplateOption,
  consequenceGroupOf,
  consequenceGroups,
  neighbourIndex,
  defaultFormTemplate,
  isOptionChanged,
  loadFormTemplate,
  removeTemplateOption,
  renameTemplateOption,
  resetTemplateSection,
  revertTemplateOption,
  saveFormTemplate,
  sectionCountText,
  swapTemplateOptions,
  templateOptions,
  TEMPLATE_LIMITS,
  type TemplateSection,
} from './formTemplate';

beforeEach(() => localStorage.clear());

describe('caps and floors', () => {
  test.each([
    ['activity', 8, 8],
    ['antecedent', 13, 15],
    ['consequence', 11, 14],
  ] as const)('%s starts with %i options and stops adding at %i', (section: TemplateSection, start, most) => {
    let template = defaultFormTemplate('st1');
    expect(templateOptions(template, section)).toHaveLength(start);
    while (templateOptions(template, section).length < most) template = addTemplateOption(template, section, 'x');
    expect(() => addTemplateOption(template, section, 'one more')).toThrow(`Cannot add option — section "${section}" is at cap (${most})`);
    const ids = new Set(templateOptions(template, section).map((o) => o.id));
    expect(ids.size).toBe(most);
  });

  test.each(['activity', 'antecedent', 'consequence'] as const)('%s stops removing at 3', (section) => {
    let template = defaultFormTemplate('st1');
    while (templateOptions(template, section).length > TEMPLATE_LIMITS[section].fewest) {
      template = removeTemplateOption(template, section, templateOptions(template, section)[0].id);
    }
    expect(() => removeTemplateOption(template, section, templateOptions(template, section)[0].id)).toThrow(`Cannot remove option — section "${section}" is at min (3)`);
  });

  test('the default activity section reads 8 of 8 at cap', () => {
    expect(sectionCountText(defaultFormTemplate('st1'), 'activity')).toBe('8 of 8 · at cap');
  });
});

describe('editing', () => {
  test('rename marks a row changed, revert takes the default back', () => {
    const renamed = renameTemplateOption(defaultFormTemplate('st1'), 'activity', 'math', 'Maths');
    const math = () => templateOptions(renamed, 'activity')[0];
    expect(isOptionChanged('activity', math())).toBe(true);
    expect(sectionCountText(renamed, 'activity')).toBe('8 of 8 · at cap · 1 changed');
    const reverted = revertTemplateOption(renamed, 'activity', 'math');
    expect(templateOptions(reverted, 'activity')[0]).toEqual({ id: 'math', label: 'Math', defaultKey: 'math' });
    expect(isOptionChanged('activity', templateOptions(reverted, 'activity')[0])).toBe(false);
  });

  test('an added option counts as changed and keeps its group; swap and reset', () => {
    let template = addTemplateOption(defaultFormTemplate('st1'), 'consequence', '', 'avoid');
    const added = templateOptions(template, 'consequence').at(-1)!;
    expect(added).toMatchObject({ label: '', group: 'avoid' });
    expect(added.id).toMatch(/^custom-\d+-\d+$/);
    expect(isOptionChanged('consequence', added)).toBe(true);
    template = swapTemplateOptions(template, 'consequence', 0, 1);
    expect(templateOptions(template, 'consequence').slice(0, 2).map((o) => o.id)).toEqual(['get-peer-attention', 'get-adult-attention']);
    expect(templateOptions(resetTemplateSection(template, 'consequence'), 'consequence')).toEqual(templateOptions(defaultFormTemplate('st1'), 'consequence'));
  });

  test('groups show other only when it has options; reordering stays within a group', () => {
    const template = defaultFormTemplate('st1');
    expect(consequenceGroups(template).map((g) => [g.group, g.options.length])).toEqual([['get', 6], ['avoid', 5]]);
    const withOther = addTemplateOption(template, 'consequence', 'Sent home', 'other');
    expect(consequenceGroups(withOther).map((g) => g.label)).toEqual(['What they got', 'What they avoided or escaped', 'Other']);
    // get-sensation (index 4) is followed by avoid rows; its next get row is get-other (index 9).
    expect(neighbourIndex(template, 'consequence', 'get-sensation', 1)).toBe(9);
    expect(neighbourIndex(template, 'consequence', 'avoid-task', -1)).toBeNull();
    expect(neighbourIndex(template, 'activity', 'reading', -1)).toBe(0);
  });

  test.each([
    [{ id: 'a', label: 'A', group: 'escape' }, 'other'],
    [{ id: 'a', label: 'A', group: 'avoid' }, 'avoid'],
    [{ id: 'a', label: 'A', defaultKey: 'other' }, 'other'],
    [{ id: 'a', label: 'A', defaultKey: 'avoid-task' }, 'avoid'],
    [{ id: 'a', label: 'A' }, 'other'],
  ])('%o is in group %s', (option, group) => {
    expect(consequenceGroupOf(option)).toBe(group);
  });
});

describe('the stored template', () => {
  test('a saved template with a blank option reads back; a version 2 value gives the default', async () => {
    const { runtime } = memoryStorage();
    const rows = createSettingsRecordStores(runtime).formTemplate;
    expect(await loadFormTemplate('st1', rows)).toEqual(defaultFormTemplate('st1'));
    const edited = addTemplateOption(defaultFormTemplate('st1'), 'antecedent', '');
    await saveFormTemplate(edited, rows);
    expect(await loadFormTemplate('st1', rows)).toEqual(edited);
    await runtime.callInvoke('set_setting', { key: 'indirectAbc:formTemplate:st1', value: { ...edited, templateVersion: 2 }, isDemo: false });
    expect(await loadFormTemplate('st1', rows)).toEqual(defaultFormTemplate('st1'));
  });
});
