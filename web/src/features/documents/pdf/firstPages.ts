// What the page and the layout thread agree on for the first pages laid out
// ahead of a preview's whole file.

/** Among the figures still being drawn: one of the document's own figures (they have no id). */
export const FREE_FIGURES_PENDING = '';
