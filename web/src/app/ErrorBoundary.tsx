import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reportError } from '../shared/telemetry/crashReporting';

interface State {
  error: Error | null;
  componentStack: string;
}

/** The innermost component named in a component stack, or "unknown". */
export function innermostComponent(componentStack: string): string {
  for (const line of componentStack.split('\n')) {
    const match = /^\s*at\s+(\S+)/.exec(line);
    if (match) return match[1];
  }
  return 'unknown';
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, componentStack: '' };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    const componentStack = info.componentStack ?? '';
    this.setState({ componentStack });
    console.error('ErrorBoundary caught:', error);
    try {
      reportError(error, { error_component: innermostComponent(componentStack) });
    } catch (failure) {
      console.warn('ErrorBoundary: failed to forward error:', failure);
    }
  }

  render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="cv-error-panel" role="alert">
        <h1>Something went wrong</h1>
        <p>{error.message || 'An unexpected error occurred.'}</p>
        <details>
          <summary>Error details</summary>
          <pre>{`${error.stack ?? ''}\n\nComponent Stack:${componentStack}`}</pre>
        </details>
        <button type="button" onClick={() => this.setState({ error: null, componentStack: '' })}>
          Try again
        </button>
      </div>
    );
  }
}
