// The Library's groups and sections, in the order the overlay lists them.
export type LibrarySectionId = 'templates' | 'definitions' | 'abcTags' | 'activities' | 'quickPhrases' | 'hashtags';

export interface LibrarySection {
  id: LibrarySectionId;
  label: string;
  description: string;
}

export const LIBRARY_INTRO = 'Manage templates, behavior vocabulary, activity labels, and recording shortcuts.';

export const LIBRARY_GROUPS: readonly { label: string; sections: readonly LibrarySection[] }[] = [
  { label: 'Session Setup', sections: [{ id: 'templates', label: 'Templates', description: 'Saved session configurations.' }] },
  {
    label: 'Behavior Vocabulary',
    sections: [
      { id: 'definitions', label: 'Definitions', description: 'Operational definitions for consistent coding.' },
      { id: 'abcTags', label: 'ABC Tags', description: 'Antecedent and consequence labels.' },
      { id: 'activities', label: 'Activities', description: 'Reusable context labels for observations.' },
    ],
  },
  {
    label: 'Recording Aids',
    sections: [
      { id: 'quickPhrases', label: 'Quick Phrases', description: 'Note shortcuts for faster recording.' },
      { id: 'hashtags', label: 'Hashtags', description: 'Timestamped event markers for ratio analysis.' },
    ],
  },
];

export const LIBRARY_SECTIONS: readonly LibrarySection[] = LIBRARY_GROUPS.flatMap((g) => g.sections);
