// The card on which a practitioner reviews a rewrite before it replaces the
// selection: the original and the refined text side by side, with what went
// and what came marked, and the warnings worth a second look. Everything here
// is plain text; the screen renders it as text content, never as markup.
import type { RefinementDiff } from './refinementDiff';

export interface ReviewRun {
  text: string;
  marked: boolean;
}

export interface ReviewPane {
  label: 'Original' | 'Refined';
  runs: ReviewRun[];
}

export interface ReviewWarning {
  text: string;
  prominent: boolean;
}

export interface RefinementReviewCard {
  title: 'Review refinement';
  dialogLabel: 'Review AI refinement';
  original: ReviewPane;
  refined: ReviewPane;
  warningsLabel: 'Refinement warnings';
  warnings: ReviewWarning[];
  buttons: readonly ['Reject', 'Accept'];
  /** Where the keyboard starts: Accept, or the warnings when the refinement changes the numbers. */
  focused: 'Accept' | 'Refinement warnings';
}

/** A refinement that adds or removes numbers is accepted only by moving to Accept, never by a stray Enter. */
export const changesNumbers = (diff: RefinementDiff): boolean => diff.numeralDropped.length > 0 || diff.numeralAdded.length > 0;

export function refinementWarnings(diff: RefinementDiff): ReviewWarning[] {
  const warnings: ReviewWarning[] = [];
  if (diff.terminologyEscalations.length > 0) {
    const pairs = diff.terminologyEscalations.map(({ from, to }) => `"${from}" → "${to}"`).join('; ');
    warnings.push({ text: `Observed action replaced with a broader label: ${pairs}. Check the wording before accepting.`, prominent: false });
  }
  if (diff.numeralDropped.length > 0) {
    warnings.push({ text: `Numbers removed from the selected text: ${diff.numeralDropped.join(', ')}`, prominent: true });
  }
  if (diff.numeralAdded.length > 0) {
    warnings.push({
      text: `Numbers added to the selected text: ${diff.numeralAdded.join(', ')}. Check them against the observation data.`,
      prominent: false,
    });
  }
  if (diff.pronounsAdded.length > 0) {
    warnings.push({ text: `Pronouns added (not in source): ${diff.pronounsAdded.join(', ')}`, prominent: false });
  }
  return warnings;
}

export function refinementReviewCard(diff: RefinementDiff): RefinementReviewCard {
  const pane = (label: ReviewPane['label'], shown: 'removed' | 'added'): ReviewPane => ({
    label,
    runs: diff.segments
      .filter((segment) => segment.kind === 'same' || segment.kind === shown)
      .map((segment) => ({ text: segment.text, marked: segment.kind !== 'same' })),
  });
  return {
    title: 'Review refinement',
    dialogLabel: 'Review AI refinement',
    original: pane('Original', 'removed'),
    refined: pane('Refined', 'added'),
    warningsLabel: 'Refinement warnings',
    warnings: refinementWarnings(diff),
    buttons: ['Reject', 'Accept'],
    focused: changesNumbers(diff) ? 'Refinement warnings' : 'Accept',
  };
}
