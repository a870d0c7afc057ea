// The hub's Case File: the student's details and background, the interviews,
// the target behaviours and the phases. It stays mounted while another
// destination shows, so nothing typed here is lost.
import { Suspense, type Dispatch, type SetStateAction } from 'react';
import type { StudentWithInterventions } from '../../data/records/roster';
import type { ScreenProps } from '../../shared/navigation';
import { PhasesEditor } from './PhasesEditor';
import { TargetBehaviors } from './TargetBehaviors';
import type { PhaseProposal } from './PhasesEditor';
import { INTERVIEW_WORKSPACE } from '../../shared/buildFlags';
import { InterviewsSection } from '../interviews';
import { Background, DetailsForm, type RegisterDirty } from './hubCaseFile';
import { phasesSubtitle } from './HubSessions';
import type { Destination } from './HubSidebar';

export function CaseFileDestination({
  student,
  name,
  destination,
  schools,
  focusRequest,
  setStudent,
  fetchRecord,
  registerDirty,
  openSettings,
  openLibrary,
  graphProposals,
  setGraphProposals,
}: {
  student: StudentWithInterventions;
  name: string;
  destination: Destination | null;
  schools: string[];
  focusRequest: number;
  setStudent: Dispatch<SetStateAction<StudentWithInterventions | null>>;
  fetchRecord: (what: string) => void;
  registerDirty: RegisterDirty;
  openSettings: ScreenProps['openSettings'];
  openLibrary: (section?: 'templates' | 'definitions') => void;
  graphProposals: PhaseProposal[];
  setGraphProposals: (proposals: PhaseProposal[]) => void;
}) {
  return (
    <section aria-labelledby="cv-casefile" hidden={destination !== 'caseFile'}>
      <header className="cv-destination-head">
        <h2 id="cv-casefile">Case File</h2>
        {phasesSubtitle(student.interventions ?? []) && <p className="cv-muted">{phasesSubtitle(student.interventions ?? [])}</p>}
      </header>
      <section className="cv-hub-section" aria-labelledby="cv-student-details">
        <h3 id="cv-student-details">Student</h3>
        <DetailsForm
          student={student}
          schools={schools}
          focusRequest={focusRequest}
          onSaved={(changes) => {
            setStudent((s) => (s ? ({ ...s, ...changes } as StudentWithInterventions) : s));
            fetchRecord('Failed to refresh student record:');
          }}
          registerDirty={registerDirty}
        />
      </section>
      <Background
        student={student}
        onSaved={(notes) => {
          setStudent((s) => (s ? { ...s, notes } : s));
          fetchRecord('Failed to refresh student record:');
        }}
        registerDirty={registerDirty}
      />
      {INTERVIEW_WORKSPACE && (
        <Suspense fallback={null}>
          <InterviewsSection studentId={String(student.id)} studentName={name} openSettings={openSettings} />
        </Suspense>
      )}
      <TargetBehaviors studentId={String(student.id)} headingId="cv-casefile-targets" visible={destination === 'caseFile'} onOpenLibrary={() => openLibrary('definitions')} />
      <PhasesEditor
        studentId={student.id}
        interventions={student.interventions ?? []}
        onChanged={() => fetchRecord('Failed to refresh student record:')}
        proposals={graphProposals}
        onProposalsDone={() => setGraphProposals([])}
      />
    </section>
  );
}
