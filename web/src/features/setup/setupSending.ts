// What "Send to phone" is given of this setup: the observation's settings as
// the phone reads them, and the calls that check the observation out to it.
import { storage } from '../../data/storage';
import type { SessionConfig } from '../../domain/recording/recordingScreen';
import type { SendSetup, SendToPhoneDeps } from '../checkout';
import { companionRevokeCheckout, companionSendCheckout } from '../companion';

export function sendSetupOf(c: SessionConfig): SendSetup {
  return {
    method: c.method,
    behaviors: c.behaviors,
    totalMin: c.totalMin,
    intervalSec: c.intervalSec,
    continuous: c.continuous ?? false,
    peerEnabled: c.peerEnabled ?? false,
    peerEveryN: c.peerEveryN ?? null,
    promptEachInterval: c.promptEachInterval,
    activitySet: (c.activitySet as SendSetup['activitySet']) ?? null,
    abcTags: (c.abcTags as SendSetup['abcTags']) ?? null,
    setting: c.context ?? '',
    teacher: c.teacher ?? '',
    latencyStimulus: c.latencyStimulus,
  };
}

export function sendToPhoneDeps(
  resolveStudent: SendToPhoneDeps['resolveStudent'],
  keepTagEdits: SendToPhoneDeps['rememberAbcTagSet'],
  overrides: Partial<SendToPhoneDeps> | undefined,
): SendToPhoneDeps {
  return {
    resolveStudent,
    deleteStudent: (id) => storage.students.delete(id),
    createRecord: (record, isDemo) => storage.checkedOutObservations.create(record, { isDemo }),
    setStatus: (token, status, isDemo) => storage.checkedOutObservations.updateStatus(token, status, { isDemo }),
    send: companionSendCheckout,
    revoke: companionRevokeCheckout,
    rememberAbcTagSet: keepTagEdits,
    ...overrides,
  };
}
