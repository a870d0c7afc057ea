// The screens the frame shows. Each feature's screen takes its route's place
// here when it is built; until then its route shows where the user is and the
// way back.
import { lazy, Suspense } from 'react';
import type { Row } from '../../data/runtime';
import { isIntervalGridMethod } from '../../features/sessions/methods';
import { useDemoMode } from '../../data/demoMode';
import type { Navigation } from '../navigation';
import { useRoster } from './useRoster';

export interface ScreenProps {
  nav: Navigation;
  openSettings: () => void;
}

export function BootScreen() {
  return (
    <div className="cv-boot" role="status" aria-busy="true">
      Starting Corvane
    </div>
  );
}

export function PickerScreen({ nav, openSettings }: ScreenProps) {
  const { students, error } = useRoster();
  const demo = useDemoMode();
  return (
    <section className="cv-screen" aria-label="Students">
      <header className="cv-toolbar">
        <h1>Students</h1>
        {demo.showToggle && (
          <button type="button" disabled={demo.loading} onClick={() => void demo.toggleDemo('toolbar')}>
            {demo.demoActive ? 'Leave demo mode' : 'Try demo mode'}
          </button>
        )}
        <button type="button" onClick={openSettings}>
          Settings
        </button>
      </header>
      {error ? (
        <p role="alert" className="cv-error">
          The student list could not be loaded: {error}
        </p>
      ) : students === undefined ? (
        <p aria-busy="true">Loading students…</p>
      ) : students.length === 0 ? (
        <p>No students yet.</p>
      ) : (
        <ul className="cv-roster">
          {students.map((student) => (
            <li key={String(student.id)}>
              <button type="button" onClick={() => nav.selectStudent(student)}>
                {String(student.name ?? '')}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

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

const studentName = (student: Row | null) => String(student?.name ?? '');

export const HubScreen = ({ nav }: ScreenProps) => (
  <Placeholder title={studentName(nav.state.selectedStudent)} onBack={nav.goToPicker} back="All students" />
);
export const RoomHubScreen = ({ nav }: ScreenProps) => (
  <Placeholder title={String(nav.state.selectedRoom?.name ?? '')} onBack={nav.goToPicker} back="All rooms" />
);
// The recording screen and its styles load with its route, not with the first paint.
const IntervalRecordingScreen = lazy(() => import('../../features/recording/IntervalRecordingScreen'));

export function RecordScreen({ nav }: ScreenProps) {
  const config = nav.state.config;
  if (config && isIntervalGridMethod(config.method)) {
    return (
      <Suspense fallback={<p aria-busy="true">Opening the recording…</p>}>
        <IntervalRecordingScreen config={config as never} recovered={nav.state.recoveredState as never} onLeave={nav.finishRecording} />
      </Suspense>
    );
  }
  return <Placeholder title="Recording" onBack={nav.finishRecording} back="Finish" />;
}
export const ManualEntryScreen = ({ nav }: ScreenProps) => (
  <Placeholder title="Manual entry" onBack={nav.finishManualEntryDetail} back="Done" />
);
export const PrintableTeacherFormScreen = ({ nav }: ScreenProps) => (
  <Placeholder title="Teacher form" onBack={nav.finishPrintableTeacherForm} back="Done" />
);
