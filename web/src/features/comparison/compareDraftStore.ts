// The cross-session write-up draft kept on the student's record: read when
// the panel opens, saved a moment after the last change, and flushed when the
// panel closes. A panel given nowhere to keep its draft says "Save failed"
// for every save; it never claims a save that did not happen.
import { useEffect, useMemo, useSyncExternalStore } from 'react';

export type CompareMode = 'conventional' | 'descriptive';
export type SaveState = 'Saved' | 'Saving…' | 'Save failed';

export interface CompareDraft {
  mode: CompareMode;
  text: string;
  sessionIds: string[];
  sessionInputDigest: string;
  draftedAt: string;
}
export interface CompareWriteUp extends CompareDraft {
  updatedAt: string;
}

/** Where the draft is kept: the student's record. */
export interface CompareDraftHost {
  read(studentId: string): Promise<unknown>;
  write(studentId: string, value: CompareWriteUp): Promise<void>;
}

export interface CompareDraftState {
  hydrated: boolean;
  record: CompareWriteUp | null;
  saveState: SaveState;
  /** A passing notice about saving, shown for a moment. */
  notice: string | null;
}

export interface CompareDraftStoreView extends CompareDraftState {
  scheduleSave(draft: CompareDraft): void;
  /** Saves what is pending now; answers whether everything is saved. */
  flush(): Promise<boolean>;
}

export const SAVE_DELAY_MS = 400;
export const SAVE_FAILED_NOTICE = 'Draft failed to save';
export const SAVE_FAILED_NOTICE_MS = 2500;
const NO_HOST = 'This panel was given nowhere to keep its draft.';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** A stored write-up as the panel reads it; a stored "intervention" (or any other kind) is the AI draft. */
export function readCompareWriteUp(value: unknown): CompareWriteUp | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  return {
    mode: v.mode === 'conventional' ? 'conventional' : 'descriptive',
    text: text(v.text),
    sessionIds: Array.isArray(v.sessionIds) ? v.sessionIds.filter((id): id is string => typeof id === 'string') : [],
    sessionInputDigest: text(v.sessionInputDigest),
    draftedAt: text(v.draftedAt),
    updatedAt: text(v.updatedAt),
  };
}

const keyOf = (d: CompareDraft): string => JSON.stringify([d.mode, d.text, d.sessionIds, d.sessionInputDigest, d.draftedAt]);

export interface CompareDraftStoreOptions {
  delayMs?: number;
  now?: () => Date;
  logger?: Pick<Console, 'error'>;
}

export class CompareDraftStore {
  private state: CompareDraftState = { hydrated: false, record: null, saveState: 'Saved', notice: null };
  private readonly listeners = new Set<() => void>();
  private lastSaved: string | null = null;
  private pending: CompareDraft | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<boolean> = Promise.resolve(true);
  private saveSeq = 0;
  private readonly delayMs: number;
  private readonly now: () => Date;
  private readonly logger: Pick<Console, 'error'>;

  constructor(
    private readonly host: CompareDraftHost | null,
    private readonly studentId: string,
    options: CompareDraftStoreOptions = {},
  ) {
    this.delayMs = options.delayMs ?? SAVE_DELAY_MS;
    this.now = options.now ?? (() => new Date());
    this.logger = options.logger ?? console;
    if (!host) this.set({ hydrated: true });
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): CompareDraftState => this.state;

  async hydrate(): Promise<void> {
    if (!this.host) return;
    let record: CompareWriteUp | null = null;
    try {
      record = readCompareWriteUp(await this.host.read(this.studentId));
    } catch (error) {
      this.logger.error('useCompareDraft: hydration read failed:', error);
    }
    this.lastSaved = record ? keyOf(record) : null;
    this.set({ hydrated: true, record });
  }

  scheduleSave(draft: CompareDraft): void {
    this.clearTimer();
    if (keyOf(draft) === this.lastSaved) {
      this.pending = null;
      return;
    }
    this.pending = draft;
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.pending) void this.save(this.pending);
    }, this.delayMs);
  }

  flush(): Promise<boolean> {
    this.clearTimer();
    if (this.pending && keyOf(this.pending) !== this.lastSaved) return this.save(this.pending);
    return this.chain;
  }

  /** The panel goes away: a pending change is saved all the same. */
  dispose(): void {
    if (this.pending) void this.flush();
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
  }

  private save(draft: CompareDraft): Promise<boolean> {
    const seq = ++this.saveSeq;
    const key = keyOf(draft);
    this.set({ saveState: 'Saving…' });
    const written = this.chain.then(async () => {
      if (!this.host) throw new Error(NO_HOST);
      await this.host.write(this.studentId, { ...draft, updatedAt: this.now().toISOString() });
    });
    const outcome = written.then(
      () => {
        this.lastSaved = key;
        if (this.pending && keyOf(this.pending) === key) this.pending = null;
        if (seq === this.saveSeq) this.set({ saveState: 'Saved' });
        return true;
      },
      (error: unknown) => {
        this.logger.error('useCompareDraft: save failed:', error);
        this.set({ saveState: 'Save failed' });
        this.showNotice(SAVE_FAILED_NOTICE);
        return false;
      },
    );
    this.chain = outcome;
    return outcome;
  }

  private showNotice(notice: string): void {
    if (this.noticeTimer) clearTimeout(this.noticeTimer);
    this.set({ notice });
    this.noticeTimer = setTimeout(() => this.set({ notice: null }), SAVE_FAILED_NOTICE_MS);
  }

  private clearTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private set(patch: Partial<CompareDraftState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}

export function useStoreView(store: CompareDraftStore): CompareDraftStoreView {
  const state = useSyncExternalStore(store.subscribe, store.snapshot);
  return useMemo(() => ({ ...state, scheduleSave: (d: CompareDraft) => store.scheduleSave(d), flush: () => store.flush() }), [state, store]);
}

/** The student's record as the keeper of the draft. */
export const studentRecordHost: CompareDraftHost = {
  async read(studentId) {
    const { storage } = await import('../../data/storage');
    return (await storage.students.get(studentId))?.compareWriteUp ?? null;
  },
  async write(studentId, value) {
    const { storage } = await import('../../data/storage');
    await storage.students.update(studentId, { compareWriteUp: value });
  },
};

/**
 * The draft store of the panel for a student: re-read whenever the panel is
 * opened, forgotten when it is closed (a pending change is saved first).
 */
export function useCompareDraft(studentId: string, open: boolean, host: CompareDraftHost | null = studentRecordHost): CompareDraftStoreView {
  const store = useMemo(() => new CompareDraftStore(open ? host : null, studentId), [host, studentId, open]);
  useEffect(() => {
    if (open) void store.hydrate();
    return () => store.dispose();
  }, [store, open]);
  return useStoreView(store);
}
