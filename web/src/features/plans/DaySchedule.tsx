// The day schedule: a popover from the roster's header that lists, for one
// day, the plans fixed to it and the flexible plans open on its weekday.
import * as Popover from '@radix-ui/react-popover';
import { useEffect, useRef, useState } from 'react';
import { SCHEDULE_ENABLED } from '../../shared/buildFlags';
import type { Row } from '../../data/runtime';
import '../settings/settings.css';
import './plans.css';
import { CalendarIcon } from './StudentPlans';
import {
  BUCKET_HINTS,
  deadlineBucket,
  deadlineLabel,
  formatPlanTime,
  longDayLabel,
  methodAbbreviation,
  overdueCount,
  scheduleStatus,
  shiftDay,
  todayKey,
  weekdayOf,
} from '../../domain/plans/schedule';
import { useDaySchedule } from './useDaySchedule';

export interface ScheduledStudent {
  id: string;
  name: string;
}

interface Lists {
  scheduledForDay: Row[];
  openForDay: Row[];
}

export interface SchedulePopoverProps extends Lists {
  selectedDate: string | null;
  onSelectDay: (day: string | null) => void;
  onSelectStudent: (student: ScheduledStudent) => void;
}

export interface SchedulePanelProps extends SchedulePopoverProps {
  todayOverride?: string | null;
  onClose?: () => void;
}

/**
 * What the roster's header carries: the trigger, shown only with the schedule
 * switch on and some open plan in the database. It keeps the viewed day while
 * the roster is shown.
 */
export function DaySchedule({ onSelectStudent, enabled = SCHEDULE_ENABLED }: { onSelectStudent: (student: ScheduledStudent) => void; enabled?: boolean }) {
  const [day, setDay] = useState<string | null>(null);
  const schedule = useDaySchedule({ selectedDate: day });
  if (!enabled || !schedule.hasAnyPlans) return null;
  return (
    <SchedulePopover
      scheduledForDay={schedule.scheduledForDay}
      openForDay={schedule.openForDay}
      selectedDate={day}
      onSelectDay={setDay}
      onSelectStudent={onSelectStudent}
    />
  );
}

export function SchedulePopover({ scheduledForDay, openForDay, selectedDate, onSelectDay, onSelectStudent }: SchedulePopoverProps) {
  const [open, setOpen] = useState(false);
  const status = scheduleStatus(openForDay, selectedDate ?? todayKey());
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button type="button" className="cv-button cv-schedule-trigger" aria-label={status ? `Schedule, ${status.text}` : 'Schedule'}>
          <CalendarIcon className={status?.overdue ? 'cv-overdue' : undefined} />
          <span>Schedule</span>
          {status && (
            <>
              <span aria-hidden="true">·</span>
              <span className={status.overdue ? 'cv-overdue' : 'cv-accent'}>{status.text}</span>
            </>
          )}
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="cv-popover cv-schedule-popover" role="dialog" aria-label="Schedule" data-testid="schedule-popover" align="end" sideOffset={6} collisionPadding={12}>
          <SchedulePanel
            scheduledForDay={scheduledForDay}
            openForDay={openForDay}
            selectedDate={selectedDate}
            onSelectDay={onSelectDay}
            onClose={() => setOpen(false)}
            onSelectStudent={(student) => {
              setOpen(false);
              onSelectStudent(student);
            }}
          />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

const WEEKDAY_CAPS = { Sun: 'SUN', Mon: 'MON', Tue: 'TUE', Wed: 'WED', Thu: 'THU', Fri: 'FRI', Sat: 'SAT' } as const;
const VISIBLE_FLEXIBLE = 3;

export function SchedulePanel({ scheduledForDay, openForDay, onSelectStudent, selectedDate, onSelectDay, todayOverride, onClose }: SchedulePanelProps) {
  const today = todayOverride || todayKey();
  const viewed = selectedDate || today;
  const viewingToday = viewed === today;
  const total = scheduledForDay.length + openForDay.length;
  const overdue = overdueCount(openForDay, viewed);
  return (
    <div className="cv-schedule">
      <header className="cv-schedule-header">
        {viewingToday ? (
          <span className="cv-schedule-today">Today</span>
        ) : (
          <button type="button" className="cv-link" aria-label="Back to today" onClick={() => onSelectDay(null)}>
            Today
          </button>
        )}
        <div className="cv-schedule-day">
          <button type="button" className="cv-icon-button" aria-label="Previous day" onClick={() => onSelectDay(shiftDay(viewed, -1))}>
            ‹
          </button>
          <strong>{longDayLabel(viewed)}</strong>
          <button type="button" className="cv-icon-button" aria-label="Next day" onClick={() => onSelectDay(shiftDay(viewed, 1))}>
            ›
          </button>
        </div>
        <p className="cv-schedule-summary">
          {total === 0 ? (
            'Nothing planned'
          ) : (
            <>
              {total} planned
              {overdue > 0 && <span className="cv-overdue"> · {overdue} overdue</span>}
            </>
          )}
        </p>
        {onClose && (
          <button type="button" className="cv-icon-button cv-schedule-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        )}
      </header>
      {total === 0 ? (
        <p className="cv-schedule-empty">Pick any student to start an observation.</p>
      ) : (
        <>
          {scheduledForDay.length > 0 && (
            <ScheduleList title="Scheduled" hint="Observations with a specific scheduled time" count={scheduledForDay.length}>
              {scheduledForDay.map((plan) => (
                <PlanRow key={String(plan.id)} plan={plan} day={viewed} flexible={false} onSelectStudent={onSelectStudent} />
              ))}
            </ScheduleList>
          )}
          {openForDay.length > 0 && (
            <FlexibleList plans={openForDay} day={viewed} title={viewingToday ? 'Flexible' : `Open ${WEEKDAY_CAPS[weekdayOf(viewed)]}`} onSelectStudent={onSelectStudent} />
          )}
        </>
      )}
    </div>
  );
}

function ScheduleList({ title, hint, count, children }: { title: string; hint: string; count: number; children: React.ReactNode }) {
  return (
    <section className="cv-schedule-list" aria-label={title}>
      <h3 title={hint}>
        {title} <span className="cv-schedule-count">{count}</span>
      </h3>
      <ul>{children}</ul>
    </section>
  );
}

function FlexibleList({ plans, day, title, onSelectStudent }: { plans: Row[]; day: string; title: string; onSelectStudent: (s: ScheduledStudent) => void }) {
  const [expanded, setExpanded] = useState(false);
  const fourth = useRef<HTMLButtonElement>(null);
  const focusFourth = useRef(false);
  useEffect(() => {
    if (expanded && focusFourth.current) fourth.current?.focus();
    focusFourth.current = false;
  }, [expanded]);
  const hidden = plans.length - VISIBLE_FLEXIBLE;
  const rows = (list: Row[], offset: number) =>
    list.map((plan, i) => (
      <PlanRow key={String(plan.id)} plan={plan} day={day} flexible onSelectStudent={onSelectStudent} buttonRef={offset + i === VISIBLE_FLEXIBLE ? fourth : undefined} />
    ));
  return (
    <ScheduleList title={title} hint="Observations that can be done anytime this day, sorted by deadline" count={plans.length}>
      {rows(plans.slice(0, VISIBLE_FLEXIBLE), 0)}
      {expanded && rows(plans.slice(VISIBLE_FLEXIBLE), VISIBLE_FLEXIBLE)}
      {hidden > 0 && (
        <li>
          <button
            type="button"
            className="cv-link"
            aria-expanded={expanded}
            onClick={() => {
              focusFourth.current = !expanded;
              setExpanded(!expanded);
            }}
          >
            {expanded ? 'show less' : `see ${hidden} more`}
          </button>
        </li>
      )}
    </ScheduleList>
  );
}

function PlanRow({
  plan,
  day,
  flexible,
  onSelectStudent,
  buttonRef,
}: {
  plan: Row;
  day: string;
  flexible: boolean;
  onSelectStudent: (s: ScheduledStudent) => void;
  buttonRef?: React.Ref<HTMLButtonElement>;
}) {
  const name = typeof plan.studentName === 'string' && plan.studentName ? plan.studentName : 'Unknown';
  const activity = typeof plan.activity === 'string' && plan.activity ? plan.activity : 'No activity';
  const method = methodAbbreviation(plan.method) || 'TBD';
  const time = formatPlanTime(plan.timeOfDay);
  const bucket = deadlineBucket(plan.deadlineDate, day);
  const overdue = flexible && bucket === 'overdue';
  const deadline = deadlineLabel(plan.deadlineDate, day);
  const label = `${name}, ${activity}, ${method} method${time ? ` at ${time}` : ''}${flexible ? `, ${deadline}` : ''}`;
  return (
    <li>
      <button type="button" ref={buttonRef} className="cv-schedule-row" aria-label={label} onClick={() => onSelectStudent({ id: String(plan.studentId), name })}>
        <span className={flexible ? 'cv-schedule-time' : 'cv-schedule-time cv-accent'}>
          {overdue ? (
            <span className="cv-overdue" title={BUCKET_HINTS.overdue}>
              ⚠
            </span>
          ) : (
            time
          )}
        </span>
        <Avatar name={name} />
        <span className="cv-schedule-who">
          <span className={overdue ? 'cv-schedule-name cv-overdue' : 'cv-schedule-name'}>{name}</span>
          <span className="cv-schedule-what">
            {activity} · {method}
          </span>
        </span>
        {flexible && (
          <span className={`cv-deadline cv-deadline-${bucket}`} title={BUCKET_HINTS[bucket]}>
            {deadline}
          </span>
        )}
      </button>
    </li>
  );
}

function Avatar({ name }: { name: string }) {
  const initials = name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((part) => part[0]?.toUpperCase())
    .join('');
  return (
    <span className="cv-avatar" aria-hidden="true">
      {initials}
    </span>
  );
}
