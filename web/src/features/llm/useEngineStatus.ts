// Whether the inference engine runs, as the AI settings show it: asked once,
// then followed through the engine's state changes; start, stop and restart
// from the screen.
import { useCallback, useEffect, useRef, useState } from 'react';
import { inDesktopShell, toCommandError, useShellEvent } from '../../ipc';
import { engineStateText } from './engineMessages';
import { readSidecarStateChange, restartSidecar, sidecarStatus, startSidecar, stopSidecar, type SidecarState } from './engineCommands';

export type EnginePhase = 'checking' | SidecarState;

export interface EngineStatus {
  phase: EnginePhase;
  message: string;
  canRestart: boolean;
}

export type EngineCardState = 'off' | 'starting' | 'ready' | 'problem';

export function engineCardState(enabled: boolean, phase: EnginePhase): EngineCardState {
  if (!enabled) return 'off';
  if (phase === 'running') return 'ready';
  if (phase === 'starting' || phase === 'checking') return 'starting';
  return 'problem';
}

const errorText = (error: unknown) => toCommandError(error).message;

export function useEngineStatus() {
  const desktop = inDesktopShell();
  const [status, setStatus] = useState<EngineStatus>({ phase: desktop ? 'checking' : 'stopped', message: '', canRestart: false });
  // A status answer is dropped when an action was issued after it was asked for.
  const actions = useRef(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => void (live.current = false);
  }, []);
  const update = useCallback((change: Partial<EngineStatus>) => {
    if (live.current) setStatus((current) => ({ ...current, ...change }));
  }, []);

  const refresh = useCallback(async () => {
    if (!desktop) return;
    const asked = actions.current;
    let phase: EnginePhase;
    try {
      phase = (await sidecarStatus())?.running ? 'running' : 'stopped';
    } catch {
      phase = 'stopped';
    }
    if (asked === actions.current) update({ phase });
  }, [desktop, update]);

  useEffect(() => void refresh(), [refresh]);

  // A restart first stops the engine: while a start or restart asked for here
  // runs, that stop is part of it and is shown as the start it leads to.
  const launching = useRef(0);
  useShellEvent('sidecar-state-change', (event) => {
    const change = readSidecarStateChange(event.payload);
    if (!change) return;
    if (launching.current > 0 && change.state === 'stopped') return update({ phase: 'starting', canRestart: change.can_restart });
    update({ phase: change.state, message: engineStateText(change.message), canRestart: change.can_restart });
  });

  const stopping = useRef<Promise<unknown>>(Promise.resolve());
  const launch = useCallback(
    async (command: typeof startSidecar) => {
      if (!desktop) return;
      actions.current++;
      launching.current++;
      update({ phase: 'starting', message: '' });
      try {
        // A stop ends by killing whatever engine runs then: a start made
        // before it has finished would be the one killed.
        await stopping.current;
        const running = (await command())?.running === true;
        update({ phase: running ? 'running' : 'stopped' });
      } catch (error) {
        update({ phase: 'crashed', message: engineStateText(errorText(error)), canRestart: true });
      } finally {
        launching.current--;
      }
    },
    [desktop, update],
  );
  const start = useCallback(() => launch(startSidecar), [launch]);
  const restart = useCallback(() => launch(restartSidecar), [launch]);

  /** Stops the engine; a failure's text is kept as the message and returned. */
  const stop = useCallback(async (): Promise<string | null> => {
    if (!desktop) return null;
    const mine = ++actions.current;
    try {
      const stopped = stopSidecar();
      stopping.current = stopped.catch(() => {});
      await stopped;
      // A start asked for meanwhile tells the phase from now on.
      if (mine === actions.current) update({ phase: 'stopped', message: '' });
      return null;
    } catch (error) {
      const text = errorText(error);
      update({ message: text });
      await refresh();
      return text;
    }
  }, [desktop, update, refresh]);

  return { ...status, start, stop, restart, refresh };
}
