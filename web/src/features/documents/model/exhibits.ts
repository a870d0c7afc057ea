// The exhibits of a document: which the registry offers for a session, the
// chosen ones built, and their numbering ("Figure N" / "Table N", each kind
// counted on its own in the order printed).
export { buildExhibits, exhibitRegistry, offeredExhibits, type OfferedExhibit, type RegistryEntry } from '../../exhibits';

interface Numberable {
  kind: 'figure' | 'table';
  number: number;
  label: string;
  noteLabel: string;
}

/** Numbers figures and tables separately, each from 1 in list order, in place; returns the same list. */
export function numberExhibits<E extends Numberable>(exhibits: E[]): E[] {
  let figures = 0;
  let tables = 0;
  for (const exhibit of exhibits) {
    exhibit.number = exhibit.kind === 'figure' ? ++figures : ++tables;
    exhibit.label = `${exhibit.kind === 'figure' ? 'Figure' : 'Table'} ${exhibit.number}`;
    exhibit.noteLabel = 'Note.';
  }
  return exhibits;
}
