// The sections of the settings screen, in the order the list shows them, and
// which section an opening request leads to.

export type SectionId = 'general' | 'recording' | 'new-observation' | 'ai' | 'transcription' | 'companion' | 'data' | 'about';

export const SECTIONS: readonly { id: SectionId; label: string }[] = [
  { id: 'general', label: 'General' },
  { id: 'recording', label: 'Recording' },
  { id: 'new-observation', label: 'New observation' },
  { id: 'ai', label: 'AI Assistant' },
  { id: 'transcription', label: 'Transcription' },
  { id: 'companion', label: 'Companion' },
  { id: 'data', label: 'Privacy & Data' },
  { id: 'about', label: 'About' },
];

/** A requested section that is not in the list is ignored. */
export function sectionFor(requested: string | null | undefined): SectionId | null {
  return SECTIONS.find((s) => s.id === requested)?.id ?? null;
}
