// How user text is written into a CSV field or a spreadsheet cell.

const FORMULA_START = /^[=+\-@\t\r]/;

/**
 * A text a spreadsheet would read as a formula (or that starts with a tab or
 * carriage return) gets a leading apostrophe, so it stays plain text.
 */
export function formulaSafe(text: string): string {
  return FORMULA_START.test(text) ? `'${text}` : text;
}

/** One CSV field: formula-safe, with quotes doubled, enclosed when it holds a quote, comma or line break. */
export function csvField(text: string): string {
  const safe = formulaSafe(text).replace(/"/g, '""');
  return /[",\n\r]/.test(safe) ? `"${safe}"` : safe;
}
