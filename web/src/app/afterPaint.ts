// Work that must not hold back the window's first frame. Code fetched and run
// right after the first render (the start-up's commands and the modules they
// load) kept the engine from drawing that render for a fifth of a second and
// more; started once the frame has been drawn, it costs the start a frame.
// The animation-frame callback runs as the frame is prepared, the task it
// queues after the frame has been drawn. A hidden page draws no frames: there
// the work starts at once, or as soon as the page is hidden while it waits,
// and it never waits longer than FIRST_PAINT_WAIT_MS for a frame.

export const FIRST_PAINT_WAIT_MS = 250;

/** Runs `work` once, after the next frame has been drawn; the returned function cancels it. */
export function afterFirstPaint(work: () => void): () => void {
  let done = false;
  const timers: ReturnType<typeof setTimeout>[] = [];
  const frames: number[] = [];
  const stop = () => {
    done = true;
    timers.forEach(clearTimeout);
    frames.forEach(cancelAnimationFrame);
    document.removeEventListener('visibilitychange', onHidden);
  };
  const run = () => {
    if (done) return;
    stop();
    work();
  };
  function onHidden() {
    if (document.visibilityState === 'hidden') run();
  }
  if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') {
    timers.push(setTimeout(run, 0));
    return stop;
  }
  frames.push(requestAnimationFrame(() => timers.push(setTimeout(run, 0))));
  timers.push(setTimeout(run, FIRST_PAINT_WAIT_MS));
  document.addEventListener('visibilitychange', onHidden);
  return stop;
}
