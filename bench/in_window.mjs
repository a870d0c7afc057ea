// What the in-window benchmarks share: a page script that waits for a calm
// page, and the launches of two builds taking turns.

// Work still running from the last step would land in the next one's time:
// each step starts from a page that has drawn ten frames in a row without a
// long one (answers whether it got there within ten seconds).
export const QUIET = `
  const done = arguments[0];
  let last = performance.now();
  let calm = 0;
  const until = last + 10000;
  const frame = (t) => {
    calm = t - last < 34 ? calm + 1 : 0;
    last = t;
    if (calm >= 10 || t > until) return setTimeout(() => done(calm >= 10), 50);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

/**
 * Page script: once the results' session summary shows text that `shown`
 * (a script expression over `panel`) accepts, stamps `ft.dom`, runs `also`,
 * and stamps `ft.painted` in the task after the next frame: the text's first
 * pixels, then calls `ft.done` when set. `ft` is the page's stamp record.
 */
export const stampSummaryPaint = (shown, also = '') => `
  const panel = document.querySelector('.cv-results-session-summary');
  const seen = new MutationObserver(() => {
    if (ft.dom !== null || !(${shown})) return;
    ft.dom = performance.now();
    ${also}
    seen.disconnect();
    requestAnimationFrame(() => {
      const next = new MessageChannel();
      next.port1.onmessage = () => { ft.painted = performance.now(); ft.done?.(); };
      next.port2.postMessage(0);
    });
  });
  seen.observe(panel, { subtree: true, childList: true, characterData: true });`;

/**
 * Runs `launch(binary)` `launches` times for each of `builds` ([name, binary]
 * pairs), the builds taking turns and the order swapped every launch; `report`
 * gets each launch's figures as they come. Answers the figures by build name.
 */
export async function alternateBuilds(builds, launches, launch, report) {
  const results = Object.fromEntries(builds.map(([name]) => [name, []]));
  for (let l = 0; l < launches; l++) {
    const order = l % 2 === 0 ? builds : [...builds].reverse();
    for (const [name, binary] of order) {
      const figures = await launch(binary);
      results[name].push(figures);
      report(figures, name, l);
    }
  }
  return results;
}

/**
 * Opens the printable teacher form of the seeded student "Jordan Avery"
 * (`studentId`) from the student's hub, through the page's navigation; the
 * hub may not have its navigation yet when it first shows, so the form is
 * asked for again while it stays on the hub.
 */
export async function openTeacherForm(session, navigate, poll, studentId) {
  await navigate(session, 'selectStudent', { id: studentId, name: 'Jordan Avery' });
  await poll(`return document.querySelector('main[data-screen=hub]') !== null`, 'the hub');
  for (let attempt = 0; ; attempt++) {
    try {
      await navigate(session, 'startPrintableTeacherForm', { returnTo: 'fba' });
      return;
    } catch (error) {
      if (attempt >= 10) throw error;
      await poll(`return document.querySelector('main[data-screen=hub]') !== null`, 'the hub');
    }
  }
}
