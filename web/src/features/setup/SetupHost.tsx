// The setup as a full-window view over the screen that opened it, loaded on
// first use so the first paint stays small.
import { lazy, Suspense } from 'react';
import { useDemoMode } from '../demo';
import { useOptionalRecording } from '../interviews';
import type { SetupScreenProps } from './SetupScreen';

const SetupScreen = lazy(() => import('./SetupScreen'));

export default function SetupHost(props: SetupScreenProps) {
  const demo = useDemoModeOrNull();
  // An interview recording in progress holds back starting or resuming an observation.
  const recording = useOptionalRecording();
  return (
    <Suspense fallback={<div className="cv-muted" role="status">Loading setup…</div>}>
      <SetupScreen demo={demo} interviewRecording={recording} {...props} />
    </Suspense>
  );
}

/** Demo mode where the page has it; a screen shown outside the provider (tests) runs live. */
function useDemoModeOrNull(): boolean {
  try {
    return useDemoMode().demoActive;
  } catch {
    return false;
  }
}
