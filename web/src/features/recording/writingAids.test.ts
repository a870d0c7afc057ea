// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { DEFAULT_QUICK_PHRASES } from '../../data/preferences';
import { addCustomType, deleteCustomType, setTypePinned, setTypeShown } from '../library/hashtagTypes';
import { chipLabel, composerChips, hashtagTypes } from './hashtags';
import { initialNotes, notesReducer } from './notesLog';
import { readObservationEntries } from '../../domain/recording/observationEntries';
import { ghostCompletion, phraseList } from './quickPhrases';

describe('ghost completion', () => {
  const phrases = phraseList({
    settingsPhrases: DEFAULT_QUICK_PHRASES,
    studentPhrases: ['assigned'],
    includeStudentContext: true,
    studentName: 'Robin Example',
    teacher: 'Ms. Dana Okafor',
  });
  test.each([
    ['He tore the ass', 'igned'], // the shortest phrase wins: the student's own "assigned"
    ['the assignm', 'ent'],
    ['walked around the r', null], // one character typed is not enough
    ['walked ar', 'ound the room'],
    ['Ro', 'bin'],
    ['told Oka', 'for'],
    ['told (Dan', 'a'], // a later word of the teacher's name, after punctuation
    ['said Ms', '. Dana Okafor'],
    ['approximately', null],
    ['', null],
  ])('%j completes with %j', (text, expected) => {
    expect(ghostCompletion(text, phrases)).toBe(expected);
  });

  test('the student name is not offered while masked, nor without the context setting; titles never fall back', () => {
    expect(phraseList({ settingsPhrases: [], includeStudentContext: true, studentName: 'Robin', masked: true }).phrases).toEqual([]);
    expect(phraseList({ settingsPhrases: [], studentName: 'Robin', teacher: 'Mr Lee' }).phrases).toEqual([]);
    expect(phraseList({ settingsPhrases: [], includeStudentContext: true, teacher: 'Pat Dr. Mr Lee Xu' }).fallbacks).toEqual(['Lee', 'Xu']);
  });
});

describe('tag chips', () => {
  test('the composer shows the pinned types that exist, then others until four', () => {
    expect(composerChips({})).toEqual(['Behavior-specific praise', 'General praise', 'Behavior correction', 'Redirection']);
    expect(composerChips({ pinnedHashtagTypes: ['Gone', 'OTR (group)'], customHashtagTypes: ['Hand raised'], hiddenHashtagTypes: ['General praise'] })).toEqual([
      'OTR (group)',
      'Behavior-specific praise',
      'Behavior correction',
      'Redirection',
    ]);
    const six = ['OTR (group)', 'OTR (individual)', 'Redirection', 'General praise', 'Behavior correction', 'Behavior-specific praise'];
    expect(composerChips({ pinnedHashtagTypes: six })).toEqual(six);
    expect(chipLabel('OTR (individual)')).toBe('OTR individual');
  });

  test('settings rules: seven pins refused, duplicates refused, hiding and deleting unpin', () => {
    const none = { customHashtagTypes: [], hiddenHashtagTypes: [], pinnedHashtagTypes: [] };
    const six = { ...none, pinnedHashtagTypes: ['a', 'b', 'c', 'd', 'e', 'f'] };
    expect(setTypePinned(six, 'g', true)).toEqual({ ok: false, message: 'You can pin up to 6 quick chips. Unpin one first.' });
    expect(addCustomType({ ...none, customHashtagTypes: ['Hand raised'] }, 'hand RAISED')).toEqual({ ok: false, message: '"hand RAISED" is already a tag.' });
    expect(addCustomType(none, 'redirection')).toMatchObject({ ok: false });
    const hidden = setTypeShown({ ...none, pinnedHashtagTypes: ['Redirection'] }, 'Redirection', false);
    expect(hidden).toMatchObject({ pinnedHashtagTypes: [], hiddenHashtagTypes: ['Redirection'] });
    expect(hashtagTypes(hidden)).not.toContain('Redirection');
    expect(composerChips(hidden)).not.toContain('Redirection');
    expect(deleteCustomType({ ...none, customHashtagTypes: ['X'], pinnedHashtagTypes: ['X'] }, 'X')).toMatchObject({ customHashtagTypes: [], pinnedHashtagTypes: [] });
  });
});

describe('notes log', () => {
  test('the composer freezes its moment; an empty note is not created; edits keep the time', () => {
    let s = notesReducer(initialNotes(), { type: 'open', moment: { elapsed: 65, interval: 3, timestamp: 123 } });
    s = notesReducer(s, { type: 'open', moment: { elapsed: 99, interval: 4, timestamp: 456 } });
    s = notesReducer(s, { type: 'text', text: 'Left seat\nagain ' });
    s = notesReducer(s, { type: 'toggleTag', tag: 'Redirection' });
    s = notesReducer(s, { type: 'commit', id: 'n1', activity: 'transition', activityText: null });
    expect(s.entries).toEqual([{ id: 'n1', text: 'Left seat again', tags: ['Redirection'], elapsed: 65, interval: 3, timestamp: 123, role: 'note', activity: 'transition', activityText: null }]);
    s = notesReducer(s, { type: 'open', moment: { elapsed: 70, interval: 3, timestamp: null } });
    s = notesReducer(s, { type: 'commit', id: 'n2', activity: null, activityText: null });
    expect(s.entries).toHaveLength(1);
    s = notesReducer(s, { type: 'edit', id: 'n1' });
    s = notesReducer(s, { type: 'text', text: 'Left seat twice' });
    s = notesReducer(s, { type: 'commit', id: 'unused', activity: null, activityText: null });
    expect(s.entries[0]).toMatchObject({ id: 'n1', text: 'Left seat twice', elapsed: 65, activity: 'transition' });
    expect(notesReducer(s, { type: 'delete', id: 'n1' }).entries).toEqual([]);
  });
});

describe('reading observation entries', () => {
  test('the unified list as it stands, missing roles read as notes', () => {
    const read = readObservationEntries({ observationEntries: [{ id: 'a', text: 'x' }, { id: 'b', text: 'y', role: 'primary' }], logEntries: [{ id: 'z' }] });
    expect(read.map((e) => [e.id, e.role])).toEqual([['a', 'note'], ['b', 'primary']]);
  });

  test('older records: anecdotal entries, then every notes list, with stable legacy ids', () => {
    const record = {
      narrativeEntries: [{ text: 'first\r\n  line', elapsed: 5, timestamp: 9 }],
      logEntries: [{ id: 'kept', text: 'n' }],
      notes: [{ text: 'old', interval: 2 }],
      currentNotes: [{ text: 'older' }],
    };
    const read = readObservationEntries(record);
    expect(read.map((e) => e.id)).toEqual([
      'legacy:narrativeEntries:primary:0:9:5:none:first line',
      'kept',
      'legacy:notes:note:0:none:none:2:old',
      'legacy:currentNotes:note:0:none:none:none:older',
    ]);
    expect(readObservationEntries(record).map((e) => e.id)).toEqual(read.map((e) => e.id));
    expect(read[0]).toMatchObject({ role: 'primary', text: 'first line', elapsed: 5 });
  });
});
