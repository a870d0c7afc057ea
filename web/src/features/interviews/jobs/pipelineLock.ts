// One interview job in the page at a time.
export const PIPELINE_BUSY = 'interview pipeline already running';

export class PipelineLock {
  private held = false;

  get isHeld(): boolean {
    return this.held;
  }

  take(): () => void {
    if (this.held) throw new Error(PIPELINE_BUSY);
    this.held = true;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.held = false;
    };
  }
}
