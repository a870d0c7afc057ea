// Arguments travel as JSON: a member whose value is undefined does not exist
// on the native side, which then reads it as absent (for `isDemo`: the live
// database). Dropping such members here keeps every path - the shell and the
// in-memory backend alike - seeing the same object.

export type CommandArgs = Record<string, unknown>;

export function toWireArguments(args: CommandArgs | undefined): CommandArgs {
  if (args == null) return {};
  return stripUndefined(args) as CommandArgs;
}

function stripUndefined(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(stripUndefined);
  if (!isPlainObject(value)) return value;
  const out: Record<string, unknown> = {};
  for (const [key, member] of Object.entries(value)) {
    if (member === undefined) continue;
    out[key] = stripUndefined(member);
  }
  return out;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}
