import { describe, expect, test } from 'vitest';
import { memoryStorage } from '../../data/testing/memoryStorage';
import { runAutoOpen, WHATS_NEW_SEEN_KEY } from './autoOpen';
import { APP_VERSION } from '../../shared/telemetry/buildSettings';
import { allNotes, currentNotes } from './notesEntry';
import {
  chooseEntry,
  compareVersions,
  dialogRows,
  itemParts,
  longUsDate,
  parseFrontMatter,
  parseNotes,
  splitFrontMatter,
  type NotesEntry,
} from './releaseNotes';

const entry = (version: string, extra: Partial<NotesEntry> = {}): NotesEntry => ({
  version,
  date: null,
  title: `Notes ${version}`,
  showInDialog: true,
  dialogTitle: `Notes ${version}`,
  dialogItems: [],
  sections: [],
  ...extra,
});

describe('reading a notes document', () => {
  test('front matter with texts, booleans, quoted values and a list; the body with its sections', () => {
    const text = [
      '---',
      'title: "Spring release"',
      "date: '2025-04-01'",
      'showInDialog: false',
      'not a pair',
      'dialogItems:',
      '  - "New: Graphs"',
      "  - 'Fixed: Export'",
      '  - plain line',
      'dialogTitle: Spring: at last',
      '  - not in any list',
      '---',
      '',
      '## The spring release',
      '- before any section',
      '### Empty',
      '### New',
      '- Graphs',
      '- Exports',
    ].join('\n');
    expect(parseNotes('./notes/v1.2.3.md', text)).toEqual({
      version: '1.2.3',
      date: '2025-04-01',
      title: 'The spring release',
      showInDialog: false,
      dialogTitle: 'Spring: at last',
      dialogItems: ['New: Graphs', 'Fixed: Export', 'plain line'],
      sections: [
        { title: 'Highlights', items: ['before any section'] },
        { title: 'New', items: ['Graphs', 'Exports'] },
      ],
    });
  });

  const frontMatterCases: [string, string, { frontMatter: string | null; body: string }][] = [
    ['no opening line', 'title: x\n## T', { frontMatter: null, body: 'title: x\n## T' }],
    ['no closing line', '---\ntitle: x\n## T', { frontMatter: null, body: '---\ntitle: x\n## T' }],
    ['empty block', '---\n---\n\n## T\n', { frontMatter: '', body: '## T' }],
    ['closing line last', '---\na: b\n---', { frontMatter: 'a: b', body: '' }],
  ];
  test.each(frontMatterCases)('front matter: %s', (_name, text, expected) => {
    expect(splitFrontMatter(text)).toEqual(expected);
  });

  test('values lose one quote at each end; an empty value opens a list; a line without a colon leaves it open', () => {
    expect(parseFrontMatter(`a: "x"\nb: 'y\nc: "z'"\nd:\nstray\n  - "one"\ne: true`)).toEqual({
      a: 'x',
      b: 'y',
      c: `z'`,
      d: ['one'],
      e: true,
    });
  });

  test('defaults: no front matter, no heading', () => {
    expect(parseNotes('v0.3.0-rc.1.md', '- only item')).toEqual(
      entry('0.3.0-rc.1', { title: "What's New", dialogTitle: "What's New", sections: [{ title: 'Highlights', items: ['only item'] }] }),
    );
  });

  test.each(['notes.md', 'v1.0.md', 'vnext.md', 'v1.0.0.txt'])('%s is not a notes document', (name) => {
    expect(parseNotes(name, '## T')).toBeNull();
  });
});

describe('choosing the notes of the running version', () => {
  const order: [string, string, number][] = [
    ['1.0.0', '1.0.4', -1],
    ['1.0.4', '1.0.4', 0],
    ['1.1.0', '1.0.4', 1],
    ['0.2.0-beta.23', '0.2.0', -1],
    ['0.2.0-beta.9', '0.2.0-beta.23', -1],
    ['0.2.0-beta.12', '0.2.0-beta.11', 1],
    ['0.2.0-Beta.2', '0.2.0-beta.2', 0],
    ['0.1.0', '0.1.0-beta', 1],
    ['10.0.0', '9.9.9', 1],
  ];
  test.each(order)('%s against %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
    expect(Math.sign(compareVersions(b, a)) || 0).toBe(-sign || 0);
  });

  const picks: [string, string[], string | null][] = [
    ['1.0.4', ['1.0.0', '1.1.0'], '1.0.0'],
    ['1.0.0', ['1.0.0', '1.1.0'], '1.0.0'],
    ['0.2.0', ['0.1.0', '0.2.0-beta.23', '0.2.0-beta.11'], '0.2.0-beta.23'],
    ['0.2.0-beta.12', ['0.2.0-beta.11', '0.2.0-beta.12', '0.2.0-beta.15'], '0.2.0-beta.12'],
    ['0.0.9', ['0.1.0'], null],
  ];
  test.each(picks)('running %s with %j picks %s', (running, versions, picked) => {
    expect(chooseEntry(versions.map((v) => entry(v)), running)?.version ?? null).toBe(picked);
  });

  test('the shipped notes: one for this version, which does not open by itself', () => {
    expect(allNotes.map((n) => n.version).sort(compareVersions)).toEqual([
      '0.1.0-beta',
      '0.1.0',
      '0.2.0-beta.11',
      '0.2.0-beta.12',
      '0.2.0-beta.15',
      '0.2.0-beta.23',
      '1.0.0',
      '1.0.4',
    ]);
    // The dialog's badge and About show one version.
    expect(currentNotes?.version).toBe(APP_VERSION);
    expect(currentNotes?.showInDialog).toBe(false);
  });

  // What the default build switches off (see the README), by the words that would advertise it.
  const switchedOff: [string, RegExp][] = [
    ['VITE_CLASSROOM', /classroom|\broom|engagement|sweep/i],
    ['VITE_IOA_ENABLED', /agreement|\bIOA\b|session code/i],
    ['VITE_SCHEDULE_ENABLED', /schedul/i],
    ['VITE_MANUAL_ENTRY', /manual entry|by hand|paper/i],
    ['VITE_COMPARE_WRITEUP', /compar/i],
  ];
  test.each(switchedOff)('the notes of this version advertise nothing that %s would switch on', (_flag, words) => {
    const shown = [...(currentNotes ? dialogRows(currentNotes).map((row) => row.text) : []), ...(currentNotes?.sections.flatMap((s) => s.items) ?? [])];
    expect(shown.length).toBeGreaterThan(0);
    expect(shown.filter((line) => words.test(line))).toEqual([]);
  });
});

describe('opening by itself', () => {
  const shown = entry('2.0.0');
  const cases: { name: string; seen: string | null; students: number; alert: 'pending' | 'active' | 'clear'; opens: boolean; seenAfter: string | null }[] = [
    { name: 'a first start with no students seeds the marker', seen: null, students: 0, alert: 'clear', opens: false, seenAfter: '2.0.0' },
    { name: 'an update with students opens', seen: '1.0.0', students: 2, alert: 'clear', opens: true, seenAfter: '1.0.0' },
    { name: 'already seen stays shut', seen: '2.0.0', students: 2, alert: 'clear', opens: false, seenAfter: '2.0.0' },
    { name: 'a pending migration alert holds it back', seen: '1.0.0', students: 2, alert: 'pending', opens: false, seenAfter: '1.0.0' },
    { name: 'an active migration alert holds it back', seen: '1.0.0', students: 2, alert: 'active', opens: false, seenAfter: '1.0.0' },
  ];
  test.each(cases)('$name', async ({ seen, students, alert, opens, seenAfter }) => {
    localStorage.clear();
    const { storage } = memoryStorage();
    if (seen) await storage.set(WHATS_NEW_SEEN_KEY, seen);
    for (let i = 0; i < students; i++) await storage.students.save({ name: `Student ${i}` });
    expect(await runAutoOpen(shown, alert, storage)).toBe(opens);
    expect(await storage.get(WHATS_NEW_SEEN_KEY)).toBe(seenAfter);
  });

  test('notes marked not to open never open by themselves, and a failing read is ignored', async () => {
    localStorage.clear();
    const { storage } = memoryStorage();
    await storage.students.save({ name: 'A' });
    expect(await runAutoOpen(entry('2.0.0', { showInDialog: false }), 'clear', storage)).toBe(false);
    const failing = { ...storage, get: async () => Promise.reject(new Error('locked')) } as unknown as typeof storage;
    expect(await runAutoOpen(shown, 'clear', failing)).toBe(false);
  });
});

describe('the dialog lines', () => {
  test('kinds become badges shown once per run; at most five lines; the Platforms section is left out', () => {
    const notes = entry('1.0.0', {
      sections: [
        { title: 'New', items: ['New: Graphs', 'new — Exports', 'Improved: Faster launch'] },
        { title: 'Platforms', items: ['macOS 13'] },
        { title: 'Fixes', items: ['Improvement - Smaller files', 'fix: Crash on quit', 'Plain line', 'Sixth line'] },
      ],
    });
    expect(dialogRows(notes)).toEqual([
      { kind: 'New', showBadge: true, text: 'Graphs' },
      { kind: 'New', showBadge: false, text: 'Exports' },
      { kind: 'Improved', showBadge: true, text: 'Faster launch' },
      { kind: 'Improved', showBadge: false, text: 'Smaller files' },
      { kind: 'Fixed', showBadge: true, text: 'Crash on quit' },
    ]);
    expect(dialogRows(entry('1.0.0', { dialogItems: ['Only this'], sections: notes.sections }))).toEqual([{ kind: null, showBadge: false, text: 'Only this' }]);
  });

  const parts: [string, { bold: boolean; text: string }[]][] = [
    ['Speed — much faster', [{ bold: true, text: 'Speed' }, { bold: false, text: ' — much faster' }]],
    ['Exports: now in DOCX', [{ bold: true, text: 'Exports' }, { bold: false, text: ': now in DOCX' }]],
    ['Go: x', [{ bold: false, text: 'Go: x' }]],
    ['No lead-in here', [{ bold: false, text: 'No lead-in here' }]],
    ['A **bold** and **another** part', [{ bold: false, text: 'A ' }, { bold: true, text: 'bold' }, { bold: false, text: ' and ' }, { bold: true, text: 'another' }, { bold: false, text: ' part' }]],
    ['**Lead**: marked <b>not</b> html', [{ bold: true, text: 'Lead' }, { bold: false, text: ': marked <b>not</b> html' }]],
  ];
  test.each(parts)('%s', (text, expected) => {
    expect(itemParts(text)).toEqual(expected);
  });

  test.each([
    ['2025-10-30', 'October 30, 2025'],
    ['2026-01-01', 'January 1, 2026'],
    ['30/10/2025', null],
  ])('date %s reads %s', (date, expected) => {
    expect(longUsDate(date)).toBe(expected);
  });
});
