// The planning elements of a student's hub: the strip with the student's next
// plan (edit it, or start it) and the entry that plans a new observation.
import { useCallback } from 'react';
import { SCHEDULE_ENABLED } from '../../shared/buildFlags';
import { useToast } from '../../shared/toasts';
import type { Row } from '../../data/runtime';
import { openScheduledDetail, planDateLabel } from './planForm';
import { PlanPopover } from './PlanPopover';
import { usePlannedObservations } from './usePlannedObservations';

export type StudentPlansState = ReturnType<typeof usePlannedObservations>;

export interface StudentPlansProps {
  student: Row;
  /** Starts a new observation preset with the plan's method (after the hub's own leaving guard). */
  onStart: (plan: Row) => void;
  /** The hub's own copy of the student's plans, when it keeps one; otherwise the strip loads its own. */
  plans?: StudentPlansState;
  enabled?: boolean;
}

/** Writes that fail are reported and passed on, so the editor stays open with what was typed. */
function usePlanWrites(plans: StudentPlansState, studentName: string) {
  const toast = useToast();
  const report = useCallback(
    (log: string, message: string) => (error: unknown) => {
      console.error(log, error);
      toast(message, 2000);
      throw error;
    },
    [toast],
  );
  return {
    create: (payload: Row) =>
      plans.create({ ...payload, studentName }).catch(report('Failed to save planned observation:', 'Failed to save planned observation')),
    update: (id: string, payload: Row) =>
      plans.update(id, payload).catch(report('Failed to save planned observation:', 'Failed to save planned observation')),
    remove: (id: string) =>
      plans.remove(id).then(
        () => toast('Scheduled observation removed', 2000),
        report('Failed to delete planned observation:', 'Failed to delete planned observation'),
      ),
  };
}

export function StudentPlans({ student, onStart, plans, enabled = SCHEDULE_ENABLED }: StudentPlansProps) {
  const own = usePlannedObservations(plans ? null : String(student.id));
  const state = plans ?? own;
  const studentId = String(student.id);
  const writes = usePlanWrites(state, String(student.name ?? ''));
  if (!enabled) return null;
  const next = state.planned[0];
  return (
    <div className="cv-plan-strip">
      {next && (
        <>
          <PlanPopover studentId={studentId} initial={next} align="end" onSave={(payload) => writes.update(String(next.id), payload)} onDelete={() => writes.remove(String(next.id))}>
            <button type="button" className="cv-button cv-plan-next" aria-label="Next scheduled observation">
              <CalendarIcon />
              <span>Schedule · next</span>
              {next.scheduledDate ? <span className="cv-plan-next-date">{planDateLabel(next.scheduledDate)}</span> : null}
            </button>
          </PlanPopover>
          <button type="button" className="cv-button cv-button-primary" onClick={() => onStart(next)}>
            Start
          </button>
        </>
      )}
      <PlanPopover studentId={studentId} initial={null} align="end" onSave={writes.create}>
        <button type="button" className="cv-button">
          Plan an observation
        </button>
      </PlanPopover>
    </div>
  );
}

/** The first entry of the hub's menu of ways to start an observation, or null when planning is off. */
export function openScheduledEntry(planned: readonly Row[], enabled = SCHEDULE_ENABLED) {
  if (!enabled) return null;
  const next = planned[0];
  return next
    ? { id: 'planned', label: 'Open scheduled', detail: openScheduledDetail(next), highlighted: true, disabled: false, plan: next }
    : { id: 'planned', label: 'Open scheduled', detail: null, highlighted: false, disabled: true, plan: null };
}

export function CalendarIcon({ className }: { className?: string }) {
  return (
    <svg className={className} width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5">
      <rect x="2" y="3" width="12" height="11" rx="2" />
      <path d="M2 6.5h12M5 1.5v3M11 1.5v3" />
    </svg>
  );
}
