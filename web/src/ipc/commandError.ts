// The uniform error shape that callers ask for when they report a failure.

export const COMMAND_ERROR_CODES = [
  'Locked',
  'ConstraintViolation',
  'NotFound',
  'Corruption',
  'SerializationError',
  'LockPoisoned',
  'Unavailable',
  'Other',
] as const;

export type CommandErrorCode = (typeof COMMAND_ERROR_CODES)[number];

export interface CommandError {
  code: CommandErrorCode;
  message: string;
}

function isCommandErrorCode(value: unknown): value is CommandErrorCode {
  return typeof value === 'string' && (COMMAND_ERROR_CODES as readonly string[]).includes(value);
}

export function isCommandError(value: unknown): value is CommandError {
  if (typeof value !== 'object' || value === null) return false;
  if (!('code' in value) || !('message' in value)) return false;
  return isCommandErrorCode(value.code) && typeof value.message === 'string';
}

/**
 * Any failure value in the {code, message} shape. Native rejections arrive
 * unchanged (a CommandError, a refusal record or a plain text); only callers
 * that need the uniform shape normalise them here.
 */
export function toCommandError(value: unknown): CommandError {
  if (isCommandError(value)) return value;
  if (typeof value === 'string') return { code: 'Other', message: value };
  return { code: 'Other', message: describeFailure(value) };
}

function describeFailure(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === 'object' && value !== null) {
    try {
      return JSON.stringify(value);
    } catch {
      // A cyclic object has no JSON text; its plain text form still says what it was.
      return String(value);
    }
  }
  return String(value);
}
