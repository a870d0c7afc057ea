// A finished teacher log opened in the student's tray: its incidents summarised
// the way ABC observations are, marked as informant-reported, with the form
// the teacher saw, the antecedent–consequence diagram and the incident table.
// Texts the teacher wrote are only ever rendered as text.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { useCacheInvalidation } from '../../data/dataCache';
import type { Row } from '../../data/runtime';
import { ABC_PAIRINGS_INFO_LABEL, ABC_PAIRINGS_TITLE, AbcDiagramContent, diagramLayout, type DiagramLayoutChoice, DiagramLayoutSwitch, InfoButton, PAIRINGS_TIP_ALL, PAIRINGS_TIP_ONE, teacherWording } from '../abc';
import { isTextField } from '../recording';
import { ResultsViewControls, useElementWidth } from '../../shared/ui/ResultsViewControls';
import { SessionDetailBar } from '../../shared/ui/SessionDetailBar';
import type { PagerItem, PagerState } from '../../domain/results/sessionPager';
import { behaviorColor } from '../../domain/results/behaviorColors';
import { abcChoices, behaviorsWithEntries, chooseAbc, effectiveAbcBehavior, isCompactWidth } from '../../domain/results/viewControls';
import { MenuContent, MenuItem, useConfirm } from '../../shared/ui/ui';
import { captureEvent } from '../../shared/telemetry/analytics';
import { readTeacherFormSnapshot } from '../../domain/interviews/teacherFormSnapshot';
import {
  absentInSettingLines,
  ADD_INCIDENTS,
  diagramEntries,
  DISCARD_FORM,
  EDIT_INCIDENT,
  formCardRows,
  formWordsOf,
  GROUP_BY,
  groupIncidentsBySetting,
  INCIDENT_COLUMNS,
  incidentsLine,
  INCIDENTS_LOAD_FAILED,
  INCIDENTS_LOAD_FAILED_LOG,
  INFORMANT_REPORTED_LINE,
  inSetting,
  logBehaviors,
  logResultsDateLabel,
  NO_INCIDENTS_REPORTED,
  NO_SNAPSHOT,
  noIncidentsSentence,
  overlapNote,
  REPRINT,
  RESULTS_OPENED_EVENT,
  resultsFormKind,
  SETTING_FILTER_WORDING,
  settingChoices,
  SHOW_TAG_NAMES,
  SHOW_TEACHERS_WORDING,
  sortIncidents,
  summaryBlocks,
  TEACHER_LOG_BADGE,
  teacherLogIncident,
  TEACHERS_WORDING,
  whenLines,
  withBehavior,
  type IncidentTag,
  type TeacherLogIncident,
} from './teacherLogResults';
import { DISCARD_LOG_CONFIRM, DISCARD_LOG_FAILED, DISCARD_LOG_TITLE, discardLogMessage, incidentCountText, isPrintedForm, LOG_UPDATE_FAILED, type IndirectAbcSessionCount } from '../../domain/interviews/teacherLogs';
import './teacherLogResults.css';

export interface TeacherLogResultsProps {
  log: Row;
  counts?: IndirectAbcSessionCount;
  studentName: string;
  /** Reads the log's incidents (the `indirectAbc` repository's). */
  listEntries: (logId: string) => Promise<Row[]>;
  /** Set when the log is finished: reopens it for entering and leaves for the entry screen. */
  onAddIncidents?: () => Promise<void>;
  onEditIncident: (entryId: string) => void;
  onReprint: () => void;
  /** Deletes the log with its incidents; the tray closes on success. */
  onDiscard: () => Promise<void>;
  onBack: () => void;
  pager: PagerState | null;
  onMove: (item: PagerItem, direction: 'newer' | 'older') => void;
  focus?: 'newer' | 'older' | null;
}

type Load = { state: 'loading' } | { state: 'failed' } | { state: 'loaded'; entries: Row[] };

/** Keys that a menu, a dialog or a text field has in hand are theirs. */
const ownsEscape = (target: EventTarget | null) =>
  isTextField(target) || !!(target as HTMLElement | null)?.closest?.('[role="menu"], [role="dialog"], [role="alertdialog"], [role="listbox"]');

export function TeacherLogResults(props: TeacherLogResultsProps) {
  const { log, counts, studentName, listEntries, onBack } = props;
  const logId = String(log.id);
  const snapshot = useMemo(() => readTeacherFormSnapshot(log.formSnapshot), [log.formSnapshot]);
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [teacherWords, setTeacherWords] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const { ask, dialog } = useConfirm();
  const latest = useRef(0);

  const reload = useCallback(() => {
    const request = ++latest.current;
    listEntries(logId).then(
      (entries) => request === latest.current && setLoad({ state: 'loaded', entries }),
      (error: unknown) => {
        console.error(INCIDENTS_LOAD_FAILED_LOG, error);
        if (request === latest.current) setLoad({ state: 'failed' });
      },
    );
  }, [listEntries, logId]);
  useEffect(() => {
    captureEvent(RESULTS_OPENED_EVENT);
    setLoad({ state: 'loading' });
    reload();
  }, [reload]);
  useCacheInvalidation('sessions', reload);

  // Escape closes the log unless something in front of it takes the key.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || ownsEscape(event.target)) return;
      event.preventDefault();
      onBack();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onBack]);

  const incidents = useMemo(
    () => (load.state === 'loaded' && snapshot ? load.entries.map((entry) => teacherLogIncident(log, snapshot, entry)) : null),
    [load, snapshot, log],
  );
  const count = load.state === 'loaded' ? load.entries.length : null;

  const discard = async () => {
    setFailure(null);
    const ok = await ask({ title: DISCARD_LOG_TITLE, message: discardLogMessage(count ?? 0, studentName), confirm: DISCARD_LOG_CONFIRM, danger: true });
    if (!ok) return;
    try {
      await props.onDiscard();
    } catch (error) {
      console.error('[teacher log] discard failed:', error);
      setFailure(DISCARD_LOG_FAILED);
    }
  };
  const addIncidents = async () => {
    setFailure(null);
    try {
      await props.onAddIncidents?.();
    } catch (error) {
      console.error('[teacher log] reopening for incidents failed:', error);
      setFailure(LOG_UPDATE_FAILED);
    }
  };

  const printed = isPrintedForm(log);
  const author = typeof log.authorName === 'string' ? log.authorName : '';
  const countText = count === null ? null : count === 0 ? NO_INCIDENTS_REPORTED : incidentCountText(count);
  const headingId = useId();

  return (
    <section className="cv-results cv-log-results" aria-labelledby={headingId} data-log-id={logId}>
      <SessionDetailBar
        date={null}
        method={null}
        dateText={logResultsDateLabel(log, incidents, counts)}
        badge={<span className="cv-method-badge cv-log-badge">{TEACHER_LOG_BADGE}</span>}
        pager={props.pager}
        onBack={onBack}
        onMove={props.onMove}
        focus={props.focus}
      />
      <header className="cv-results-head cv-log-head" data-under-bar>
        <div className="cv-log-identity">
          <h1 id={headingId} className="cv-wrap">
            {author}
          </h1>
          <p className="cv-results-facts">{[resultsFormKind(log), countText].filter(Boolean).join(' · ')}</p>
        </div>
        {count !== null && count > 0 && (
          <button
            type="button"
            className="cv-button cv-log-wording"
            aria-pressed={teacherWords}
            title={teacherWords ? SHOW_TAG_NAMES : SHOW_TEACHERS_WORDING}
            onClick={() => setTeacherWords((on) => !on)}
          >
            {TEACHERS_WORDING}
          </button>
        )}
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="cv-button">More actions ▾</DropdownMenu.Trigger>
          <MenuContent>
            {printed && <MenuItem onSelect={props.onReprint}>{REPRINT}</MenuItem>}
            {printed && <DropdownMenu.Separator className="cv-menu-separator" />}
            <MenuItem danger disabled={load.state !== 'loaded'} onSelect={() => void discard()}>
              {DISCARD_FORM}
            </MenuItem>
          </MenuContent>
        </DropdownMenu.Root>
      </header>
      {failure && (
        <p role="alert" className="cv-results-save-error">
          {failure}
        </p>
      )}
      {load.state === 'failed' && (
        <p role="alert" className="cv-alert">
          {INCIDENTS_LOAD_FAILED}
        </p>
      )}
      {load.state === 'loading' && (
        <p className="cv-muted" aria-busy="true">
          Loading…
        </p>
      )}
      {load.state === 'loaded' && !snapshot && <p className="cv-alert">{NO_SNAPSHOT}</p>}
      {incidents && snapshot && (
        <LogBody
          log={log}
          incidents={incidents}
          formWords={formWordsOf(snapshot)}
          teacherWords={teacherWords}
          onAddIncidents={props.onAddIncidents ? () => void addIncidents() : undefined}
          onEditIncident={props.onEditIncident}
        />
      )}
      {dialog}
    </section>
  );
}

function LogBody({
  log,
  incidents,
  formWords,
  teacherWords,
  onAddIncidents,
  onEditIncident,
}: {
  log: Row;
  incidents: TeacherLogIncident[];
  formWords: Map<string, string>;
  teacherWords: boolean;
  onAddIncidents?: () => void;
  onEditIncident: (entryId: string) => void;
}) {
  const behaviors = useMemo(() => logBehaviors(log).map((b) => b.name), [log]);
  const colorOf = useCallback((name: string) => behaviorColor(null, Math.max(0, behaviors.indexOf(name))), [behaviors]);
  const [setting, setSetting] = useState<string | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [layout, setLayout] = useState<DiagramLayoutChoice>('separate');
  const [grouping, setGrouping] = useState<'date' | 'setting'>('date');
  const area = useRef<HTMLDivElement>(null);
  const width = useElementWidth(area);

  const settings = useMemo(() => settingChoices(incidents), [incidents]);
  const activeSetting = settings.some((s) => s.key === setting) ? setting : null;
  const inView = useMemo(() => inSetting(incidents, activeSetting), [incidents, activeSetting]);
  const all = useMemo(() => diagramEntries(incidents), [incidents]);
  const entries = useMemo(() => diagramEntries(inView), [inView]);
  const choices = abcChoices(behaviors, all, entries, { wording: SETTING_FILTER_WORDING });
  const effective = effectiveAbcBehavior(chosen, behaviorsWithEntries(behaviors, entries));
  const shown = { toggle: false, selector: behaviors.length > 1, activity: settings.length > 1, row: behaviors.length > 1 || settings.length > 1 };
  const settingLabel = settings.find((s) => s.key === activeSetting)?.label ?? '';

  if (incidents.length === 0) {
    return (
      <div className="cv-results-body">
        <FormCard log={log} />
        <section className="cv-results-region" aria-label="Summary">
          <h2>Summary</h2>
          <p className="cv-log-none">{NO_INCIDENTS_REPORTED}</p>
          <p>{noIncidentsSentence(log)}</p>
        </section>
      </div>
    );
  }

  // Off, tag names stand as they are; on, the form's words replace them.
  const wording = teacherWording(teacherWords ? formWords : new Map());
  const plan = diagramLayout(entries, behaviors, effective, layout);
  const blocks = summaryBlocks(behaviors, inView);
  const note = overlapNote(inView);
  const tableIncidents = withBehavior(inView, effective);
  // No single behaviour chosen (or the one chosen has nothing here): say which behaviours the setting lacks.
  const singleChosen = chosen !== null && behaviorsWithEntries(behaviors, entries).includes(chosen);
  const absent = activeSetting !== null && !singleChosen ? absentInSettingLines(behaviors, inView, settingLabel) : [];

  return (
    <div className="cv-results-body" ref={area}>
      <ResultsViewControls
        shown={shown}
        compact={isCompactWidth(width)}
        rowWidth={width}
        behaviors={behaviors.map((name, index) => ({ name, index, color: colorOf(name) }))}
        visible={new Set()}
        onToggle={() => undefined}
        abcChoices={choices}
        abcBehavior={effective}
        onChooseAbc={(choice) => setChosen((current) => chooseAbc(current, choice, choices))}
        activityChoices={settings.map((s) => ({ key: s.key, label: s.label }))}
        activity={activeSetting}
        onActivity={setSetting}
        wording={SETTING_FILTER_WORDING}
      />
      <div className="cv-log-cards">
        <FormCard log={log} />
        <section className="cv-results-region" aria-label="Summary">
          <h2>Summary</h2>
          <ul className="cv-results-blocks">
            {blocks.map((b) => (
              <li key={b.behavior} className={`cv-results-block${effective === b.behavior ? ' is-outlined' : ''}`} style={{ borderTopColor: colorOf(b.behavior), outlineColor: colorOf(b.behavior) }}>
                <p className="cv-results-block-name cv-wrap">{b.behavior}</p>
                <p className="cv-results-value">{b.count}</p>
                <p className="cv-muted">{b.share}</p>
              </li>
            ))}
          </ul>
          {note && <p className="cv-results-note">{note}</p>}
        </section>
      </div>
      <p className="cv-log-reported">{INFORMANT_REPORTED_LINE}</p>
      <section className="cv-results-region" aria-label={ABC_PAIRINGS_TITLE}>
        <div className="cv-results-region-head">
          <h2>{ABC_PAIRINGS_TITLE}</h2>
          <InfoButton label={ABC_PAIRINGS_INFO_LABEL} tip={plan.showToggle ? PAIRINGS_TIP_ALL : PAIRINGS_TIP_ONE} />
          {plan.showToggle && <DiagramLayoutSwitch layout={plan.layout} combinedAvailable={plan.combinedAvailable} onChange={setLayout} />}
        </div>
        {absent.length > 0 && (
          <ul className="cv-log-absent">
            {absent.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ul>
        )}
        <AbcDiagramContent entries={entries} behaviors={behaviors} active={effective} layout={plan.layout} onLayoutChange={setLayout} colorOf={colorOf} wording={wording} showLayoutSwitch={false} />
      </section>
      <IncidentsCard
        incidents={tableIncidents}
        grouping={grouping}
        onGrouping={setGrouping}
        teacherWords={teacherWords}
        active={effective}
        colorOf={colorOf}
        onAddIncidents={onAddIncidents}
        onEditIncident={onEditIncident}
      />
    </div>
  );
}

function FormCard({ log }: { log: Row }) {
  return (
    <section className="cv-results-region" aria-label="Form">
      <h2>Form</h2>
      <dl className="cv-log-form">
        {formCardRows(log).map((row) => (
          <div key={row.term}>
            <dt>{row.term}</dt>
            <dd className="cv-wrap">{row.value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

function IncidentsCard({
  incidents,
  grouping,
  onGrouping,
  teacherWords,
  active,
  colorOf,
  onAddIncidents,
  onEditIncident,
}: {
  incidents: TeacherLogIncident[];
  grouping: 'date' | 'setting';
  onGrouping: (grouping: 'date' | 'setting') => void;
  teacherWords: boolean;
  active: string | null;
  colorOf: (name: string) => string;
  onAddIncidents?: () => void;
  onEditIncident: (entryId: string) => void;
}) {
  const groupLabel = useId();
  const groups = grouping === 'setting' ? groupIncidentsBySetting(incidents) : [{ key: 'all', heading: null, incidents: sortIncidents(incidents) }];
  const chips = (tags: IncidentTag[], note: string | null) => (
    <div className="cv-abc-table__tags">
      {tags.map((t) => (
        <span key={t.id} className="cv-abc-chip">
          {teacherWords ? t.printed : t.tag}
        </span>
      ))}
      {note && <span className="cv-log-note cv-wrap">{note}</span>}
    </div>
  );
  return (
    <section className="cv-results-region" aria-label="Incidents">
      <div className="cv-results-region-head">
        <h2>Incidents</h2>
        <div className="cv-log-grouping">
          <span id={groupLabel}>{GROUP_BY}</span>
          <div role="group" aria-labelledby={groupLabel} className="cv-results-switch">
            {(['date', 'setting'] as const).map((g) => (
              <button key={g} type="button" aria-pressed={grouping === g} onClick={() => onGrouping(g)}>
                {g === 'date' ? 'Date' : 'Setting'}
              </button>
            ))}
          </div>
        </div>
        {onAddIncidents && (
          <button type="button" className="cv-button cv-log-add" onClick={onAddIncidents}>
            {ADD_INCIDENTS}
          </button>
        )}
      </div>
      <p className="cv-muted cv-log-count">{incidentsLine(incidents.length, grouping)}</p>
      <table className="cv-abc-table__table cv-log-table">
        <thead>
          <tr>
            {INCIDENT_COLUMNS.map((c) => (
              <th key={c} scope="col">
                {c}
              </th>
            ))}
            <th scope="col">
              <span className="cv-log-hidden">Actions</span>
            </th>
          </tr>
        </thead>
        {groups.map((group) => (
          <tbody key={group.key ?? 'none'}>
            {group.heading && (
              <tr className="cv-log-group">
                <th colSpan={5} scope="rowgroup">
                  {group.heading}
                </th>
              </tr>
            )}
            {group.incidents.map((incident, index) => (
              <tr key={incident.id || index} data-incident-id={incident.id}>
                <td className="cv-log-when">
                  {whenLines(incident, grouping === 'setting').map((line, i) => (
                    <span key={i} className={i === 0 ? 'cv-log-when-date' : 'cv-log-when-line'}>
                      {line}
                    </span>
                  ))}
                </td>
                <td>{chips(incident.antecedents, incident.antecedentNote)}</td>
                <td>
                  <div className="cv-abc-table__tags">
                    {incident.behaviors.map((b) => (
                      <span key={b} className="cv-log-behavior" data-faded={active !== null && b !== active ? true : undefined}>
                        <span className="cv-abc-table__swatch" style={{ background: colorOf(b) }} aria-hidden="true" />
                        {b}
                      </span>
                    ))}
                    {incident.description && <span className="cv-log-note cv-wrap">{incident.description}</span>}
                  </div>
                </td>
                <td>{chips(incident.consequences, incident.consequenceNote)}</td>
                <td>
                  {incident.id && (
                    <button type="button" className="cv-button cv-log-edit" onClick={() => onEditIncident(incident.id)}>
                      {EDIT_INCIDENT}
                    </button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        ))}
      </table>
    </section>
  );
}
