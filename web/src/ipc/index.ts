export { inDesktopShell, resolveShellInvoke, type CorvaneShell, type ShellEvent, type ShellInvoke } from './shell';
export {
  invokeValidated,
  invokeOrFallback,
  invokeWithBody,
  saveExportFile,
  exportPathHeaders,
  getDbSchemaVersion,
  NATIVE_FILE_SAVING_UNAVAILABLE,
} from './invoke';
export { toCommandError, isCommandError, COMMAND_ERROR_CODES, type CommandError, type CommandErrorCode } from './commandError';
export { IpcSchemaValidationError, parseEventPayload, setSchemaDriftReporter } from './schemaDrift';
export { setInMemoryBackendLoader } from './fallback';
export { useShellEvent } from './useShellEvent';
export { chooseFolder } from './nativeDialogs';
export type { CommandArgs } from './wireArguments';
