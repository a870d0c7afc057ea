// Every Vitest file. Files whose code and tests touch no page run in plain
// Node (they say so in their first line); the others get a jsdom page, and
// only they load the DOM testing library.
if (typeof document !== 'undefined') {
  // Queries that wait for the page to settle allow a loaded machine (CI on two
  // cores, parallel builds) time to render, so they fail on behaviour, never
  // on time alone; the test's own limit stays above it.
  const { configure } = await import('@testing-library/react');
  configure({ asyncUtilTimeout: 20_000 });
}

// jsdom does no layout, so text ranges have no boxes; the rich-text editor
// asks for the cursor's box when it scrolls the cursor into view.
if (typeof Range !== 'undefined' && !Range.prototype.getClientRects) {
  Range.prototype.getClientRects = () => ({ length: 0, item: () => null, [Symbol.iterator]: [][Symbol.iterator] }) as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
}

// A module, so that the set-up above may wait for its import.
export {};
