// Keeps identifying values out of usage events: only a few coarse keys pass,
// and a value that looks like a secret, a token or an identifier is dropped.

export const ALLOWED_PROPERTIES = new Set([
  'screen', 'type', 'hint', 'duration', 'count', 'source', 'severity', 'provider', 'latency_ms', 'slot_count',
  'clause_count', 'warning_count', 'error_count', 'mode', 'dismiss_reason', 'kind', 'figure_count', 'session_count',
  'figures_omitted', 'surface', 'method', 'feature', 'error_kind',
]);

const joined = (a: string, b: string) => `${a}[_-]?${b}|${a}\\s+${b}`;
const TOKEN_PREFIXES = ['ghp', 'gho', 'ghu', 'ghs', 'ghr', 'github_pat', 'glpat', 'sk', 'pk', 'rk', 'sk_live', 'sk_test', 'pk_live', 'pk_test', 'xoxb', 'xoxp', 'xoxa', 'xoxs', 'AKIA', 'ASIA', 'AIza', 'ya29', 'hf', 'npm', 'pypi'];

const REJECTED: RegExp[] = [
  new RegExp(`\\b(?:password|passwd|secret|${joined('api', 'key')}|${joined('access', 'token')}|${joined('refresh', 'token')}|${joined('private', 'key')})\\b`, 'i'),
  /bearer\s+\S+/i,
  new RegExp(`(?:^|[^a-z0-9])(?:${TOKEN_PREFIXES.join('|')})[_-][a-z0-9_-]{8,}`, 'i'),
  /^[a-z0-9_-]{20,}\.[a-z0-9_-]{20,}\.[a-z0-9_-]{10,}$/i,
  /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/i,
  /^(?=.*[a-z])(?=.*[0-9])[a-z0-9_-]{24,}$/i,
];

export function filterProperties(properties: Record<string, unknown> = {}): Record<string, string | number> {
  const kept: Record<string, string | number> = {};
  for (const [key, value] of Object.entries(properties)) {
    if (value == null || !ALLOWED_PROPERTIES.has(key) || typeof value === 'object') continue;
    if (typeof value === 'number') {
      kept[key] = value;
      continue;
    }
    const asText = String(value);
    if (!REJECTED.some((pattern) => pattern.test(asText))) kept[key] = asText;
  }
  return kept;
}
