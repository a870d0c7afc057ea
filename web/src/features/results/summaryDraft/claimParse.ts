// Reading the model's claim list: the constrained generation should answer a
// bare JSON array, but a model may fence it or be cut off midway; a cut-off
// list keeps the items that were complete.

const OPENING_FENCE = /^```(?:json)?\s*/i;
const CLOSING_FENCE = /\s*```$/;

export function cleanClaimOutput(output: string): string {
  return output.trim().replace(OPENING_FENCE, '').replace(CLOSING_FENCE, '');
}

export function parseClaimsStrict(output: string): unknown {
  return JSON.parse(cleanClaimOutput(output));
}

/** The longest prefix that closes as an array of whole items, or null. */
export function salvageClaims(output: string): unknown[] | null {
  const text = cleanClaimOutput(output);
  if (!text.startsWith('[')) return null;
  for (let cut = text.lastIndexOf('}'); cut >= 0; cut = text.lastIndexOf('}', cut - 1)) {
    let value: unknown;
    try {
      value = JSON.parse(`${text.slice(0, cut + 1)}]`);
    } catch {
      continue;
    }
    return Array.isArray(value) ? value : null;
  }
  return null;
}

export type ParsedClaims = { ok: true; value: unknown } | { ok: false; error: unknown };

/** Strict first, then the salvage of a cut-off list. */
export function parseClaimOutput(output: string): ParsedClaims {
  try {
    return { ok: true, value: parseClaimsStrict(output) };
  } catch (error) {
    console.warn('[summaryPipeline] claim extraction JSON parse failed:', error instanceof Error ? error.message : error, output.slice(0, 200));
    const salvaged = salvageClaims(output);
    return salvaged ? { ok: true, value: salvaged } : { ok: false, error };
  }
}

export interface ExtractedClaim {
  claim: string;
  source: string;
  type: string;
  [key: string]: unknown;
}

const isClaim = (item: unknown): item is ExtractedClaim =>
  typeof item === 'object' &&
  item !== null &&
  !Array.isArray(item) &&
  typeof (item as ExtractedClaim).claim === 'string' &&
  typeof (item as ExtractedClaim).source === 'string' &&
  typeof (item as ExtractedClaim).type === 'string';

export function keepWellFormedClaims(value: unknown): ExtractedClaim[] {
  if (!Array.isArray(value)) throw new Error('Claims response is not an array');
  const kept = value.filter(isClaim);
  if (value.length > 0 && kept.length === 0) {
    throw new Error(`All ${value.length} claims were malformed (missing claim/source/type fields)`);
  }
  return kept;
}
