// The screens the frame shows. Each feature's screen takes its route's place
// here when it is built; until then its route shows where the user is and the
// way back.
import { lazy, Suspense } from 'react';
import { useDemoMode } from '../../features/demo';
import type { Row } from '../../data/runtime';
import type { SessionConfig } from '../../domain/recording/recordingScreen';
import type { ScreenProps } from '../../shared/navigation';
import { useMarkObservationActive } from '../../shared/observationActivity';
import { RosterStartFrame } from '../../features/roster/RosterStartFrame';
import { preloadableLazy } from '../../features/roster/preloadableLazy';

export type { ScreenProps };

export const STARTING_LABEL = 'Starting Corvane';

/**
 * Until start-up has resolved, the window already shows the frame of the
 * roster, the first screen, so that the practitioner sees where they are
 * while storage answers; the roster then fills it in.
 */
export function BootScreen() {
  return <RosterStartFrame label={STARTING_LABEL} />;
}

/** What a screen other than the roster shows while its code loads. */
function LoadingScreen() {
  return (
    <div className="cv-boot" role="status" aria-busy="true">
      {STARTING_LABEL}
    </div>
  );
}

// The roster and the hub come with their route, so the first paint carries
// neither of them. The roster, the first screen, is fetched while storage
// opens (preloadFirstScreen), so that it is in hand when start-up is done.
const { Screen: RosterScreen, preload: loadRoster, useLoaded: useRosterCode } = preloadableLazy(() => import('../../features/roster/RosterScreen'));

/** Starts fetching the first screen's code; its failure shows when the screen is drawn. */
export function preloadFirstScreen(): void {
  loadRoster().then(
    () => performance.mark('boot-roster-code'),
    () => undefined,
  );
}
const StudentHub = lazy(() => import('../../features/roster/StudentHub'));

// Until the roster's code is in hand the starting frame stays, drawn as the
// boot screen draws it rather than as a fallback: React would hold the roster
// back for a while after a fallback had shown. A fetch that failed goes
// through the lazy screen, which shows the failure.
export function PickerScreen(props: ScreenProps) {
  const { component: Roster, failed } = useRosterCode();
  if (Roster) return <Roster {...props} />;
  if (!failed) return <BootScreen />;
  return (
    <Suspense fallback={<BootScreen />}>
      <RosterScreen {...props} />
    </Suspense>
  );
}

export const HubScreen = (props: ScreenProps) => (
  <Suspense fallback={<LoadingScreen />}>
    <StudentHub {...props} />
  </Suspense>
);

function Placeholder({ title, onBack, back }: { title: string; onBack: () => void; back: string }) {
  return (
    <section className="cv-screen" aria-label={title}>
      <header className="cv-toolbar">
        <h1>{title}</h1>
        <button type="button" onClick={onBack}>
          {back}
        </button>
      </header>
    </section>
  );
}

// The recording screens and their styles load with their route, not with the first paint.
const Recorder = lazy(() => import('../../features/recording/Recorder'));

export function RecordScreen({ nav, openSettings }: ScreenProps) {
  // The recording starts as the screen opens; quitting asks first.
  useMarkObservationActive(true);
  const demo = useDemoMode().demoActive;
  const config = nav.state.config;
  if (!config) return <Placeholder title="Recording" onBack={nav.finishRecording} back="Finish" />;
  return (
    <Suspense fallback={<p aria-busy="true">Opening the recording…</p>}>
      <Recorder
        config={config as unknown as SessionConfig}
        initialState={nav.state.recoveredState}
        demo={demo}
        onLeave={nav.finishRecording}
        onViewResults={(recording) => nav.finishRecordingToResults(recording as unknown as Row)}
        onOpenSettings={() => openSettings('companion')}
      />
    </Suspense>
  );
}
// The manual entry screens load with their route.
const ManualEntryRoute = lazy(() => import('../../features/manual/ManualEntryRoute'));

export const ManualEntryScreen = ({ nav }: ScreenProps) => (
  <Suspense fallback={<LoadingScreen />}>
    <ManualEntryRoute nav={nav} />
  </Suspense>
);
// The form and its PDF renderer and viewer load with this route only.
const PrintableTeacherForm = lazy(() => import('../../features/interviews/PrintableTeacherFormScreen'));

export function PrintableTeacherFormScreen({ nav }: ScreenProps) {
  const student = nav.state.selectedStudent;
  if (!student) return <Placeholder title="Teacher form" onBack={() => nav.finishPrintableTeacherForm()} back="Back" />;
  return (
    <Suspense fallback={<p aria-busy="true">Opening the teacher form…</p>}>
      <PrintableTeacherForm student={student} logId={nav.state.printableTeacherFormLogId} onLeave={nav.finishPrintableTeacherForm} />
    </Suspense>
  );
}
