// One field list per record: the zod schema of its JSON form, the import
// reader with the native side's refusal texts, and the value rules of its
// update commands all come from it, so the in-memory backend, the
// repositories and the tests can never disagree about a record's shape.
import { z } from 'zod';

export type FieldKind = 'text' | 'integer' | 'json';

export interface Field {
  key: string;
  kind: FieldKind;
  required: boolean;
}

export const required = (key: string, kind: FieldKind = 'text'): Field => ({ key, kind, required: true });
export const optional = (key: string, kind: FieldKind = 'text'): Field => ({ key, kind, required: false });

type Row = Record<string, unknown>;

const MIN_I64 = -(2n ** 63n);
const MAX_I64 = 2n ** 63n - 1n;

/** A JSON number without fraction inside the signed 64-bit range. */
export function isInt64(value: unknown): value is number {
  if (typeof value !== 'number' || !Number.isInteger(value)) return false;
  const big = BigInt(value);
  return big >= MIN_I64 && big <= MAX_I64;
}

function quoteText(text: string): string {
  let out = '"';
  for (const ch of text) {
    const code = ch.codePointAt(0)!;
    if (ch === '"') out += '\\"';
    else if (ch === '\\') out += '\\\\';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\t') out += '\\t';
    else if (code === 0) out += '\\0';
    else if (code < 0x20 || code === 0x7f) out += `\\u{${code.toString(16)}}`;
    else out += ch;
  }
  return `${out}"`;
}

function floatText(value: number): string {
  if (Number.isNaN(value)) return 'NaN';
  if (!Number.isFinite(value)) return value > 0 ? 'inf' : '-inf';
  const text = String(value);
  return /[.eE]/.test(text) ? text : `${text}.0`;
}

/** How a failure text names the JSON value it found. */
export function describeFound(value: unknown): string {
  if (value === null || value === undefined) return 'null';
  if (typeof value === 'boolean') return `boolean \`${value}\``;
  if (typeof value === 'number') return Number.isInteger(value) && isInt64(value) ? `integer \`${value}\`` : `floating point \`${floatText(value)}\``;
  if (typeof value === 'string') return `string ${quoteText(value)}`;
  if (Array.isArray(value)) return 'sequence';
  return 'map';
}

const EXPECTED: Record<FieldKind, string> = { text: 'a string', integer: 'i64', json: 'any value' };

export const invalidType = (value: unknown, expected: string) => `invalid type: ${describeFound(value)}, expected ${expected}`;

/** The command layer's refusal of an argument it cannot read. */
export const invalidArgs = (key: string, command: string, reason: string) =>
  `invalid args \`${key}\` for command \`${command}\`: ${reason}`;

/** The update commands' refusal of a value an integer member cannot hold. */
export const integerMemberRefusal = (key: string, value: unknown) =>
  `\`${key}\` must be a whole number or null, not ${describeFound(value)}. Send it as an integer.`;

/** Why a member value does not fit its field, or null when it does. */
function memberProblem(field: Field, value: unknown): string | null {
  if (value === null) return field.required && field.kind !== 'json' ? invalidType(value, EXPECTED[field.kind]) : null;
  if (field.kind === 'text' && typeof value !== 'string') return invalidType(value, EXPECTED.text);
  if (field.kind === 'integer' && !isInt64(value)) return invalidType(value, EXPECTED.integer);
  return null;
}

/**
 * Reads a record the way the native import does: an object member by member
 * (unknown members skipped), or an array of every field in order; the first
 * problem is returned as the reader's text.
 */
export function readRecord(fields: readonly Field[], recordName: string, value: unknown): { ok: true; record: Row } | { ok: false; reason: string } {
  const record: Row = {};
  if (Array.isArray(value)) {
    const expected = `struct ${recordName} with ${fields.length} elements`;
    if (value.length < fields.length) return { ok: false, reason: `invalid length ${value.length}, expected ${expected}` };
    for (const [i, field] of fields.entries()) {
      const problem = memberProblem(field, value[i]);
      if (problem) return { ok: false, reason: problem };
      record[field.key] = value[i] ?? null;
    }
    if (value.length > fields.length) return { ok: false, reason: `invalid length ${value.length}, expected fewer elements in array` };
    return { ok: true, record };
  }
  if (typeof value !== 'object' || value === null) return { ok: false, reason: invalidType(value, `struct ${recordName}`) };
  const given = value as Row;
  for (const field of fields) {
    if (!Object.hasOwn(given, field.key)) continue;
    const problem = memberProblem(field, given[field.key]);
    if (problem) return { ok: false, reason: problem };
  }
  for (const field of fields) {
    const present = Object.hasOwn(given, field.key) && given[field.key] !== undefined;
    if (field.required && !present) return { ok: false, reason: `missing field \`${field.key}\`` };
    record[field.key] = present ? canonicalJson(given[field.key]) : null;
  }
  return { ok: true, record };
}

/** The zod schema of a record's JSON form: every key present, optional ones nullable. */
export function schemaOf(fields: readonly Field[]) {
  const shape: Record<string, z.ZodType> = {};
  for (const field of fields) {
    const base = field.kind === 'text' ? z.string() : field.kind === 'integer' ? z.number().int() : z.unknown();
    shape[field.key] = field.required || field.kind === 'json' ? base : base.nullable();
  }
  return z.object(shape);
}

const utf8 = new TextEncoder();

/** Ascending UTF-8 byte order, the order the native side keeps object members in. */
export function byteOrder(a: string, b: string): number {
  const x = utf8.encode(a);
  const y = utf8.encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

/**
 * A JSON value as the native side stores and returns it: the members of every
 * object in ascending byte order of their names, at every depth.
 */
export function canonicalJson<T>(value: T): T {
  if (Array.isArray(value)) return value.map(canonicalJson) as T;
  if (typeof value !== 'object' || value === null) return value;
  const out: Row = {};
  for (const key of Object.keys(value).sort(byteOrder)) {
    const member = (value as Row)[key];
    if (member !== undefined) out[key] = canonicalJson(member);
  }
  return out as T;
}
