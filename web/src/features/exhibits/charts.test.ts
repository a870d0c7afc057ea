import { describe, expect, it } from 'vitest';
import type { Row } from '../../data/runtime';
import { abcTagProfile } from './abcProfile';
import { abcBarChart, activityBreakdownChart, durationTimelineChart, latencyTrialsChart, manualMeasuresChart, timelineTicks } from './charts';
import { eventRecordChart, eventRecordPrintParts } from './eventRecord';
import {
  abcSession, durationSession, frequencySession, intervalActivitySession, latencySession, manualSummarySession, resultsOf,
} from './exhibitSessions.fixture';

const SVG_NS = 'http://www.w3.org/2000/svg';

function parse(svg: string): Document {
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
  expect(doc.getElementsByTagName('parsererror')).toHaveLength(0);
  return doc;
}
const texts = (svg: string) => [...parse(svg).getElementsByTagName('text')].map((t) => t.textContent);

describe('episode timeline', () => {
  it('ends its axis with the observed time rounded to whole seconds', () => {
    const svg = durationTimelineChart(resultsOf(durationSession()))!;
    expect(texts(svg)).toEqual(['Task refusal', 'Out of seat', '5:00', '10:00', '15:00', '0:00', '20:00', 'Session time']);
  });

  it.each([
    [1199.6, [0, 300, 600, 900, 1199.6]],
    [300, [0, 60, 120, 180, 240, 300]],
    [301, [0, 120, 240, 301]],
    [7200, [0, 900, 1800, 2700, 3600, 4500, 5400, 6300, 7200]],
  ])('ticks a session of %s s', (total, expected) => {
    expect(timelineTicks(total)).toEqual(expected);
  });

  it('drops a tick label the end label would overwrite, keeping its mark', () => {
    const svg = durationTimelineChart(resultsOf(durationSession({ observationDuration: 1205, duration: 1205 })))!;
    expect(texts(svg)).not.toContain('20:00');
    expect(texts(svg)).toContain('20:05');
  });

  it('draws no lane labels for one behaviour, with an 8-unit label column', () => {
    const one = durationSession({ behaviors: [{ name: 'Task refusal' }] });
    one.durationEntries = (one.durationEntries as Row[]).filter((e) => e.behaviorIndex === 0);
    const svg = durationTimelineChart(resultsOf(one))!;
    expect(texts(svg)).not.toContain('Task refusal');
    const first = parse(svg).getElementsByTagName('rect')[0];
    // The first episode starts at 30 s of 1199.6: x = 8 + 30 / 1199.6 × (504 − 8).
    expect(Number(first.getAttribute('x'))).toBeCloseTo(8 + (30 / 1199.6) * 496, 1);
    expect(first.getAttribute('height')).toBe('14');
  });

  it('numbers repeated names in square brackets', () => {
    const twins = durationSession({ behaviors: [{ name: 'Task refusal' }, { name: 'Task refusal' }] });
    for (const e of twins.durationEntries as Row[]) e.behaviorName = 'Task refusal';
    expect(texts(durationTimelineChart(resultsOf(twins))!).slice(0, 2)).toEqual(['Task refusal [1]', 'Task refusal [2]']);
  });

  it('draws nothing without completed episodes or for another method', () => {
    expect(durationTimelineChart(resultsOf(durationSession({ durationEntries: [{ behaviorName: 'Task refusal', startElapsed: 4 }] })))).toBeNull();
    expect(durationTimelineChart(resultsOf(latencySession()))).toBeNull();
  });
});

describe('response latency by trial', () => {
  it('scales a longest latency of 0.4 s to 1', () => {
    const session = latencySession();
    session.latencyEntries = [{ behaviorName: 'Begins task', promptElapsed: 5, responseElapsed: 5.4, latency: 0.4 }];
    expect(texts(latencyTrialsChart(resultsOf(session))!)).toEqual(['0', '0.25', '0.5', '0.75', '1', 'Latency (s)', '1', 'Trials']);
  });

  it('marks a trial without response NR instead of a bar', () => {
    const svg = latencyTrialsChart(resultsOf(latencySession()))!;
    expect(texts(svg).filter((t) => t === 'NR')).toHaveLength(2);
    // Ten bars for the ten answered trials.
    expect(parse(svg).getElementsByTagName('rect')).toHaveLength(10);
  });

  it('thins the trial numbers when they would run into each other', () => {
    const session = latencySession();
    session.latencyEntries = Array.from({ length: 120 }, (_, i) => ({ behaviorName: 'Begins task', promptElapsed: i * 9, responseElapsed: i * 9 + 2, latency: 2 }));
    const doc = parse(latencyTrialsChart(resultsOf(session))!);
    // Trial numbers sit 12 below the plot's bottom (168).
    const numbers = [...doc.getElementsByTagName('text')].filter((t) => t.getAttribute('y') === '180').map((t) => t.textContent);
    expect(numbers.slice(0, 3)).toEqual(['5', '10', '15']);
    expect(numbers).toHaveLength(24);
  });
});

describe('ABC bar chart and tag profile', () => {
  it('shows only the heading and a note for a behaviour with fewer than 3 events', () => {
    const svg = abcBarChart(resultsOf(abcSession()))!;
    const all = texts(svg);
    const at = all.indexOf('Leaves seat (n = 2)');
    expect(at).toBeGreaterThan(0);
    expect(all.slice(at + 1)).toEqual(['Based on 2 recorded events; too few to summarize patterns.']);
  });

  it('counts a refined umbrella tag with its parts, the unrefined entries as Not specified', () => {
    const entry = (refined: string | null) => ({
      behaviors: ['Refusal'],
      antecedent: { tags: ['Task/direction given'] },
      consequence: refined ? { tags: [refined], refinedTags: [refined] } : { tags: ['Task ended or reduced'] },
    });
    const profile = abcTagProfile({ abcEntries: [entry('Break provided'), entry('Break provided'), entry('Break provided'), entry(null)] });
    expect(profile[0].consequences.rows).toEqual([
      { tag: 'Task ended or reduced', count: 4, pct: 1, parts: [{ label: 'Break provided', count: 3 }, { label: 'Not specified', count: 1 }] },
    ]);
  });

  it('orders behaviours and tags by count, then alphabetically, and counts untagged entries with their descriptions', () => {
    const [calling, leaves] = abcTagProfile(resultsOf(abcSession()));
    expect([calling.behavior, calling.n, leaves.behavior, leaves.n]).toEqual(['Calling out', 6, 'Leaves seat', 2]);
    expect(calling.antecedents.rows.map((r) => [r.tag, r.count])).toEqual([
      ['Task/direction given', 4],
      ['Adult attention diverted to another student', 1],
      ['Transition/change in activity', 1],
    ]);
    expect(calling.antecedents).toMatchObject({ untagged: 1, freeTextCount: 1 });
    expect(leaves.consequences).toMatchObject({ rows: [{ tag: 'Peer attention', count: 1 }], untagged: 1, freeTextCount: 0 });
  });

  it('notes a panel without tags', () => {
    const entries = Array.from({ length: 3 }, () => ({ behaviors: ['Yelling'], antecedent: { tags: [], text: 'Asked to line up' }, consequence: { tags: [] } }));
    const all = texts(abcBarChart({ method: 'ABC', abcEntries: entries })!);
    expect(all).toContain('3 events recorded free-text antecedents, not charted');
    expect(all).toContain('No consequences recorded');
  });
});

describe('reported behaviour measures', () => {
  it('draws nothing with only one numeric behaviour', () => {
    const session = manualSummarySession();
    (session.summaryData as Row).behaviors = [{ name: 'Calling out', type: 'frequency', value: 4 }, { name: 'Out of seat', type: 'frequency' }];
    expect(manualMeasuresChart(resultsOf(session))).toBeNull();
  });

  it('groups bars by type, each with its own axis and value texts', () => {
    const all = texts(manualMeasuresChart(resultsOf(manualSummarySession()))!);
    expect(all).toContain('13%');
    expect(all).toContain('4 min 30 s');
    expect(all.filter((t) => ['Percent', 'Count', 'Minutes'].includes(t!))).toEqual(['Percent', 'Count', 'Minutes']);
  });
});

describe('behaviour by activity', () => {
  it('labels activities by their full wording, a typed activity as typed', () => {
    const all = texts(activityBreakdownChart(resultsOf(intervalActivitySession()))!);
    expect(all.slice(0, 4)).toEqual(['Off task', 'Large group instruction', '33%', 'Independent work']);
    expect(all).toContain('Read-aloud on the carpet');
  });

  it('writes a latency row with its responses and prompts', () => {
    const trial = (i: number, activityStart: number, latency: number | null) => ({
      behaviorName: 'Begins task',
      promptElapsed: activityStart + i * 10,
      ...(latency === null ? { noResponse: true } : { responseElapsed: activityStart + i * 10 + latency, latency }),
    });
    const session: Row = {
      ...latencySession(),
      latencyEntries: [
        ...[2, 3, 4, 5, null, null].map((l, i) => trial(i, 0, l)),
        ...[1, 1, null].map((l, i) => trial(i, 300, l)),
      ],
      activityLog: [
        { activity: 'large-group', startElapsed: 0, endElapsed: 300 },
        { activity: 'independent', startElapsed: 300, endElapsed: 600 },
      ],
    };
    const all = texts(activityBreakdownChart(resultsOf(session))!);
    expect(all).toContain('3.5s (4 of 6 prompts)');
    expect(all).toContain('1.0s (2 of 3 prompts)');
    expect(all).toContain('Mean latency (s)');
  });

  it('bars the counts of a frequency session on a count axis, with the rate beside them', () => {
    const session = frequencySession({ behaviors: ['Calling out'], count: 40, seconds: 1200 });
    session.activityLog = [
      { text: 'Reading', startElapsed: 0, endElapsed: 600 },
      { text: 'Math', startElapsed: 600, endElapsed: null },
    ];
    const all = texts(activityBreakdownChart(resultsOf(session))!);
    expect(all.filter((t) => /^\d+ \(\d+\.\d\d\/min\)$/.test(t!))).toHaveLength(2);
    expect(all).toContain('Count');
  });

  it('draws nothing with a single activity', () => {
    const session = intervalActivitySession();
    session.activityLog = [{ activity: 'large-group', startElapsed: 0, endElapsed: 600 }];
    expect(activityBreakdownChart(resultsOf(session))).toBeNull();
  });
});

// A name a reader could type, that must never become markup in a chart.
const HOSTILE = `<img src=x onerror=alert(1)>&"'`;

function hostileCharts(): [string, string][] {
  const duration = durationSession({ behaviors: [{ name: HOSTILE }, { name: 'Out of seat' }] });
  for (const e of duration.durationEntries as Row[]) if (e.behaviorIndex === 0) e.behaviorName = HOSTILE;
  const abc = abcSession();
  for (const e of abc.abcEntries as Row[]) {
    if ((e.behaviors as string[])[0] === 'Calling out') e.behaviors = [HOSTILE];
    (e.antecedent as Row).tags = ((e.antecedent as Row).tags as string[]).map((t) => (t === 'Task/direction given' ? HOSTILE : t));
  }
  const manual = manualSummarySession();
  ((manual.summaryData as Row).behaviors as Row[])[1].name = HOSTILE;
  const activity = intervalActivitySession();
  (activity.activityLog as Row[])[2].text = HOSTILE;
  const named = frequencySession({ behaviors: [HOSTILE, 'Out of seat'] });
  const peer = frequencySession({ peer: true, names: `${HOSTILE} Lin`, behaviors: [HOSTILE, 'Out of seat'] });
  return [
    ['episode timeline', durationTimelineChart(resultsOf(duration))!],
    ['ABC bar chart', abcBarChart(resultsOf(abc))!],
    ['reported measures', manualMeasuresChart(resultsOf(manual))!],
    ['behaviour by activity', activityBreakdownChart(resultsOf(activity))!],
    ['event record by behaviour', eventRecordChart(resultsOf(named))!],
    ['event record with a peer', eventRecordChart(resultsOf(peer))!],
  ];
}

describe('names that look like markup', () => {
  it.each(hostileCharts())('stay text in the %s', (_, svg) => {
    const doc = parse(svg);
    const elements = [...doc.getElementsByTagName('*')];
    expect(elements.every((el) => el.namespaceURI === SVG_NS)).toBe(true);
    expect(elements.map((el) => el.localName).filter((name) => ['img', 'script', 'foreignObject', 'a', 'iframe'].includes(name))).toEqual([]);
    const holding = [...doc.querySelectorAll('text, tspan, title')].filter((el) => el.textContent!.includes(HOSTILE));
    expect(holding.length).toBeGreaterThan(0);
    expect(holding.some((el) => el.textContent === HOSTILE || el.textContent === `${HOSTILE} (n = 6)` || el.textContent === `${HOSTILE}, 17`)).toBe(true);
    // No attribute anywhere carries the name's quote out of its value.
    expect(elements.every((el) => [...el.attributes].every((a) => !a.name.startsWith('on')))).toBe(true);
  });
});

describe('rendered charts', () => {
  const seven = frequencySession({ peer: true, behaviors: ['Calling out', 'Out of seat', 'Talking back', 'Touching others', 'Off task', 'Humming', 'Crying'], count: 140 });
  it.each([
    ['duration-timeline', () => durationTimelineChart(resultsOf(durationSession()))],
    ['latency-trials', () => latencyTrialsChart(resultsOf(latencySession()))],
    ['abc-flow', () => abcBarChart(resultsOf(abcSession()))],
    ['manual-bars', () => manualMeasuresChart(resultsOf(manualSummarySession()))],
    ['activity-breakdown', () => activityBreakdownChart(resultsOf(intervalActivitySession()))],
    ['event-record-one', () => eventRecordChart(resultsOf(frequencySession({ behaviors: ['Calling out'] })))],
    ['event-record-behaviors', () => eventRecordChart(resultsOf(frequencySession()))],
    ['event-record-peer', () => eventRecordChart(resultsOf(frequencySession({ peer: true })))],
    ['event-record-part-3', () => eventRecordPrintParts(resultsOf(seven))![2]],
  ])('%s matches its reviewed drawing', async (name, draw) => {
    await expect(draw()).toMatchFileSnapshot(`./__snapshots__/${name}.svg`);
  });
});
