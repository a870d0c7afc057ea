// The call forms every feature uses to reach the native side. The bridge adds
// nothing to a call: no timeout, no retry, no queue and no demo flag.
import type { z } from 'zod';
import { loadInMemoryBackend } from './fallback';
import { replySchemaDrift } from './schemaDrift';
import { inDesktopShell, resolveShellInvoke } from './shell';
import { toWireArguments, type CommandArgs } from './wireArguments';

/**
 * A command whose reply is checked against `schema` when one is given.
 * Outside the shell it resolves to null without calling anything.
 */
export async function invokeValidated<S extends z.ZodType>(
  command: string,
  args: CommandArgs | undefined,
  schema: S,
): Promise<z.output<S> | null>;
export async function invokeValidated(command: string, args?: CommandArgs): Promise<unknown>;
export async function invokeValidated(
  command: string,
  args?: CommandArgs,
  schema?: z.ZodType,
): Promise<unknown> {
  const invoke = await resolveShellInvoke();
  if (!invoke) return null;
  const reply = await invoke(command, toWireArguments(args));
  if (!schema) return reply;
  const result = schema.safeParse(reply);
  if (result.success) return result.data;
  throw replySchemaDrift(command, result.error);
}

/**
 * A record or settings command: the native side answers inside the shell, the
 * in-memory backend in a plain browser. No reply schema is applied. Request
 * headers, when given, go with the call to the native side.
 */
export async function invokeOrFallback<T = unknown>(command: string, args?: CommandArgs, headers?: Record<string, string>): Promise<T> {
  const invoke = await resolveShellInvoke();
  const wireArgs = toWireArguments(args);
  if (!invoke) {
    const backend = await loadInMemoryBackend();
    return (await backend.handleInMemoryCommand(command, wireArgs)) as T;
  }
  return (await (headers ? invoke(command, wireArgs, { headers }) : invoke(command, wireArgs))) as T;
}

export const NATIVE_FILE_SAVING_UNAVAILABLE = 'Native file saving is unavailable.';

/** A command whose payload is raw bytes with the caller's request headers. */
export async function invokeWithBody(
  command: string,
  body: Uint8Array | ArrayBuffer,
  headers: Record<string, string>,
): Promise<void> {
  const invoke = await resolveShellInvoke();
  if (!invoke) throw new Error(NATIVE_FILE_SAVING_UNAVAILABLE);
  await invoke(command, body, { headers });
}

/** Writes exported bytes to an absolute path chosen by the user. */
export function saveExportFile(destinationPath: string, bytes: Uint8Array | ArrayBuffer): Promise<void> {
  return invokeWithBody('save_export_file', bytes, exportPathHeaders(destinationPath));
}

/** The header naming where a command that takes bytes writes them. */
export function exportPathHeaders(destinationPath: string): Record<string, string> {
  return { 'x-export-path': utf8Base64(destinationPath) };
}

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/**
 * The schema version of the live database: no `isDemo` travels, so the native
 * side answers for the live one. Null when the shell was detected but its
 * interface could not be used.
 */
export async function getDbSchemaVersion(): Promise<number | null> {
  const { schemaVersion: schema } = await import('./replySchemas');
  if (inDesktopShell()) return invokeValidated('get_db_schema_version', {}, schema);
  const reply = await invokeOrFallback('get_db_schema_version', {});
  return schema.parse(reply);
}
