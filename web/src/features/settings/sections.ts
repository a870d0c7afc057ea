// The sections of the settings screen, in the order the list shows them, and
// which section an opening request leads to.

import type { SettingsSectionId as SectionId } from '../../shared/settingsOverlay';
export type { SectionId };

export interface SectionEntry {
  id: SectionId;
  label: string;
  /** Listed only in developer mode, below a separator. */
  developer?: true;
}

export const SECTIONS: readonly SectionEntry[] = [
  { id: 'general', label: 'General' },
  { id: 'recording', label: 'Recording' },
  { id: 'new-observation', label: 'New observation' },
  { id: 'ai', label: 'AI Assistant' },
  { id: 'transcription', label: 'Transcription' },
  { id: 'companion', label: 'Companion' },
  { id: 'data', label: 'Privacy & Data' },
  { id: 'about', label: 'About' },
  { id: 'dev-data', label: 'Sample Data', developer: true },
];

/** The sections listed: the developer's only in developer mode. */
export const listedSections = (devMode: boolean): readonly SectionEntry[] => SECTIONS.filter((s) => devMode || !s.developer);

/** A requested section that is not in the list is ignored. */
export function sectionFor(requested: string | null | undefined, devMode = false): SectionId | null {
  return listedSections(devMode).find((s) => s.id === requested)?.id ?? null;
}
