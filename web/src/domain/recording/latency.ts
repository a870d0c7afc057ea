// Latency recording: trials timed from a prompt to the onset of a behaviour,
// or marked as having no response. Prompt and response times are kept to a
// tenth of a second.

export interface LatencyTrial {
  behaviorIndex: number;
  behaviorName: string;
  trialNumber: number;
  promptElapsed: number;
  responseElapsed: number | null;
  latency: number | null;
  noResponse: boolean;
  /** Wall-clock time of the prompt, ISO 8601. */
  timestamp: string;
  promptDetail?: string;
}

export interface ActiveTrial {
  promptElapsed: number;
  timestamp: string;
}

/**
 * Recording time to a tenth of a second. Every prompt and response time goes
 * through here once, as it enters the record.
 */
export const toTenths = (seconds: number): number => Math.round(seconds * 10) / 10;

export function startTrial(active: ActiveTrial | null, elapsed: number, isoTimestamp: string): ActiveTrial {
  return active ?? { promptElapsed: toTenths(elapsed), timestamp: isoTimestamp };
}

export function respondedTrial(active: ActiveTrial, trialNumber: number, response: { bIdx: number; behaviorName: string; elapsed: number }): LatencyTrial {
  // A response is never before its prompt: the clock only moves forward, and a stale reading must not give a negative latency.
  const responseElapsed = Math.max(toTenths(response.elapsed), active.promptElapsed);
  return {
    behaviorIndex: response.bIdx,
    behaviorName: response.behaviorName,
    trialNumber,
    promptElapsed: active.promptElapsed,
    responseElapsed,
    latency: toTenths(responseElapsed - active.promptElapsed),
    noResponse: false,
    timestamp: active.timestamp,
  };
}

export function noResponseTrial(active: ActiveTrial, trialNumber: number): LatencyTrial {
  return {
    behaviorIndex: 0,
    behaviorName: '',
    trialNumber,
    promptElapsed: active.promptElapsed,
    responseElapsed: null,
    latency: null,
    noResponse: true,
    timestamp: active.timestamp,
  };
}

/** Sets or, for a detail that is blank, removes what was said or happened at a trial's prompt. */
export function setTrialDetail(trials: readonly LatencyTrial[], trialNumber: number, promptDetail: string): LatencyTrial[] {
  return trials.map((trial) => {
    if (trial.trialNumber !== trialNumber) return trial;
    if (promptDetail.trim() === '') {
      const { promptDetail: _gone, ...rest } = trial;
      return rest;
    }
    return { ...trial, promptDetail };
  });
}

/** How a completed trial reads in the list: the behaviour, "Responded" with one behaviour, "No response" without. */
export function trialOutcomeLabel(trial: LatencyTrial, behaviorCount: number): string {
  if (trial.noResponse) return 'No response';
  return behaviorCount === 1 ? 'Responded' : trial.behaviorName;
}

/** The latency as the list shows it: one decimal and "s", or "—" without a response. */
export function latencyText(trial: LatencyTrial): string {
  return trial.latency == null ? '—' : `${trial.latency.toFixed(1)}s`;
}

/** The latency members of the phone's timed state. */
export function latencyPhoneFields(
  trials: readonly LatencyTrial[],
  active: ActiveTrial | null,
): { trial_active: boolean; latency_entries: { start_elapsed_s: number; behavior_id?: number; end_elapsed_s?: number }[] } {
  return {
    trial_active: active != null,
    latency_entries: trials.map((trial) => {
      const item: { start_elapsed_s: number; behavior_id?: number; end_elapsed_s?: number } = { start_elapsed_s: Math.max(0, trial.promptElapsed) };
      if (!trial.noResponse && trial.responseElapsed != null) {
        item.behavior_id = trial.behaviorIndex + 1;
        item.end_elapsed_s = trial.responseElapsed;
      }
      return item;
    }),
  };
}
