// The one model download this window shows, shared by every screen: started
// by the screen that asks for a download, followed through the native
// progress events and a poll, ended with its outcome.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { parseEventPayload, useShellEvent } from '../../ipc';
import { downloadProgressSchema, downloadStatusSchema, queryActiveDownload } from '../../shared/modelCommands';
import { initialPercent } from './modelRows';

export const PROGRESS_POLL_MS = 500;

export interface ActiveDownload {
  model: string;
  label: string;
  progress: number;
  speed: string;
  isResuming: boolean;
  isVerifying: boolean;
}

export type DownloadOutcome = 'complete' | 'failed' | 'cancelled';

export interface EndedDownload {
  id: number;
  label: string;
  outcome: DownloadOutcome;
}

export interface StartOptions {
  displayName?: string;
  resuming?: boolean;
  bytesCompleted?: number;
  totalBytes?: number;
}

export interface DownloadState {
  activeDownload: ActiveDownload | null;
  lastEnded: EndedDownload | null;
  startDownload: (model: string, options?: StartOptions) => number;
  endDownload: (id?: number, outcome?: DownloadOutcome) => void;
}

const progressEventSchema = downloadProgressSchema.partial({ percent: true, speed_mbps: true });

const DownloadContext = createContext<DownloadState | null>(null);

const withProgress = (download: ActiveDownload, progress: { percent?: number; speed_mbps?: number }) => ({
  ...download,
  progress: Math.round(progress.percent ?? 0),
  speed: progress.speed_mbps === undefined ? download.speed : `${progress.speed_mbps.toFixed(1)} MB/s`,
});

export function DownloadProvider({ children }: { children: ReactNode }) {
  const [activeDownload, setActive] = useState<ActiveDownload | null>(null);
  const [lastEnded, setLastEnded] = useState<EndedDownload | null>(null);
  const shown = useRef<{ id: number; label: string } | null>(null);
  const nextId = useRef(1);

  const startDownload = useCallback((model: string, options: StartOptions = {}) => {
    const id = nextId.current++;
    const label = options.displayName ?? 'AI model';
    shown.current = { id, label };
    const resuming = options.resuming === true;
    setActive({
      model,
      label,
      progress: initialPercent(resuming, options.bytesCompleted ?? 0, options.totalBytes ?? 0),
      speed: '',
      isResuming: resuming,
      isVerifying: false,
    });
    return id;
  }, []);

  const endDownload = useCallback((id?: number, outcome?: DownloadOutcome) => {
    const current = shown.current;
    if (!current || (id !== undefined && id !== current.id)) return;
    shown.current = null;
    setActive(null);
    if (outcome) setLastEnded({ id: current.id, label: current.label, outcome });
  }, []);

  useShellEvent('download-progress', (event) => {
    const progress = parseEventPayload('download-progress', progressEventSchema, event.payload);
    if (!progress) {
      console.error('[DownloadContext] Error processing download-progress event:', event.payload);
      return;
    }
    setActive((download) => (download && download.model === progress.name ? withProgress(download, progress) : download));
  });
  useShellEvent('download-status', (event) => {
    const status = parseEventPayload('download-status', downloadStatusSchema, event.payload);
    if (!status) {
      console.error('[DownloadContext] Error processing download-status event:', event.payload);
      return;
    }
    setActive((download) => {
      if (!download || download.model !== status.name) return download;
      // The native side decides whether the part file on disk is resumed: a
      // fresh start (say, the part file is gone) is not shown as resuming.
      if (status.status === 'starting') return { ...download, isResuming: false, progress: 0 };
      if (status.status === 'resuming') return { ...download, isResuming: true };
      if (status.status === 'verifying') return { ...download, isVerifying: true };
      return download;
    });
  });

  const activeModel = activeDownload?.model ?? null;
  useEffect(() => {
    if (!activeModel) return;
    const timer = setInterval(() => {
      queryActiveDownload().then(
        (progress) => {
          if (!progress) return;
          setActive((download) => {
            if (!download || download.model !== progress.name) return download;
            const next = withProgress(download, progress);
            return progress.verifying ? { ...next, isVerifying: true } : next;
          });
        },
        () => {},
      );
    }, PROGRESS_POLL_MS);
    return () => clearInterval(timer);
  }, [activeModel]);

  const value = useMemo(
    () => ({ activeDownload, lastEnded, startDownload, endDownload }),
    [activeDownload, lastEnded, startDownload, endDownload],
  );
  return <DownloadContext.Provider value={value}>{children}</DownloadContext.Provider>;
}

export function useDownload(): DownloadState {
  const state = useContext(DownloadContext);
  if (!state) throw new Error('useDownload needs a DownloadProvider');
  return state;
}
