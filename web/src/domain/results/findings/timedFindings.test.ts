// @vitest-environment node
import { describe, expect, test, vi } from 'vitest';
import { computeDurationStats, computeLatencyStats } from '../statistics';
import { durationNarrative, latencyNarrative, latencyTrialSummary } from './timedFindings';

const ep = (behaviorName: string, endElapsed: number | null, duration: number | null, extra: Record<string, unknown> = {}) => ({ behaviorName, endElapsed, duration, ...extra });

describe('duration findings text', () => {
  const base = { studentName: 'Maya Lopez', method: 'DURATION', observedSec: 999 };

  test.each([
    {
      name: 'cut, unfinished and unattributed episodes, with the share of the window',
      behaviors: [{ name: 'Off task' }, { name: 'Out of seat' }],
      window: 600,
      entries: [
        ep('Off task', 90, 120),
        ep('Off task', 300, 60),
        ep('Off task', null, null),
        ep('Out of seat', 400, 30),
        ep('Out of seat', 500, 30),
        ep('Out of seat', 560, 30),
        ep('Out of seat', 590, 30),
        ep('Other', 100, 10),
      ],
      text:
        'Maya was observed for 10 minutes using duration recording. One episode of off-task behavior had no recorded end time or duration. ' +
        'Within the recorded observation window, two episodes of off-task behavior had recorded durations of 1 minute 30 seconds and 1 minute, ' +
        'totaling 2 minutes 30 seconds (25% of the 10 minutes recorded). This included 1 minute 30 seconds from an episode already underway at the start of the window. ' +
        'Four episodes of out-of-seat behavior totaled 2 minutes (20% of the recorded time). Each episode lasted 30 seconds. ' +
        'One completed episode was not attributed to a uniquely named target behavior.',
    },
    {
      name: 'the only episode began before the window',
      behaviors: ['Elopement'],
      window: 300,
      entries: [ep('Elopement', 50, 80)],
      text:
        'Maya was observed for 5 minutes using duration recording. Within the recorded observation window, one episode of elopement was recorded for 50 seconds ' +
        '(17% of the 5 minutes recorded). The episode was already underway at the start of the window.',
    },
    {
      name: 'a trimmed episode is cut on both sides by its flags',
      behaviors: ['Elopement'],
      window: 300,
      entries: [ep('Elopement', 300, 300, { durationWindowClip: { start: true, end: true } })],
      text:
        'Maya was observed for 5 minutes using duration recording. Within the recorded observation window, one episode of elopement was recorded for 5 minutes ' +
        '(100% of the 5 minutes recorded). The episode was already underway at the start of the window and continued beyond its end.',
    },
    {
      name: 'two lengths that would read as one length are told apart',
      behaviors: ['Crying', 'Tantrum'],
      window: 600,
      entries: [ep('Crying', 100, 60), ep('Crying', 300, 30), ep('Tantrum', 400, 90), ep('Tantrum', 500, 30)],
      text:
        'Maya was observed for 10 minutes using duration recording. Two episodes of crying lasted 1 minute and 30 seconds respectively, totaling 1 minute 30 seconds ' +
        '(15% of the 10 minutes recorded). Two episodes of tantrum lasted 1 minute 30 seconds and 30 seconds, totaling 2 minutes (20% of the recorded time).',
    },
    {
      name: 'without a window every episode counts in full',
      behaviors: ['Tantrum', 'Crying'],
      window: 0,
      entries: [ep('Tantrum', 10, 10), ep('Tantrum', 100, 20), ep('Tantrum', 400, 40)],
      text: 'Maya was observed using duration recording. Three episodes of tantrum lasted 10 seconds, 20 seconds, and 40 seconds, totaling 1 minute 10 seconds. No episodes of crying were recorded.',
    },
    {
      name: 'more than three episodes of unequal length, and episodes outside the window',
      behaviors: ['Tantrum', 'Crying'],
      window: 600,
      entries: [ep('Tantrum', 10, 10), ep('Tantrum', 100, 20), ep('Tantrum', 400, 40), ep('Tantrum', 500, 10), ep('Crying', 700, 50)],
      text:
        'Maya was observed for 10 minutes using duration recording. Four episodes of tantrum totaled 1 minute 20 seconds (13% of the 10 minutes recorded). ' +
        'Episodes averaged 20 seconds and ranged from 10 seconds to 40 seconds. No episodes of crying were recorded within the observation window.',
    },
  ])('$name', ({ behaviors, window, entries, text }) => {
    const stats = computeDurationStats(entries, window, behaviors);
    expect(durationNarrative({ ...base, behaviors }, stats, null, { durationEntries: entries })).toBe(text);
  });

  test('duplicate labels are warned about and activities far apart are compared', () => {
    const behaviors = ['Off task', 'Calling out', 'calling out'];
    const entries = [ep('Off task', 200, 180)];
    const stats = computeDurationStats(entries, 900, behaviors);
    const activitySet = { activities: [{ id: 'indep', label: 'Indep', full: 'Independent work' }] };
    const breakdown = {
      'Off task': [
        { activity: 'indep', numeric: 40, phaseDurationSec: 300, valueDetail: '2:00' },
        { activity: 'Group work', numeric: 10, phaseDurationSec: 600, valueDetail: '1:00' },
        { activity: 'Snack', numeric: 90, phaseDurationSec: 59, valueDetail: '0:53' },
      ],
    };
    expect(durationNarrative({ ...base, behaviors, activitySet }, stats, breakdown, { durationEntries: entries, omitObservationContext: true })).toBe(
      'One episode of off-task behavior lasted 3 minutes (20% of the 15 minutes recorded). ' +
        '2 separately configured target behaviors share the label "Calling out". Their results are not described here because the shared label does not distinguish them. ' +
        'During independent work, off-task behavior was recorded for 2 minutes of 5 minutes observed (40%); during group work, it was recorded for 1 minute of 10 minutes observed (10%).',
    );
    const close = { 'Off task': [breakdown['Off task'][0], { ...breakdown['Off task'][1], numeric: 25.0000001 }] };
    expect(durationNarrative({ ...base, behaviors }, stats, close, { durationEntries: entries })).not.toMatch(/During/);
  });
});

describe('latency findings text', () => {
  const trial = (behaviorName: string, latency: number | null, extra: Record<string, unknown> = {}) =>
    latency === null
      ? { behaviorName: '', noResponse: true, promptElapsed: 0, responseElapsed: null, latency: null, ...extra }
      : { behaviorName, noResponse: false, promptElapsed: 10, responseElapsed: 10 + latency, latency, ...extra };
  const base = { studentName: 'Maya Lopez', method: 'LATENCY', observedSec: 300 };

  test.each([
    {
      name: 'two responses of different latency',
      behaviors: ['Begins work'],
      stimulus: undefined,
      trials: [trial('Begins work', 3), trial('Begins work', 5)],
      text: 'Maya was observed for 5 minutes using latency recording. The target response was \u201cBegins work.\u201d The response was recorded on both trials. Latency averaged 4 seconds and ranged from 3 to 5 seconds.',
    },
    {
      name: 'equal latencies, a trial without response and one left open',
      behaviors: ['Stands up'],
      stimulus: ' Line up ',
      trials: [trial('Stands up', 2.5), trial('Stands up', 2.5), trial('', null), { behaviorName: 'Stands up', noResponse: false, promptElapsed: 90, responseElapsed: null, latency: null }],
      text:
        'Maya was observed for 5 minutes using latency recording. Trials measured the time from \u201cLine up\u201d to \u201cStands up.\u201d ' +
        'The response was recorded on two of three trials, with a latency of 2.5 seconds each time. The remaining trial ended without a recorded response. ' +
        'One trial had neither a recorded response nor a recorded no-response outcome.',
    },
    {
      name: 'several behaviours, an unanswered trial and a response of no defined behaviour',
      behaviors: ['Stands up', 'Walks to door'],
      stimulus: 'Line up!',
      trials: [trial('Stands up', 1.2), trial('Stands up', 3.4), trial('Stands up', 2), trial('', null), trial('Hops', 1)],
      text:
        'Maya was observed for 5 minutes using latency recording. Timing began at \u201cLine up!\u201d The observation included five completed trials. ' +
        'For \u201cStands up,\u201d the response was recorded on three of five trials. On those three trials, latency averaged 2.2 seconds and ranged from 1.2 to 3.4 seconds. ' +
        'For \u201cWalks to door,\u201d no response was recorded. One of the five trials ended without a recorded response. One response was not attributed to a defined behavior.',
    },
    {
      name: 'no completed trials',
      behaviors: ['Begins work'],
      stimulus: '',
      trials: [],
      text: 'Maya was observed for 5 minutes using latency recording. The target response was \u201cBegins work.\u201d No completed latency trials were recorded.',
    },
    {
      name: 'a single trial',
      behaviors: ['Begins work'],
      stimulus: undefined,
      trials: [trial('Begins work', 4)],
      text: 'Maya was observed for 5 minutes using latency recording. The target response was \u201cBegins work.\u201d One trial was recorded, with a latency of 4 seconds.',
    },
    {
      name: 'every trial unanswered, and a single answer among several behaviours',
      behaviors: ['Begins work', 'Asks for help'],
      stimulus: undefined,
      trials: [trial('', null), trial('Asks for help', 1), trial('', null)],
      text:
        'Maya was observed for 5 minutes using latency recording. The observation included three completed trials. For \u201cBegins work,\u201d no response was recorded. ' +
        'For \u201cAsks for help,\u201d the response was recorded on one of three trials, after 1 second. The other two trials ended without a recorded response.',
    },
  ])('$name', ({ behaviors, stimulus, trials, text }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const stats = computeLatencyStats(trials, behaviors);
    warn.mockRestore();
    expect(latencyNarrative({ ...base, behaviors, latencyStimulus: stimulus }, stats, { latencyEntries: trials })).toBe(text);
  });

  test('every trial without a response, and the summary the measures table reads', () => {
    const trials = [trial('', null), trial('', null)];
    const stats = computeLatencyStats(trials, ['Begins work']);
    expect(latencyNarrative({ ...base, behaviors: ['Begins work'] }, stats, { omitObservationContext: true })).toBe(
      'The target response was \u201cBegins work.\u201d Both trials ended without a recorded response.',
    );
    expect(latencyTrialSummary({ behaviors: ['Begins work'] }, stats)).toEqual({
      presented: 2,
      noResponse: 2,
      unattributed: 0,
      behaviors: [{ name: 'Begins work', index: 0, responses: 0, mean: null, shortest: null, longest: null }],
    });
  });
});
