// What the page and the layout thread agree on for the first pages laid out
// ahead of a preview's whole file.

/**
 * The property of a stand-in picture in the head's layout: the key the page
 * gives the drawing under. The head is laid out with stand-ins of the size
 * each figure prints at, and only the figures on the pages it keeps are
 * waited for.
 */
export const PICTURE_KEY_PROP = 'cvPicture';
