import { beforeEach, describe, expect, test, vi } from 'vitest';
import { handleInMemoryCommand } from '../../data/inMemoryBackend';
import { createSessionsRepository } from '../../data/repositories/sessions';
import {
  agreementInput, agreementLevel, cohensKappa, computeIoa, findIoaPartner, formatAgreementPercent, formatKappa, IOA_HISTORY_MIN_POINTS,
  ioaHistory, kappaLabel, loadAgreementCandidates, lookUpAgreementPartner,
} from './agreement';
import { buildSessionResultsList } from './resultsRecord';

const T = true;
const F = false;
const D = 'defaulted_no';
const R = 'needs_review';
const N = null;

describe("Cohen's kappa", () => {
  test.each([
    // a both yes, b only observer 1, c only observer 2, d both no
    [[20, 5, 10, 15], 0.4], // observed .7, chance .5
    [[45, 15, 25, 15], 0.06 / 0.46], // observed .6, chance .54
    [[3, 0, 0, 2], 1],
    [[0, 2, 2, 0], -1], // observed 0, chance .5
    [[0, 0, 0, 4], 1], // every pair "no" on both sides: chance is 1
  ])('table %j gives %f', (cells, kappa) => {
    const [a, b, c, d] = cells;
    expect(cohensKappa(a, b, c, d)).toBeCloseTo(kappa, 10);
  });

  test('no comparable pair is no kappa, shown as a dash and not as perfect agreement', () => {
    expect(cohensKappa(0, 0, 0, 0)).toBeNull();
    expect(formatKappa(null)).toBe('—');
    expect(kappaLabel(null)).toBeNull();
    expect(formatKappa(0.4)).toBe('0.40');
  });

  test.each([
    [-0.01, 'Poor'],
    [0, 'Slight'],
    [0.2, 'Slight'],
    [0.21, 'Fair'],
    [0.4, 'Fair'],
    [0.6, 'Moderate'],
    [0.8, 'Substantial'],
    [0.81, 'Almost Perfect'],
    [Number.NaN, null],
  ])('kappa %f is %s', (kappa, label) => expect(kappaLabel(kappa)).toBe(label));
});

describe('agreement levels', () => {
  test.each([
    [89.95, 'Excellent'],
    [90, 'Excellent'],
    [85, 'Good'],
    [84.94, 'Acceptable'],
    [80, 'Acceptable'],
    [75, 'Marginal'],
    [74.94, 'Below threshold'],
    [0, 'Below threshold'],
    [Number.NaN, null],
    [null, null],
  ])('%s %% is %s', (pct, level) => expect(agreementLevel(pct)).toBe(level));

  test('a percentage with nothing compared shows a dash', () => {
    expect(formatAgreementPercent(null)).toBe('—');
    expect(formatAgreementPercent(66.666)).toBe('66.7%');
  });
});

const intervalObserver = (data: unknown[][], extra: Record<string, unknown> = {}) => ({
  method: 'PARTIAL_INTERVAL',
  behaviors: [{ name: 'Off task' }, { name: 'Calling out' }],
  data,
  peerEnabled: false,
  ...extra,
});

describe('interval agreement', () => {
  // Behaviour 0, by interval: obs1 T T F F D N R T / obs2 T F F D T T F F.
  // Comparable: 0 (T,T) 1 (T,F) 2 (F,F) 3 (F,D) 4 (D,T) 7 (T,F); 5 and 6 are unscored on one side.
  // Behaviour 1 is never scored by observer 2.
  const o1 = intervalObserver([[T, T], [T, F], [F, T], [F, F], [D, T], [N, T], [R, F], [T, T]]);
  const o2 = intervalObserver([[T, N], [F, N], [F, N], [D, N], [T, R], [T, N], [F, N], [F, N]]);

  test('interval-by-interval, scored, unscored and kappa', () => {
    const report = computeIoa(o1, o2);
    const [first, second] = report.behaviors;
    expect(first.name).toBe('Off task');
    expect(first.totalIOA).toMatchObject({ agreements: 3, total: 6, percentage: 50 });
    expect(first.totalIOA?.detail?.map((p) => [p.interval, p.obs1, p.obs2, p.agree])).toEqual([
      [0, T, T, T], [1, T, F, F], [2, F, F, T], [3, F, F, T], [4, F, T, F], [5, T, F, F],
    ]);
    expect(first.scoredIOA).toEqual({ agreements: 1, total: 4, percentage: 25 });
    expect(first.unscoredIOA).toEqual({ agreements: 2, total: 5, percentage: 40 });
    // a 1, b 2, c 1, d 2: observed .5, chance (3·2 + 3·4) / 36 = .5.
    expect(first.kappa).toBeCloseTo(0, 10);
    expect(second.totalIOA).toMatchObject({ agreements: 0, total: 0, percentage: null, detail: [] });
    expect(second.kappa).toBeNull();
    expect(report.overall).toEqual({ agreements: 3, total: 6, percentage: 50 });
    expect(report.warnings).toEqual([]);
  });

  test('no intervals scored by both observers: no overall percentage', () => {
    const report = computeIoa(intervalObserver([[N, N]]), intervalObserver([[T, F]]));
    expect(report.overall).toEqual({ agreements: 0, total: 0, percentage: null });
    expect(report.behaviors.map((b) => formatKappa(b.kappa))).toEqual(['—', '—']);
  });

  test('behaviour that no observer scored true has no scored-interval percentage; all-false pairs give kappa 1', () => {
    const report = computeIoa(intervalObserver([[F], [D]]), intervalObserver([[D], [F]]));
    expect(report.behaviors[0].scoredIOA?.percentage).toBeNull();
    expect(report.behaviors[0].kappa).toBe(1);
  });

  test('unequal lengths: only the common intervals and behaviours are compared, with warnings', () => {
    const rows = (n: number) => Array.from({ length: n }, () => [T, F]);
    const report = computeIoa(intervalObserver(rows(40)), { ...intervalObserver(rows(38)), behaviors: ['Off task'] });
    expect(report.behaviors).toHaveLength(1);
    expect(report.behaviors[0].totalIOA?.total).toBe(38);
    expect(report.warnings).toEqual([
      'Interval count mismatch: 40 vs 38 — only first 38 compared',
      'Behavior count mismatch: 2 vs 1 — only first 1 compared',
    ]);
  });

  test('each observer drops its own peer intervals before pairing', () => {
    // Peer intervals (4, 8, ... counted from 1) hold the peer's scores: all false here, all true for the student.
    const rows = Array.from({ length: 40 }, (_, i) => ((i + 1) % 4 === 0 ? [F, F] : [T, T]));
    const report = computeIoa(
      intervalObserver(rows, { peerEnabled: true, peerEveryN: 4 }),
      intervalObserver(rows, { peerEnabled: true, peerEveryN: 4 }),
    );
    expect(report.behaviors[0].totalIOA).toMatchObject({ agreements: 30, total: 30, percentage: 100 });
    expect(report.warnings).toEqual([]);
    // Without peer sampling on observer 2, its 40 rows pair against 30 and disagree where the peer was seen.
    const mixed = computeIoa(intervalObserver(rows, { peerEnabled: true, peerEveryN: 4 }), intervalObserver(rows));
    expect(mixed.warnings[0]).toBe('Interval count mismatch: 30 vs 40 — only first 30 compared');
    expect(mixed.behaviors[0].totalIOA?.agreements).toBe(23);
  });

  test('different methods cannot be compared', () => {
    expect(() => computeIoa(intervalObserver([]), intervalObserver([], { method: 'WHOLE_INTERVAL' }))).toThrow(
      'Method mismatch: PARTIAL_INTERVAL vs WHOLE_INTERVAL',
    );
  });
});

describe('frequency agreement', () => {
  const marks = (n: number, behaviorIndex: number, subject = 'target', at = 10) =>
    Array.from({ length: n }, (_, k) => ({ id: `${subject}-${behaviorIndex}-${k}`, subject, behaviorIndex, elapsed: at + k }));
  const observer = (events: unknown[], observationDuration = 600) => ({
    method: 'FREQUENCY',
    behaviors: ['Hits', 'Yells', 'Leaves seat'],
    frequencyEvents: events,
    observationDuration,
    duration: observationDuration,
  });

  test('smaller count over larger, per behaviour and overall', () => {
    const o1 = observer([...marks(12, 0), ...marks(0, 1), ...marks(3, 2, 'peer')]);
    const o2 = observer([...marks(15, 0), ...marks(3, 2), ...marks(7, 1, 'peer')]);
    const report = computeIoa(o1, o2);
    expect(report.behaviors.map((b) => [b.totalIOA?.percentage, b.totalIOA?.agreementLevel, b.kappa])).toEqual([
      [80, 'Acceptable', null],
      [100, 'Excellent', null],
      [0, 'Below threshold', null],
    ]);
    expect(report.behaviors[0].scoredIOA).toBeNull();
    expect(report.overall).toEqual({ agreements: 12, total: 18, percentage: (12 / 18) * 100 });
    expect(report.warnings).toEqual([]);
  });

  test('each observer counts only inside its own window', () => {
    // Observer 2 stopped at 15 s: its marks at 15 s and later fall outside.
    const report = computeIoa(observer(marks(10, 0)), observer(marks(10, 0), 15));
    expect(report.behaviors[0].totalIOA).toMatchObject({ agreements: 5, total: 10, percentage: 50 });
  });

  test('nothing counted by either observer is full agreement', () => {
    const report = computeIoa(observer([]), { ...observer([]), behaviors: ['Hits'] });
    expect(report.overall).toEqual({ agreements: 0, total: 0, percentage: 100 });
    expect(report.warnings).toEqual(['Behavior count mismatch: 3 vs 1 — only first 1 compared']);
  });
});

describe('pairing by session code', () => {
  // The sessions repository against the in-memory backend, as a plain browser runs it.
  const repository = () =>
    createSessionsRepository({
      callInvoke: async <R,>(command: string, args: Record<string, unknown> = {}) => (await handleInMemoryCommand(command, { isDemo: false, ...args })) as R,
      getIsDemo: () => false,
    });
  const coded = (id: string, sessionCode: string | null, date: string, column: unknown[], method = 'PARTIAL_INTERVAL') => ({
    id, studentId: 'st1', studentName: 'Sam', date, method, sessionCode, behaviors: ['Off task'], data: column.map((c) => [c]), peerEnabled: false,
  });

  beforeEach(() => localStorage.clear());

  test('the partner is the other session with the same code, loaded whole', async () => {
    const sessions = repository();
    await sessions.save(coded('a', 'CODE1', '2026-03-02', [T, F]));
    await sessions.save(coded('b', 'CODE1', '2026-03-02', [T, T]));
    await sessions.save(coded('c', 'CODE2', '2026-03-03', [T]));
    const viewed = (await sessions.get('a'))!;
    const partner = await findIoaPartner(viewed, sessions);
    expect(partner?.id).toBe('b');
    expect(computeIoa(agreementInput(viewed), agreementInput(partner!)).overall.percentage).toBe(50);
    expect(await findIoaPartner((await sessions.get('c'))!, sessions)).toBeNull();
    expect(await findIoaPartner({ id: 'x', sessionCode: null }, sessions)).toBeNull();
  });

  test('a frequency session is compared within its own counting window', () => {
    const events = [{ id: 'e1', subject: 'target', behaviorIndex: 0, elapsed: 5 }, { id: 'e2', subject: 'target', behaviorIndex: 0, elapsed: 50 }];
    const input = agreementInput({ method: 'FREQUENCY', behaviors: ['Hits'], frequencyEvents: events, observationDuration: 600.4, duration: 30 });
    expect(input.observationDuration).toBe(30);
    const report = computeIoa(input, { ...input, frequencyEvents: events.slice(0, 1) });
    expect(report.overall).toEqual({ agreements: 1, total: 1, percentage: 100 });
  });

  test('history: coded pairs oldest first, unpaired and incomparable codes left out', async () => {
    const sessions = repository();
    const all = [
      coded('p1', 'P', '2026-03-10', [T, T, T, F]),
      coded('q1', 'Q', '2026-03-05', [T, F]),
      coded('p2', 'P', '2026-03-09', [T, T, F, F]),
      coded('q2', 'Q', '2026-03-05', [T, F]),
      coded('solo', 'S', '2026-03-01', [T]),
      coded('m1', 'M', '2026-03-02', [T]),
      coded('m2', 'M', '2026-03-02', [T], 'WHOLE_INTERVAL'),
      coded('n1', 'N', '2026-03-03', [N]),
      coded('n2', 'N', '2026-03-03', [T]),
    ];
    for (const s of all) await sessions.save(s);
    const points = await ioaHistory(all, sessions);
    expect(points).toEqual([
      { sessionCode: 'Q', date: '2026-03-05', percentage: 100, level: 'Excellent' },
      { sessionCode: 'P', date: '2026-03-09', percentage: 75, level: 'Marginal' },
    ]);
    expect(points.length >= IOA_HISTORY_MIN_POINTS).toBe(true);
    // One pair alone is not a history.
    expect((await ioaHistory(all.slice(0, 3), sessions)).length).toBeLessThan(IOA_HISTORY_MIN_POINTS);
  });

  test('history of more than ten coded pairs shows the ten newest, whatever order the sessions are listed in', async () => {
    const sessions = repository();
    // Twelve pairs on twelve days, listed newest first as the student's sessions are.
    const days = Array.from({ length: 12 }, (_, i) => `2026-03-${String(i + 1).padStart(2, '0')}`);
    const stored = days.flatMap((day, i) => [coded(`a${i}`, `C${i}`, day, [T, F]), coded(`b${i}`, `C${i}`, day, [T, F])]);
    for (const s of stored) await sessions.save(s);
    const newestFirst = [...stored].reverse();
    const oldestFirst = stored;
    for (const listed of [newestFirst, oldestFirst]) {
      const points = await ioaHistory(listed, sessions);
      expect(points.map((p) => p.date)).toEqual(days.slice(2));
    }
  });

  test('an export pairs each coded session with its partner among the sessions read once for the build', async () => {
    const sessions = repository();
    const stored = [
      coded('a', 'CODE1', '2026-03-02', [T, F, T, F]),
      coded('b', 'CODE1', '2026-03-02', [T, T, T, F]),
      coded('w', 'CODE2', '2026-03-03', [T], 'WHOLE_INTERVAL'),
      coded('p', 'CODE2', '2026-03-03', [T]),
      coded('solo', 'CODE3', '2026-03-04', [T]),
      coded('none', null, '2026-03-04', [T]),
      coded('other', 'CODE9', '2026-03-04', [T]),
    ];
    for (const s of stored) await sessions.save(s);
    const building = await Promise.all(['a', 'w', 'solo', 'none'].map(async (id) => (await sessions.get(id))!));
    const candidates = await loadAgreementCandidates(building, sessions);
    expect(candidates.map((c) => c.id).sort()).toEqual(['a', 'b', 'p', 'solo', 'w']);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const list = buildSessionResultsList(building, { agreementCandidates: candidates });
    const [a, w, solo, none] = list.sessions;
    expect(a.ioaReport).toMatchObject({ overall: { agreements: 3, total: 4, percentage: 75 } });
    expect(a.ioaFailed).toBe(false);
    // Different methods: no report, and the failure is kept so an export can say so.
    expect([w.ioaReport, w.ioaFailed]).toEqual([null, true]);
    expect(errors).toHaveBeenCalledWith('IOA computation failed:', expect.any(Error));
    expect([solo.ioaReport, solo.ioaFailed, none.ioaReport, none.ioaFailed]).toEqual([null, false, null, false]);
    errors.mockRestore();
  });

  test('lookups that fail leave the session without a partner and say why in the log', async () => {
    const failing = { list: async () => { throw new Error('closed'); }, get: async () => null };
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    expect(await loadAgreementCandidates([{ id: 'a', sessionCode: 'C' }], failing)).toEqual([]);
    expect(errors).toHaveBeenCalledWith('[export] agreement partner lookup failed:', expect.any(Error));
    expect(await lookUpAgreementPartner({ id: 'a', sessionCode: 'C' }, failing, Promise.reject(new Error('save failed')))).toBeNull();
    expect(debug).toHaveBeenCalledWith('IOA lookup: initial save had failed:', expect.any(Error));
    expect(errors).toHaveBeenCalledWith('Failed to look up paired IOA session:', expect.any(Error));
    errors.mockRestore();
    debug.mockRestore();
  });

  test('the results screen looks for the partner only once its own save has settled', async () => {
    const sessions = repository();
    const viewed = coded('a', 'CODE1', '2026-03-02', [T]);
    // The list is read only after the save: a partner stored meanwhile is found.
    let release!: () => void;
    const gate = new Promise<void>((done) => (release = done));
    const saved = gate.then(() => sessions.save(coded('b', 'CODE1', '2026-03-02', [T])));
    const lookup = lookUpAgreementPartner(viewed, sessions, saved);
    await new Promise((r) => setTimeout(r, 10));
    release();
    expect((await lookup)?.id).toBe('b');
  });
});
