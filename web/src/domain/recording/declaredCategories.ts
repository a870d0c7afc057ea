// After an ABC session is saved, the consequence categories the observer
// declared for their own tags go back to the Library, so the next session
// reads those tags the same way. Both places that save a finished recording
// (the completion view and the results screen) do this the same way.
import { abcTagSets } from '../abc/tagSetStore';
import { catalogTag, type AbcCategory } from '../abc/catalogue';
import type { RefinableTagSet } from '../abc/refinement';

export const CATEGORY_FAILED_TEXT = 'Tag categories were saved with this observation but not to your Library.';

export type WriteCategory = (id: string, category: AbcCategory, studentId: string | null) => Promise<unknown>;
export const writeLibraryCategory: WriteCategory = (id, category, studentId) => abcTagSets.writeDeclaredCategory(id, category, studentId);

/** Custom consequences of the session with a declared category: what goes back to the Library after a save. */
export function declaredCategories(tags: RefinableTagSet | undefined | null): { id: string; category: AbcCategory }[] {
  if (!tags || !Array.isArray(tags.consequences)) return [];
  return tags.consequences
    .filter((t) => t && typeof t.id === 'string' && !catalogTag(t.id) && t.category)
    .map((t) => ({ id: t.id, category: t.category as AbcCategory }));
}

/** Writes the declared categories; answers false (and logs) when the Library could not take them. */
export async function writeDeclaredCategories(tags: RefinableTagSet | undefined | null, studentId: string | null, write: WriteCategory = writeLibraryCategory): Promise<boolean> {
  try {
    for (const { id, category } of declaredCategories(tags)) await write(id, category, studentId);
    return true;
  } catch (error) {
    console.error('Failed to write declared tag categories to the Library:', error);
    return false;
  }
}
