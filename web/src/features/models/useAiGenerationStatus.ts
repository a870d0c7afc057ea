// The status of the fine-tuned AI path: read once, then followed through its
// event, and asked again every second while it is downloading.
import { useCallback, useEffect, useRef, useState } from 'react';
import { inDesktopShell, parseEventPayload, useShellEvent } from '../../ipc';
import { type AiGenerationStatus, aiGenerationStatusSchema, getAiGenerationStatus } from '../../shared/modelCommands';

export const AI_STATUS_POLL_MS = 1000;

export function useAiGenerationStatus(enabled: boolean) {
  const [status, setStatus] = useState<AiGenerationStatus | null>(null);
  const [checked, setChecked] = useState(!inDesktopShell());
  // A reply older than the newest event or request is dropped.
  const generation = useRef(0);

  const refresh = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const next = await getAiGenerationStatus();
      if (mine === generation.current && next) setStatus(next);
    } catch {
      // The previous status stays; the next refresh tries again.
    } finally {
      if (mine === generation.current) setChecked(true);
    }
  }, []);

  useEffect(() => {
    if (enabled && inDesktopShell()) void refresh();
  }, [enabled, refresh]);

  useShellEvent('ai-generation-status', (event) => {
    if (!enabled) return;
    const next = parseEventPayload('ai-generation-status', aiGenerationStatusSchema, event.payload);
    if (!next) return;
    generation.current++;
    setStatus(next);
    setChecked(true);
  });

  const downloading = status?.state === 'downloading';
  useEffect(() => {
    if (!enabled || !downloading) return;
    const timer = setInterval(() => void refresh(), AI_STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [enabled, downloading, refresh]);

  return { status, checked, refresh };
}
