import { reportError } from '../shared/telemetry/crashReporting';

const asError = (value: unknown) => (value instanceof Error ? value : new Error(String(value)));

/** Errors that escape every handler are logged and handed to crash reporting. */
export function installErrorListeners(): void {
  window.addEventListener('unhandledrejection', (event) => {
    console.error('Unhandled rejection:', event.reason);
    reportError(asError(event.reason), { error_component: 'unhandledrejection' });
  });
  window.addEventListener('error', (event) => {
    console.error('Uncaught error:', event.error ?? event.message);
    reportError(asError(event.error ?? event.message), { error_component: 'window.onerror' });
  });
}
