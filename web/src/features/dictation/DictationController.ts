// One dictation at a time, from the key press to the inserted text: the
// push-to-talk machine decides when recording starts and stops; the
// controller records, transcribes, cleans up, inserts and says what happened.
// Every step that resumes after a wait first checks that its dictation is
// still the active one, so a late result never lands in a newer dictation.
import { caretRect, fallbackRect, type CaretRect } from './caretRect';
import type { CleanupResult } from './cleanUpDictation';
import type { DictationKeySpec, KeyEventLike } from './dictationKeys';
import { FADING_MESSAGES, type DictationMessageKind } from './dictationMessages';
import { capturePin, type DictationPin, type DictationTarget } from './dictationTarget';
import { insertionContext, type InsertOutcome } from './insertDictatedText';
import { IDLE, pushToTalkBlur, pushToTalkStep, type PushToTalkState } from './pushToTalk';
import type { DictationReply } from './dictationCommands';
import type { DictationRecording, RecorderStart } from './DictationRecorder';

export type { DictationRecording, DictationReply, RecorderStart };

export const PRELOAD_AFTER_MS = 300;
export const RECORDING_CAP_MS = 300_000;
export const MESSAGE_FADE_MS = 5_000;

export interface Recorder {
  start(): Promise<RecorderStart>;
  stop(): Promise<DictationRecording | null>;
  cancel(): void;
}

export type DictationPhase =
  | { kind: 'idle' }
  | { kind: 'requesting' }
  | { kind: 'listening'; rect: CaretRect }
  | { kind: 'working'; rect: CaretRect }
  | { kind: 'message'; rect: CaretRect; message: DictationMessageKind; copyText?: string };

export interface Timers {
  set(run: () => void, ms: number): () => void;
}

export interface DictationDeps {
  keySpec(): DictationKeySpec;
  /** true, false, or null while not yet known. */
  voiceModelReady(): boolean | null;
  findTarget(): DictationTarget | null;
  composing(): boolean;
  createRecorder(): Recorder;
  preload(): void;
  transcribe(recording: DictationRecording): Promise<DictationReply>;
  clean(raw: string, context: string | null, signal: AbortSignal): Promise<CleanupResult>;
  insert(pin: DictationPin, raw: string, cleaned: string | null, stillCurrent: () => boolean): Promise<InsertOutcome>;
  caretRect?(pin: DictationPin): CaretRect | null;
  timers: Timers;
  onPhase(phase: DictationPhase): void;
}

interface ActiveDictation {
  generation: number;
  pin: DictationPin;
  recorder: Recorder | null;
  blocked: DictationMessageKind | null;
  stopping: boolean;
  capped: boolean;
  lastRect: CaretRect | null;
  clearCap: () => void;
  clearPreload: () => void;
  preloaded: boolean;
  cleanup: AbortController;
}

export class DictationController {
  private machine: PushToTalkState = IDLE;
  private active: ActiveDictation | null = null;
  private generation = 0;
  private phase: DictationPhase = { kind: 'idle' };
  private clearFade: () => void = () => {};

  constructor(private readonly deps: DictationDeps) {}

  currentPhase(): DictationPhase {
    return this.phase;
  }

  /**
   * Whether the event is consumed (its default prevented, its propagation
   * stopped). A press is timed by its events' own time stamps, not by when
   * they are handled: a quick tap whose release waits behind a busy page (the
   * microphone opening) is still a tap, not a hold that ends at once.
   */
  handleKey(event: KeyEventLike & { isComposing?: boolean; timeStamp: number }): boolean {
    const down = event.type === 'keydown';
    if (down && !event.repeat && this.phase.kind === 'message' && FADING_MESSAGES.has(this.phase.message)) this.dismissMessage();
    if (down && event.code === 'Escape' && this.active) {
      this.discard();
      return true;
    }
    let target: DictationTarget | null = null;
    let canStart = false;
    if (!this.active && down && this.machine.phase === 'idle') {
      target = this.deps.findTarget();
      canStart = target !== null && !this.deps.composing();
    }
    const step = pushToTalkStep(this.machine, event, this.deps.keySpec(), event.timeStamp, canStart);
    this.machine = step.state;
    switch (step.effect) {
      case 'start':
        if (target) this.begin(target);
        break;
      case 'tapped':
        this.onTapped();
        break;
      case 'stop':
        void this.finish();
        break;
      case 'cancel':
        this.discard();
        this.machine = step.state;
        break;
      case 'none':
        break;
    }
    return step.consume;
  }

  handleBlur(): void {
    const step = pushToTalkBlur(this.machine);
    this.machine = step.state;
    if (step.effect === 'stop') void this.finish();
  }

  dismissMessage(): void {
    if (this.phase.kind === 'message') this.show({ kind: 'idle' });
  }

  /** Measures the caret again (after a scroll or a resize). */
  refreshRect(): void {
    const dictation = this.active;
    if (!dictation || (this.phase.kind !== 'listening' && this.phase.kind !== 'working')) return;
    this.show({ kind: this.phase.kind, rect: this.rectOf(dictation) });
  }

  dispose(): void {
    this.discard();
    this.clearFade();
  }

  private rectOf(dictation: ActiveDictation): CaretRect {
    const measured = (this.deps.caretRect ?? caretRect)(dictation.pin);
    if (measured) dictation.lastRect = measured;
    return dictation.lastRect ?? fallbackRect();
  }

  private isActive(dictation: ActiveDictation): boolean {
    return this.active === dictation && dictation.generation === this.generation;
  }

  private begin(target: DictationTarget): void {
    this.generation += 1;
    const dictation: ActiveDictation = {
      generation: this.generation,
      pin: capturePin(target),
      recorder: null,
      blocked: null,
      stopping: false,
      capped: false,
      lastRect: null,
      clearCap: () => {},
      clearPreload: () => {},
      preloaded: false,
      cleanup: new AbortController(),
    };
    this.active = dictation;
    if (this.deps.voiceModelReady() === false) {
      dictation.blocked = 'model_missing';
      return;
    }
    this.show({ kind: 'requesting' });
    dictation.clearPreload = this.deps.timers.set(() => this.preloadOnce(dictation), PRELOAD_AFTER_MS);
    const recorder = this.deps.createRecorder();
    dictation.recorder = recorder;
    recorder.start().then(
      (outcome) => this.started(dictation, outcome),
      (error: unknown) => this.started(dictation, { kind: 'failed', message: String(error) }),
    );
  }

  private started(dictation: ActiveDictation, outcome: RecorderStart): void {
    if (!this.isActive(dictation) || dictation.stopping) return;
    switch (outcome.kind) {
      case 'recording':
        dictation.clearCap = this.deps.timers.set(() => {
          if (!this.isActive(dictation)) return;
          dictation.capped = true;
          this.machine = IDLE;
          void this.finish();
        }, RECORDING_CAP_MS);
        this.show({ kind: 'listening', rect: this.rectOf(dictation) });
        break;
      case 'blocked':
        this.end(dictation, 'mic_blocked');
        break;
      case 'failed':
        this.end(dictation, 'mic_failed');
        break;
      case 'stale':
        break;
    }
  }

  private preloadOnce(dictation: ActiveDictation): void {
    if (dictation.preloaded || !this.isActive(dictation)) return;
    dictation.preloaded = true;
    try {
      this.deps.preload();
    } catch {
      // A failed preload only means the transcription starts the engine itself.
    }
  }

  private onTapped(): void {
    const dictation = this.active;
    if (!dictation) return;
    if (dictation.blocked) {
      this.machine = IDLE;
      this.end(dictation, dictation.blocked);
      return;
    }
    this.preloadOnce(dictation);
  }

  private async finish(): Promise<void> {
    const dictation = this.active;
    if (!dictation) return;
    if (dictation.blocked) {
      this.end(dictation, dictation.blocked);
      return;
    }
    if (dictation.stopping) return;
    dictation.stopping = true;
    dictation.clearCap();
    this.show({ kind: 'working', rect: this.rectOf(dictation) });
    const recording = dictation.recorder ? await dictation.recorder.stop().catch(() => null) : null;
    if (!this.isActive(dictation)) return;
    if (!recording) {
      this.end(dictation, 'no_speech');
      return;
    }
    let reply: DictationReply;
    try {
      reply = await this.deps.transcribe({
        wav: recording.wav,
        durationMs: Math.round(recording.durationMs),
        startDelayMs: Math.round(recording.startDelayMs),
        micOpenMs: Math.round(recording.micOpenMs),
      });
    } catch {
      if (this.isActive(dictation)) this.end(dictation, 'transcription_failed');
      return;
    }
    if (!this.isActive(dictation)) return;
    if (reply.kind === 'no_speech') {
      this.end(dictation, 'no_speech');
      return;
    }
    const raw = reply.text;
    try {
      const cleaned = await this.deps.clean(raw, insertionContext(dictation.pin), dictation.cleanup.signal);
      if (!this.isActive(dictation)) return;
      const outcome = await this.deps.insert(dictation.pin, raw, cleaned.cleaned ? cleaned.text : null, () => this.isActive(dictation));
      if (!this.isActive(dictation)) return;
      if (outcome === 'could_not_place') this.end(dictation, 'could_not_place', cleaned.cleaned ? cleaned.text : raw);
      else if (outcome === 'inserted_raw_only' || cleaned.notify) this.end(dictation, 'inserted_without_cleanup');
      else if (dictation.capped) this.end(dictation, 'cap_reached');
      else this.end(dictation, null);
    } catch {
      if (this.isActive(dictation)) this.end(dictation, 'could_not_place', raw);
    }
  }

  /** Drops the active dictation: nothing is inserted and nothing is said. */
  private discard(): void {
    this.machine = IDLE;
    const dictation = this.active;
    if (!dictation) return;
    dictation.clearCap();
    dictation.recorder?.cancel();
    dictation.cleanup.abort();
    this.generation += 1;
    this.end(dictation, null, undefined, dictation.blocked !== null);
  }

  private end(dictation: ActiveDictation, message: DictationMessageKind | null, copyText?: string, keepShown = false): void {
    dictation.clearPreload();
    if (dictation.pin.kind === 'editor') dictation.pin.release();
    if (this.active === dictation) this.active = null;
    this.machine = IDLE;
    if (keepShown) return;
    if (message === null) this.show({ kind: 'idle' });
    else this.show({ kind: 'message', rect: this.rectOf(dictation), message, ...(copyText !== undefined ? { copyText } : {}) });
  }

  private show(phase: DictationPhase): void {
    this.clearFade();
    this.clearFade = () => {};
    this.phase = phase;
    if (phase.kind === 'message' && FADING_MESSAGES.has(phase.message)) {
      this.clearFade = this.deps.timers.set(() => {
        if (this.phase === phase) this.show({ kind: 'idle' });
      }, MESSAGE_FADE_MS);
    }
    this.deps.onPhase(phase);
  }
}
