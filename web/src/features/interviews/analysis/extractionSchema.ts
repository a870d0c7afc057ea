// The extraction format the model must answer in, sent as a JSON Schema, and
// the checks that hold a reply to it before anything of it is used.
import { ANTECEDENTS, CONSEQUENCES, ESCAPE_HATCH_IDS, FUNCTIONS, SETTING_EVENTS } from '../record/interviewVocabulary';
import type { ChunkExtraction, ExtractedChip, Readback, StrategyEffect, ValueItem } from '../record/interviewTypes';

export interface SchemaNode {
  type: 'object' | 'array' | 'string';
  properties?: Record<string, SchemaNode>;
  required?: string[];
  additionalProperties?: false;
  items?: SchemaNode;
  enum?: string[];
  maxItems?: number;
  maxLength?: number;
}

const MAX_ITEMS = 10;
const QUOTE = 400;
export const MESSAGE_LIMIT = 240;

const str = (maxLength?: number, values?: readonly string[]): SchemaNode => ({
  type: 'string',
  ...(values ? { enum: [...values] } : {}),
  ...(maxLength !== undefined ? { maxLength } : {}),
});
const obj = (properties: Record<string, SchemaNode>): SchemaNode => ({
  type: 'object',
  properties,
  required: Object.keys(properties),
  additionalProperties: false,
});
const list = (items: SchemaNode): SchemaNode => ({ type: 'array', items, maxItems: MAX_ITEMS });
const valueItem = (n: number) => obj({ value: str(n), quote: str(QUOTE) });
const READBACKS: readonly Readback[] = ['none', 'confirmed', 'amended', 'rejected'];
export const EFFECTS: readonly StrategyEffect[] = ['helped', 'mixed', 'no-effect', 'made-worse', 'unknown'];
const chips = (ids: readonly { id: string }[]) =>
  list(obj({ id: str(undefined, ids.map((i) => i.id)), detail: str(160), quote: str(QUOTE), readback: str(undefined, READBACKS) }));

export const EXTRACTION_SCHEMA: SchemaNode = obj({
  priority_routine: valueItem(120),
  strengths: list(valueItem(140)),
  prior_strategies: list(obj({ strategy: str(140), effect: str(undefined, EFFECTS), quote: str(QUOTE) })),
  behavior_includes: list(valueItem(160)),
  behavior_excludes: list(valueItem(160)),
  differential_occurrence: list(valueItem(160)),
  teacher_explanations: list(valueItem(160)),
  behavior_descriptions: list(str(200)),
  antecedents: chips(ANTECEDENTS),
  consequences: chips(CONSEQUENCES),
  setting_events: chips(SETTING_EVENTS),
  function_primary: str(undefined, [...FUNCTIONS.map((f) => f.id), 'not-stated']),
  function_evidence: str(300),
});

const KEYWORDS = new Set(['type', 'properties', 'required', 'additionalProperties', 'items', 'enum', 'maxItems', 'maxLength']);

/** Refuses a schema that uses anything the validator does not understand. */
export function checkSchemaKeywords(node: SchemaNode): void {
  for (const key of Object.keys(node)) if (!KEYWORDS.has(key)) throw new Error(`Unsupported extraction schema keyword: ${key}`);
  if (!['object', 'array', 'string'].includes(node.type)) throw new Error('Unsupported extraction schema type');
  for (const child of Object.values(node.properties ?? {})) checkSchemaKeywords(child);
  if (node.items) checkSchemaKeywords(node.items);
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const codePoints = (text: string) => [...text].length;

/** The first way a value breaks the schema, or null when it keeps to it. */
export function validateAgainst(node: SchemaNode, value: unknown, path = 'extraction'): string | null {
  const problem = firstProblem(node, value, path);
  return problem === null ? null : problem.slice(0, MESSAGE_LIMIT);
}

function firstProblem(node: SchemaNode, value: unknown, path: string): string | null {
  if (node.type === 'string') {
    if (typeof value !== 'string') return `${path}: expected string`;
    if (node.enum && !node.enum.includes(value)) return `${path}: unsupported enum value`;
    if (node.maxLength !== undefined && codePoints(value) > node.maxLength) return `${path}: exceeds maxLength`;
    return null;
  }
  if (node.type === 'array') {
    if (!Array.isArray(value)) return `${path}: expected array`;
    if (node.maxItems !== undefined && value.length > node.maxItems) return `${path}: exceeds maxItems`;
    for (let i = 0; i < value.length; i++) {
      const problem = node.items ? firstProblem(node.items, value[i], `${path}[${i}]`) : null;
      if (problem) return problem;
    }
    return null;
  }
  if (!isObject(value)) return `${path}: expected object`;
  const properties = node.properties ?? {};
  for (const member of node.required ?? []) if (!(member in value)) return `${path}.${member}: required`;
  if (node.additionalProperties === false && Object.keys(value).some((key) => !(key in properties))) return `${path}: unexpected property`;
  for (const [member, child] of Object.entries(properties)) {
    if (!(member in value)) continue;
    const problem = firstProblem(child, value[member], `${path}.${member}`);
    if (problem) return problem;
  }
  return null;
}

const valueItemOf = (raw: unknown): ValueItem =>
  typeof raw === 'string' ? { value: raw, quote: '' } : { value: String((raw as ValueItem).value ?? ''), quote: String((raw as ValueItem).quote ?? '') };
const valueList = (raw: unknown): ValueItem[] => (Array.isArray(raw) ? raw.map(valueItemOf).filter((item) => item.value !== '') : []);

/** A valid extraction in the one form the merge reads; also used on stored ones. */
export function normaliseExtraction(raw: Record<string, unknown>): ChunkExtraction {
  const detailGateDropped: string[] = Array.isArray(raw.detailGateDropped) ? raw.detailGateDropped.filter((t): t is string => typeof t === 'string') : [];
  const chipList = (category: 'antecedents' | 'consequences' | 'setting_events'): ExtractedChip[] => {
    const out: ExtractedChip[] = [];
    for (const entry of Array.isArray(raw[category]) ? (raw[category] as Record<string, unknown>[]) : []) {
      const chip: ExtractedChip = {
        id: String(entry.id),
        detail: String(entry.detail ?? '').trim(),
        quote: String(entry.quote ?? ''),
        readback: READBACKS.includes(entry.readback as Readback) ? (entry.readback as Readback) : 'none',
      };
      if (ESCAPE_HATCH_IDS.includes(chip.id) && chip.detail === '') {
        const note = `${category}:${chip.id}`;
        if (!detailGateDropped.includes(note)) detailGateDropped.push(note);
        continue;
      }
      out.push(chip);
    }
    return out;
  };
  return {
    priority_routine: valueItemOf(raw.priority_routine ?? { value: '', quote: '' }),
    strengths: valueList(raw.strengths),
    prior_strategies: (Array.isArray(raw.prior_strategies) ? (raw.prior_strategies as Record<string, unknown>[]) : [])
      .filter((s) => typeof s.strategy === 'string' && s.strategy !== '')
      .map((s) => ({
        strategy: String(s.strategy),
        effect: EFFECTS.includes(s.effect as StrategyEffect) ? (s.effect as StrategyEffect) : 'unknown',
        quote: String(s.quote ?? ''),
      })),
    behavior_includes: valueList(raw.behavior_includes),
    behavior_excludes: valueList(raw.behavior_excludes),
    differential_occurrence: valueList(raw.differential_occurrence),
    teacher_explanations: valueList(raw.teacher_explanations),
    behavior_descriptions: (Array.isArray(raw.behavior_descriptions) ? raw.behavior_descriptions : []).filter((t): t is string => typeof t === 'string'),
    antecedents: chipList('antecedents'),
    consequences: chipList('consequences'),
    setting_events: chipList('setting_events'),
    function_primary: typeof raw.function_primary === 'string' && raw.function_primary !== '' ? raw.function_primary : 'not-stated',
    function_evidence: typeof raw.function_evidence === 'string' ? raw.function_evidence : '',
    detailGateDropped,
  };
}

/** A stored extraction is usable when, without its own note list, it keeps to the schema. */
export function isStoredExtractionValid(value: unknown): boolean {
  if (!isObject(value)) return false;
  const { detailGateDropped, ...rest } = value;
  if (detailGateDropped !== undefined && !(Array.isArray(detailGateDropped) && detailGateDropped.every((t) => typeof t === 'string'))) return false;
  return validateAgainst(EXTRACTION_SCHEMA, rest) === null;
}
