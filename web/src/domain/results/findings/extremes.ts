// Which of several labelled values can be named apart in a sentence, and the
// highest and lowest of them: rows whose label occurs more than once cannot
// be told apart by a reader, so they are left out before comparing.

export interface Extremes<T> {
  high: T;
  low: T;
  spread: number;
}

/** The highest and lowest (first of equals) of the rows with a unique label; null when fewer than two are left. */
export function distinctExtremes<T>(rows: readonly T[], label: (row: T) => string, value: (row: T) => number): Extremes<T> | null {
  const seen = new Map<string, number>();
  for (const r of rows) seen.set(label(r), (seen.get(label(r)) ?? 0) + 1);
  const distinct = rows.filter((r) => seen.get(label(r)) === 1);
  if (distinct.length < 2) return null;
  let high = distinct[0];
  let low = distinct[0];
  for (const r of distinct) {
    if (value(r) > value(high)) high = r;
    if (value(r) < value(low)) low = r;
  }
  return { high, low, spread: value(high) - value(low) };
}
