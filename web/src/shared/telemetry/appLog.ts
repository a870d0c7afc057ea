// The front end's logger. Line breaks inside a message are escaped, so no
// message can start a line of its own that reads like another entry.
import { reportError } from './crashReporting';

export function escapeLineBreaks(value: unknown): unknown {
  return typeof value === 'string' ? value.replace(/\r/g, '\\r').replace(/\n/g, '\\n') : value;
}

const line = (args: unknown[]) => args.map(escapeLineBreaks);

export const appLog = {
  error(...args: unknown[]): void {
    console.error(...line(args));
    const error = args.find((arg): arg is Error => arg instanceof Error) ?? new Error(args.map(String).join(' '));
    reportError(error, { severity: 'error' });
  },
  warn(...args: unknown[]): void {
    console.warn(...line(args));
  },
  info(...args: unknown[]): void {
    console.info(...line(args));
  },
  debug(..._args: unknown[]): void {},
  swallow(..._args: unknown[]): void {},
};
