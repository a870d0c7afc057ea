// The incident form of the teacher log: when it happened, where, the
// behaviour text with its interpretive-term flags, the response lists and
// the severity; the buttons that save, cancel or delete it.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { IndirectAbcFormTemplate } from './formTemplate';
import { BEHAVIOR_FIELD, flagKey, interpretiveNoticeText, NOTICE_DISMISS, NOTICE_REWRITE, noticeFlag, reflagText, type FlaggedTerm } from '../../domain/interviews/interpretiveTerms';
import type { TeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';
import { behaviorNumber, entryOptions, logBehaviors, readStoredTime, type IncidentForm, type ListKind } from './teacherLogEntry';
import { SEVERITIES } from '../../domain/interviews/teacherLogs';
import { DateField } from '../dates';
import { AddOption, OptionList } from './IncidentOptions';

export const isTextField = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  if (!el) return false;
  if (el.tagName === 'TEXTAREA') return true;
  if (el.tagName === 'INPUT') return !['checkbox', 'radio', 'button'].includes((el as HTMLInputElement).type);
  return el.isContentEditable;
};

export function IncidentEditor({
  heading,
  form,
  onChange,
  snapshot,
  template,
  studentId,
  printed,
  behaviors,
  formError,
  timeRef,
  stored,
  busy,
  notice,
  onKeyDown,
  onSave,
  onCancel,
  onDelete,
  onAddOption,
}: {
  heading: string;
  form: IncidentForm;
  onChange: (form: IncidentForm) => void;
  snapshot: TeacherFormSnapshot | null;
  template: IndirectAbcFormTemplate | null;
  studentId: string;
  printed: boolean;
  behaviors: ReturnType<typeof logBehaviors>;
  formError: string | null;
  timeRef: React.RefObject<HTMLInputElement | null>;
  stored: boolean;
  busy: string | null;
  notice: string | null;
  onKeyDown: (event: React.KeyboardEvent) => void;
  onSave: () => void;
  onCancel: () => void;
  onDelete: () => void;
  onAddOption: (kind: ListKind, label: string) => Promise<void>;
}) {
  const settings = entryOptions('activity', snapshot, template, studentId);
  const antecedents = entryOptions('antecedent', snapshot, template, studentId);
  const consequences = entryOptions('consequence', snapshot, template, studentId);
  const set = (changes: Partial<IncidentForm>) => onChange({ ...form, ...changes });
  const paper = !printed;

  const onSettingKey = (event: React.KeyboardEvent) => {
    if (event.nativeEvent.isComposing || isTextField(event.target) || event.metaKey || event.ctrlKey || event.altKey) return;
    if (/^[1-9]$/.test(event.key)) {
      const option = settings[Number(event.key) - 1];
      if (!option) return;
      event.preventDefault();
      set({ setting: form.setting === option.key ? '' : option.key });
    }
  };
  const onSeverityKey = (event: React.KeyboardEvent) => {
    if (event.nativeEvent.isComposing || isTextField(event.target) || event.metaKey || event.ctrlKey || event.altKey) return;
    const key = { m: 'mild', o: 'moderate', s: 'severe' }[event.key.toLowerCase()];
    if (!key) return;
    event.preventDefault();
    set({ severity: form.severity === key ? null : key });
  };

  return (
    <form
      className="cv-tle-form"
      aria-label={heading}
      onKeyDown={onKeyDown}
      onSubmit={(event) => {
        event.preventDefault();
        onSave();
      }}
    >
      <h2 className="cv-tle-form-title">{heading}</h2>
      <div className="cv-tle-grid">
        <div className="cv-tle-left">
          <label className="cv-field">
            <span>Date</span>
            <DateField value={form.incidentDate} onChange={(incidentDate) => set({ incidentDate })} />
          </label>
          <label className="cv-field">
            <span>Time</span>
            <input
              ref={timeRef}
              value={form.incidentTime}
              placeholder="HH:MM"
              inputMode="numeric"
              autoComplete="off"
              onChange={(e) => set({ incidentTime: e.target.value })}
              onBlur={(e) => e.target.value.trim() && set({ incidentTime: readStoredTime(e.target.value) })}
            />
          </label>
          <fieldset className="cv-tle-choices" onKeyDown={onSettingKey}>
            <legend>Setting</legend>
            {settings.map((option, index) => (
              <button
                key={option.key}
                type="button"
                className="cv-tle-choice"
                aria-pressed={form.setting === option.key}
                onClick={() => set({ setting: form.setting === option.key ? '' : option.key })}
              >
                {index < 9 && <kbd>{index + 1}</kbd>}
                <span className="cv-wrap">{option.label}</span>
              </button>
            ))}
            {paper && <AddOption kind="activity" label="Add setting" onAdd={onAddOption} />}
          </fieldset>
          {printed && (
            <label className="cv-field">
              <span>Subject or where</span>
              <input value={form.settingNote} placeholder="e.g., Math, hallway" onChange={(e) => set({ settingNote: e.target.value })} />
            </label>
          )}
          {paper && (
            <fieldset className="cv-tle-choices cv-tle-severity" onKeyDown={onSeverityKey}>
              <legend>Severity (optional)</legend>
              {SEVERITIES.map((s) => (
                <button key={s.key} type="button" className="cv-tle-choice" aria-pressed={form.severity === s.key} onClick={() => set({ severity: form.severity === s.key ? null : s.key })}>
                  {s.label}
                </button>
              ))}
            </fieldset>
          )}
        </div>
        <fieldset className="cv-tle-column">
          <legend>Antecedent</legend>
          <OptionList kind="antecedent" options={antecedents} stored={form.antecedentCategories} onChange={(next) => set({ antecedentCategories: next })} snapshot={snapshot} />
          {paper && <AddOption kind="antecedent" label="Add antecedent" onAdd={onAddOption} />}
          <label className="cv-field">
            <span>What was said or done</span>
            <textarea rows={4} value={form.antecedentNote} onChange={(e) => set({ antecedentNote: e.target.value })} />
          </label>
        </fieldset>
        <fieldset className="cv-tle-column">
          <legend>Behavior</legend>
          <div className="cv-tle-which" role="group" aria-label="Which behavior">
            <span className="cv-tle-sub">Which behavior</span>
            {behaviors.map((b, index) => (
              <label key={b.id} className="cv-tle-check" title={b.definition}>
                <input
                  type="checkbox"
                  checked={form.behaviorIds.includes(b.id)}
                  onChange={() => set({ behaviorIds: form.behaviorIds.includes(b.id) ? form.behaviorIds.filter((id) => id !== b.id) : [...form.behaviorIds, b.id] })}
                />
                <span className="cv-tle-number">{behaviorNumber(b, index, snapshot)}</span>
                <span className="cv-wrap">{b.name}</span>
              </label>
            ))}
            {formError && (
              <p className="cv-field-error" role="alert">
                {formError}
              </p>
            )}
          </div>
          <FlaggedField
            label="What did it look like"
            value={form.behavior}
            dismissed={form.dismissed}
            onChange={(behavior, dismissed, flaggedTerms) => set({ behavior, dismissed, flaggedTerms })}
          />
        </fieldset>
        <fieldset className="cv-tle-column">
          <legend>Consequence</legend>
          <OptionList kind="consequence" options={consequences} stored={form.consequenceCategories} onChange={(next) => set({ consequenceCategories: next })} snapshot={snapshot} />
          {paper && <AddOption kind="consequence" label="Add consequence" onAdd={onAddOption} />}
          <label className="cv-field">
            <span>What did you or others do or say</span>
            <textarea rows={4} value={form.consequenceNote} onChange={(e) => set({ consequenceNote: e.target.value })} />
          </label>
        </fieldset>
      </div>
      <footer className="cv-tle-footer">
        <p className="cv-muted cv-tle-status" role="status">
          {notice}
        </p>
        {stored && (
          <button type="button" className="cv-button cv-danger" disabled={busy !== null} onClick={onDelete}>
            Delete incident
          </button>
        )}
        <button type="button" className="cv-button" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="cv-button cv-primary" disabled={busy !== null} aria-keyshortcuts="Control+Enter Meta+Enter">
          Save incident <kbd>Ctrl+Enter</kbd>
        </button>
      </footer>
    </form>
  );
}


// The behaviour text with its interpretive-term flags marked in place

function FlaggedField({ label, value, dismissed, onChange }: { label: string; value: string; dismissed: string[]; onChange: (text: string, dismissed: string[], flags: FlaggedTerm[]) => void }) {
  const area = useRef<HTMLTextAreaElement>(null);
  const backdrop = useRef<HTMLDivElement>(null);
  const composing = useRef(false);
  const [shown, setShown] = useState(value);
  useEffect(() => {
    if (!composing.current) setShown(value);
  }, [value]);
  const flags = useMemo(() => reflagText(value, BEHAVIOR_FIELD, dismissed).flags, [value, dismissed]);
  const notice = noticeFlag(flags);
  const report = (text: string, keys: string[]) => {
    const next = reflagText(text, BEHAVIOR_FIELD, keys);
    onChange(text, next.dismissed, next.flags);
  };
  const marks: ReactNode[] = [];
  let at = 0;
  for (const flag of flags) {
    if (flag.startIndex > at) marks.push(value.slice(at, flag.startIndex));
    marks.push(
      <mark key={flagKey(flag)} className="cv-tle-flag" data-tier={flag.tier} data-status={flag.status}>
        {value.slice(flag.startIndex, flag.endIndex)}
      </mark>,
    );
    at = flag.endIndex;
  }
  marks.push(value.slice(at) + '\n');
  return (
    <div className="cv-field cv-tle-flagged">
      <label htmlFor="cv-tle-behavior">{label}</label>
      <div className="cv-tle-flag-box">
        <div ref={backdrop} className="cv-tle-flag-backdrop" aria-hidden="true">
          {composing.current ? shown : marks}
        </div>
        <textarea
          id="cv-tle-behavior"
          ref={area}
          rows={4}
          value={shown}
          onScroll={(e) => backdrop.current && (backdrop.current.scrollTop = e.currentTarget.scrollTop)}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={(e) => {
            composing.current = false;
            report(e.currentTarget.value, dismissed);
          }}
          onChange={(e) => {
            setShown(e.target.value);
            if (!composing.current) report(e.target.value, dismissed);
          }}
        />
      </div>
      {notice && (
        <p className="cv-tle-flag-notice" role="status">
          {interpretiveNoticeText(notice)}{' '}
          <button
            type="button"
            className="cv-link"
            onClick={() => {
              const el = area.current;
              if (!el) return;
              el.focus();
              el.setSelectionRange(notice.startIndex, notice.startIndex);
            }}
          >
            {NOTICE_REWRITE}
          </button>{' '}
          <button type="button" className="cv-link" onClick={() => report(value, [...dismissed, flagKey(notice)])}>
            {NOTICE_DISMISS}
          </button>
        </p>
      )}
    </div>
  );
}
