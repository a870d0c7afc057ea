// Records an interview from the microphone through the web view's media
// stream: a level meter, an elapsed clock that survives pauses, and one
// recording of every captured chunk when stopped.
export type RecorderStatus = 'idle' | 'requesting' | 'recording' | 'paused' | 'error';

export const RECORDER_TEXTS = {
  unsupported: 'Audio recording is not supported in this build.',
  devMode: 'Live recording is unavailable in dev mode; use Import interview.',
  unavailable: "Microphone is unavailable. Make sure you're running the desktop app.",
  // This build runs on the Linux desktop, where the microphone is granted in the desktop's own privacy settings.
  denied: 'Microphone access was denied. Open your desktop’s Settings → Privacy → Microphone, allow Corvane, then try again.',
  couldNotStartMicrophone: 'Could not start the microphone.',
  couldNotStartRecording: 'Could not start recording.',
  stoppedUnexpectedly: 'The microphone stopped unexpectedly. Stop & import to save what was recorded — it may be incomplete.',
} as const;

export const RECORDING_MIME = 'audio/mp4';

export interface RecorderSnapshot {
  status: RecorderStatus;
  level: number;
  elapsedMs: number;
  error: string | null;
}

export class InterviewRecorder {
  private snapshot: RecorderSnapshot = { status: 'idle', level: 0, elapsedMs: 0, error: null };
  private readonly listeners = new Set<(s: RecorderSnapshot) => void>();
  private stream: MediaStream | null = null;
  private recorder: MediaRecorder | null = null;
  private chunks: Blob[] = [];
  private audioContext: AudioContext | null = null;
  private meterFrame = 0;
  private clock: ReturnType<typeof setInterval> | null = null;
  private runStartedAt = 0;
  private elapsedBefore = 0;
  private generation = 0;

  constructor(private readonly devServer = Boolean(import.meta.env.DEV)) {}

  get state(): RecorderSnapshot {
    return this.snapshot;
  }

  subscribe(listener: (s: RecorderSnapshot) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<RecorderSnapshot>) {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const l of this.listeners) l(this.snapshot);
  }

  private fail(message: string): { ok: false; message: string } {
    this.set({ status: 'error', error: message });
    return { ok: false, message };
  }

  async start(): Promise<{ ok: true } | { ok: false; message: string }> {
    if (this.snapshot.status !== 'idle' && this.snapshot.status !== 'error') return { ok: false, message: RECORDER_TEXTS.couldNotStartRecording };
    if (typeof MediaRecorder === 'undefined' || !MediaRecorder.isTypeSupported(RECORDING_MIME)) return this.fail(RECORDER_TEXTS.unsupported);
    const generation = ++this.generation;
    this.set({ status: 'requesting', error: null });
    if (!navigator.mediaDevices?.getUserMedia) return this.fail(this.devServer ? RECORDER_TEXTS.devMode : RECORDER_TEXTS.unavailable);
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (error) {
      const name = error instanceof Error ? error.name : '';
      if (name === 'NotAllowedError' || name === 'SecurityError') return this.fail(RECORDER_TEXTS.denied);
      return this.fail(error instanceof Error && error.message ? error.message : RECORDER_TEXTS.couldNotStartMicrophone);
    }
    // A discard made while the microphone was being asked for wins.
    if (generation !== this.generation) {
      stream.getTracks().forEach((t) => t.stop());
      return { ok: false, message: RECORDER_TEXTS.couldNotStartRecording };
    }
    // The web view's recorder takes no data from a capture track itself; what
    // the page's audio graph passes on from the microphone it does record.
    let graph: { context: AudioContext; source: MediaStreamAudioSourceNode } | null = null;
    try {
      const context = new AudioContext();
      graph = { context, source: context.createMediaStreamSource(stream) };
      const destination = context.createMediaStreamDestination();
      graph.source.connect(destination);
      this.recorder = new MediaRecorder(destination.stream, { mimeType: RECORDING_MIME });
    } catch (error) {
      stream.getTracks().forEach((t) => t.stop());
      void graph?.context.close().catch(() => undefined);
      return this.fail(error instanceof Error && error.message ? error.message : RECORDER_TEXTS.couldNotStartRecording);
    }
    this.stream = stream;
    this.audioContext = graph.context;
    this.chunks = [];
    this.recorder.ondataavailable = (event) => {
      if (event.data.size > 0) this.chunks.push(event.data);
    };
    const stoppedUnexpectedly = () => {
      this.stopMeterAndClock();
      this.set({ error: RECORDER_TEXTS.stoppedUnexpectedly });
    };
    this.recorder.onerror = stoppedUnexpectedly;
    // The microphone going away ends its track, not the recorder of the graph's output.
    stream.getAudioTracks().forEach((track) => track.addEventListener('ended', stoppedUnexpectedly));
    this.recorder.start(1000);
    void graph.context.resume().catch(() => undefined);
    this.startMeter(graph.context, graph.source);
    this.elapsedBefore = 0;
    this.startClock();
    this.set({ status: 'recording', elapsedMs: 0 });
    return { ok: true };
  }

  pause() {
    if (this.snapshot.status !== 'recording' || !this.recorder) return;
    // A recorder the microphone's loss stopped is inactive and cannot pause.
    if (this.recorder.state === 'recording') this.recorder.pause();
    this.elapsedBefore += performance.now() - this.runStartedAt;
    if (this.clock) clearInterval(this.clock);
    this.set({ status: 'paused', level: 0 });
  }

  resume() {
    if (this.snapshot.status !== 'paused' || !this.recorder) return;
    if (this.recorder.state === 'paused') this.recorder.resume();
    this.startClock();
    this.set({ status: 'recording' });
  }

  async stop(): Promise<Blob | null> {
    const recorder = this.recorder;
    if (!recorder || (this.snapshot.status !== 'recording' && this.snapshot.status !== 'paused')) return null;
    this.set({ status: 'requesting' });
    await new Promise<void>((resolve) => {
      // A recorder the engine stopped on its own (the microphone went away)
      // is already inactive and would never announce another stop.
      if (recorder.state === 'inactive') return resolve();
      recorder.onstop = () => resolve();
      recorder.stop();
    });
    this.release();
    const blob = this.chunks.length ? new Blob(this.chunks, { type: RECORDING_MIME }) : null;
    this.chunks = [];
    this.set({ status: 'idle', level: 0 });
    return blob;
  }

  discard() {
    this.generation++;
    if (this.recorder && this.recorder.state !== 'inactive') this.recorder.stop();
    this.release();
    this.chunks = [];
    this.set({ status: 'idle', level: 0, elapsedMs: 0, error: null });
  }

  private startClock() {
    this.runStartedAt = performance.now();
    if (this.clock) clearInterval(this.clock);
    this.clock = setInterval(() => this.set({ elapsedMs: this.elapsedBefore + performance.now() - this.runStartedAt }), 200);
  }

  private startMeter(context: AudioContext, source: MediaStreamAudioSourceNode) {
    const analyser = context.createAnalyser();
    analyser.fftSize = 256;
    source.connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    const tick = () => {
      analyser.getFloatTimeDomainData(samples);
      const rms = Math.sqrt(samples.reduce((n, s) => n + s * s, 0) / samples.length);
      if (this.snapshot.status === 'recording') this.set({ level: Math.min(1, rms * 5) });
      this.meterFrame = requestAnimationFrame(tick);
    };
    this.meterFrame = requestAnimationFrame(tick);
  }

  private stopMeterAndClock() {
    cancelAnimationFrame(this.meterFrame);
    if (this.clock) clearInterval(this.clock);
    this.clock = null;
  }

  private release() {
    this.stopMeterAndClock();
    void this.audioContext?.close().catch(() => undefined);
    this.audioContext = null;
    this.stream?.getTracks().forEach((t) => t.stop());
    this.stream = null;
    this.recorder = null;
  }
}
