// "Keep screen awake" while the recording clock runs. The web view's screen
// wake lock is taken where it exists and is granted; where it is missing or
// refused (WebKitGTK has one but refuses it to the application's pages), the
// desktop shell holds an idle inhibitor for the window instead, until the page
// lets go. Nothing here may stop a recording: every failure is only logged.
//
// A recording screen mounts it once with whether its clock runs:
//   useKeepScreenAwake(run.running);
import { useEffect, useState } from 'react';
import { preferences } from '../../data/preferences';
import { invokeValidated } from '../../ipc';

export const KEEP_AWAKE_COMMAND = 'set_keep_screen_awake';

interface WakeLockSentinelLike {
  readonly released: boolean;
  release(): Promise<void>;
}
interface WakeLockLike {
  request(type: 'screen'): Promise<WakeLockSentinelLike>;
}

export interface ScreenAwakeHolder {
  /** Takes the lock, or takes it again after the web view let it go (a hidden page loses it). */
  acquire(): void;
  /** Gives everything back; the holder is done. */
  release(): void;
}

/**
 * One hold of the screen: the web view's lock when it grants one, else the
 * shell's inhibitor. The shell's calls run one after another in the order made.
 */
export function createScreenAwakeHolder(
  wakeLock: WakeLockLike | undefined = (globalThis.navigator as Navigator & { wakeLock?: WakeLockLike } | undefined)?.wakeLock,
  askShell: (awake: boolean) => Promise<unknown> = (awake) => invokeValidated(KEEP_AWAKE_COMMAND, { awake }),
): ScreenAwakeHolder {
  let done = false;
  let sentinel: WakeLockSentinelLike | null = null;
  let requesting = false;
  let shellHeld = false;
  let shellCalls: Promise<unknown> = Promise.resolve();
  const shell = (awake: boolean) => {
    shellCalls = shellCalls
      .then(() => askShell(awake))
      .catch((error: unknown) => console.warn(`[keepScreenAwake] the shell could not ${awake ? 'keep the screen awake' : 'let the screen sleep'}:`, error));
  };
  const holdThroughShell = () => {
    if (done || shellHeld) return;
    shellHeld = true;
    shell(true);
  };

  return {
    acquire() {
      if (done || shellHeld || requesting || (sentinel && !sentinel.released)) return;
      if (!wakeLock || typeof wakeLock.request !== 'function') {
        holdThroughShell();
        return;
      }
      requesting = true;
      let asked: Promise<WakeLockSentinelLike>;
      try {
        asked = wakeLock.request('screen');
      } catch (error) {
        asked = Promise.reject(error);
      }
      asked.then(
        (taken) => {
          requesting = false;
          if (done) void taken.release().catch(() => {});
          else sentinel = taken;
        },
        (error: unknown) => {
          requesting = false;
          console.info('[keepScreenAwake] the web view refused its wake lock; asking the shell:', error);
          holdThroughShell();
        },
      );
    },
    release() {
      if (done) return;
      done = true;
      if (sentinel && !sentinel.released) void sentinel.release().catch(() => {});
      sentinel = null;
      if (shellHeld) shell(false);
      shellHeld = false;
    },
  };
}

/** Holds the screen awake while `running`, when the observer's "Keep screen awake" setting is on. */
export function useKeepScreenAwake(running: boolean): void {
  const [wanted, setWanted] = useState(false);
  useEffect(() => {
    let live = true;
    preferences
      .loadSettings()
      .then((settings) => {
        if (live) setWanted(settings.keepScreenAwake === true);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const hold = wanted && running;
  useEffect(() => {
    if (!hold) return undefined;
    const holder = createScreenAwakeHolder();
    holder.acquire();
    // The web view drops its lock while the page is hidden; take it again on return.
    const onVisibility = () => {
      if (document.visibilityState === 'visible') holder.acquire();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      holder.release();
    };
  }, [hold]);
}
