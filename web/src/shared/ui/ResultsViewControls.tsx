// The row of view controls above a session's results: the behaviour toggles
// (or the ABC behaviour) and the activity filter. Wide, they sit in labelled
// rows of buttons; in a narrow results area each becomes a menu button.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import type { SessionRecord } from '../../data/records/session';
import { GENERAL_SET } from '../../domain/abc/activitySets';
import { sessionActivitySet } from '../../domain/recording/activityLog';
import { MenuContent } from './ui';
import {
  abcChoices as abcChoicesOf,
  activityChoices as activityChoicesOf,
  behaviorFilterKind,
  behaviorsWithEntries,
  chooseAbc,
  chooseActivity,
  controlsShown,
  effectiveAbcBehavior,
  entriesInActivity,
  isCompactWidth,
  toggleVisible,
  ALL_CHOICE,
  BEHAVIORS_ROW,
  SELECT_BEHAVIOR_LABEL,
  SESSION_ACTIVITY_WORDING,
  SHOW_BEHAVIORS_LABEL,
  abcSelectorText,
  activityFilterText,
  behaviorToggleText,
  compactLegend,
  toggleTitle,
  type AbcChoice,
  type ActivityChoice,
  type ControlsShown,
  type FilterWording,
} from '../../domain/results/viewControls';

export interface ControlBehavior {
  name: string;
  index: number;
  color: string;
}

export interface ResultsViewControlsProps {
  shown: ControlsShown;
  compact: boolean;
  /** The width of the row, for what the compact behaviour button carries in front; 0 when not measured. */
  rowWidth?: number;
  behaviors: readonly ControlBehavior[];
  visible: ReadonlySet<number>;
  onToggle: (index: number) => void;
  abcChoices: readonly AbcChoice[];
  /** The behaviour the ABC results are read for; null for all. */
  abcBehavior: string | null;
  onChooseAbc: (choice: string | null) => void;
  activityChoices: readonly ActivityChoice[];
  activity: string | null;
  onActivity: (key: string | null) => void;
  wording?: FilterWording;
}

// Radix radio groups carry text values; "All" is the one value no behaviour name can be mistaken for.
const ALL_VALUE = '\u0000all';

// Text widths are estimated from character counts; nothing here is measured.
const CHAR_PX = 7;
const legendWidth = (behaviors: readonly ControlBehavior[]) => behaviors.reduce((w, b) => w + 12 + 6 + b.name.length * CHAR_PX + 12, 0);
const buttonWidth = (text: string) => text.length * CHAR_PX + 40;

function Swatch({ color, filled }: { color: string; filled: boolean }) {
  return <span className="cv-results-control-swatch" aria-hidden="true" style={filled ? { background: color, borderColor: color } : { borderColor: color }} />;
}

export function ResultsViewControls(props: ResultsViewControlsProps) {
  const { shown } = props;
  if (!shown.row) return null;
  return props.compact ? <CompactControls {...props} /> : <WideControls {...props} />;
}

function WideControls({ shown, behaviors, visible, onToggle, abcChoices, abcBehavior, onChooseAbc, activityChoices, activity, onActivity, wording = SESSION_ACTIVITY_WORDING }: ResultsViewControlsProps) {
  const colorOf = (name: string) => behaviors.find((b) => b.name === name)?.color ?? 'var(--cv-accent)';
  return (
    <div className="cv-results-controls" data-layout="wide">
      {(shown.toggle || shown.selector) && (
        <div className="cv-results-controls-row">
          <span className="cv-results-controls-key" aria-hidden="true">
            {BEHAVIORS_ROW}
          </span>
          {shown.toggle && (
            <div role="group" aria-label={SHOW_BEHAVIORS_LABEL} className="cv-results-chips">
              {behaviors.map((b) => (
                <button
                  key={b.index}
                  type="button"
                  className="cv-results-chip"
                  aria-pressed={visible.has(b.index)}
                  title={toggleTitle(visible, b.index)}
                  onClick={() => onToggle(b.index)}
                >
                  <Swatch color={b.color} filled={visible.has(b.index)} />
                  <span className="cv-wrap">{b.name}</span>
                </button>
              ))}
            </div>
          )}
          {shown.selector && (
            <div role="group" aria-label={SELECT_BEHAVIOR_LABEL} className="cv-results-chips">
              {abcChoices.map((c) => (
                <button
                  key={c.value ?? ALL_VALUE}
                  type="button"
                  className="cv-results-chip"
                  aria-pressed={abcBehavior === c.value}
                  disabled={c.disabled}
                  title={c.title}
                  onClick={() => onChooseAbc(c.value)}
                >
                  {c.value !== null && <Swatch color={colorOf(c.value)} filled={!c.disabled} />}
                  <span className="cv-wrap">{c.label}</span>
                  {c.count !== null && <span className="cv-results-chip-count">{c.count}</span>}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      {shown.activity && (
        <div className="cv-results-controls-row">
          <span className="cv-results-controls-key" aria-hidden="true">
            {wording.key}
          </span>
          <div role="group" aria-label={wording.label} className="cv-results-chips">
            {[{ key: null, label: wording.all }, ...activityChoices].map((c) => (
              <button key={c.key ?? ALL_VALUE} type="button" className="cv-results-chip" aria-pressed={activity === c.key} onClick={() => onActivity(c.key)}>
                <span className="cv-wrap">{c.label}</span>
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

function CompactControls({
  shown,
  rowWidth = 0,
  behaviors,
  visible,
  onToggle,
  abcChoices,
  abcBehavior,
  onChooseAbc,
  activityChoices,
  activity,
  onActivity,
  wording = SESSION_ACTIVITY_WORDING,
}: ResultsViewControlsProps) {
  const colorOf = (name: string) => behaviors.find((b) => b.name === name)?.color ?? 'var(--cv-accent)';
  const toggleText = behaviorToggleText(behaviors.filter((b) => visible.has(b.index)).length, behaviors.length);
  const activityText = activityFilterText(activity, activityChoices, wording);
  const trailing = shown.activity ? buttonWidth(activityText) : 0;
  const front = rowWidth > 0 ? compactLegend(rowWidth - buttonWidth(toggleText), { legend: legendWidth(behaviors), swatches: behaviors.length * 16, trailing }) : 'none';
  return (
    <div className="cv-results-controls" data-layout="compact">
      {shown.toggle && (
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="cv-button cv-results-control-menu" aria-label={`${SHOW_BEHAVIORS_LABEL}: ${toggleText}`}>
            {front !== 'none' && (
              <span className="cv-results-control-legend" aria-hidden="true">
                {behaviors.map((b) => (
                  <span key={b.index} className="cv-results-control-legend-item">
                    <Swatch color={b.color} filled={visible.has(b.index)} />
                    {front === 'legend' && b.name}
                  </span>
                ))}
              </span>
            )}
            {toggleText} ▾
          </DropdownMenu.Trigger>
          <MenuContent align="start" label={SHOW_BEHAVIORS_LABEL}>
            {behaviors.map((b) => (
              <DropdownMenu.CheckboxItem
                key={b.index}
                className="cv-menu-item"
                checked={visible.has(b.index)}
                title={toggleTitle(visible, b.index)}
                // The menu stays open, so several behaviours can be turned off in one go.
                onSelect={(e) => (e.preventDefault(), onToggle(b.index))}
              >
                <Swatch color={b.color} filled={visible.has(b.index)} />
                <span className="cv-wrap">{b.name}</span>
              </DropdownMenu.CheckboxItem>
            ))}
          </MenuContent>
        </DropdownMenu.Root>
      )}
      {shown.selector && (
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="cv-button cv-results-control-menu" aria-label={`${SELECT_BEHAVIOR_LABEL}: ${abcSelectorText(abcBehavior)}`}>
            {abcSelectorText(abcBehavior)} ▾
          </DropdownMenu.Trigger>
          <MenuContent align="start" label={SELECT_BEHAVIOR_LABEL}>
            <DropdownMenu.RadioGroup value={abcBehavior ?? ALL_VALUE} onValueChange={(v) => onChooseAbc(v === ALL_VALUE ? null : v)}>
              {abcChoices.map((c) => (
                <DropdownMenu.RadioItem key={c.value ?? ALL_VALUE} className="cv-menu-item" value={c.value ?? ALL_VALUE} disabled={c.disabled} title={c.title}>
                  {c.value !== null && <Swatch color={colorOf(c.value)} filled={!c.disabled} />}
                  <span className="cv-wrap">{c.value === null ? ALL_CHOICE : c.label}</span>
                  {c.count !== null && <span className="cv-results-chip-count">{c.count}</span>}
                  <DropdownMenu.ItemIndicator className="cv-results-control-check">✓</DropdownMenu.ItemIndicator>
                </DropdownMenu.RadioItem>
              ))}
            </DropdownMenu.RadioGroup>
          </MenuContent>
        </DropdownMenu.Root>
      )}
      {shown.activity && (
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="cv-button cv-results-control-menu" aria-label={`${wording.label}: ${activityText}`}>
            {activityText} ▾
          </DropdownMenu.Trigger>
          <MenuContent align="start" label={wording.label}>
            <DropdownMenu.RadioGroup value={activity ?? ALL_VALUE} onValueChange={(v) => onActivity(v === ALL_VALUE ? null : v)}>
              {[{ key: null, label: wording.all }, ...activityChoices].map((c) => (
                <DropdownMenu.RadioItem key={c.key ?? ALL_VALUE} className="cv-menu-item" value={c.key ?? ALL_VALUE}>
                  <span className="cv-wrap">{c.label}</span>
                  <DropdownMenu.ItemIndicator className="cv-results-control-check">✓</DropdownMenu.ItemIndicator>
                </DropdownMenu.RadioItem>
              ))}
            </DropdownMenu.RadioGroup>
          </MenuContent>
        </DropdownMenu.Root>
      )}
    </div>
  );
}

/** The width of an element's content box: what the resize observer reports, read at once. */
function contentWidth(element: HTMLElement): number {
  const style = getComputedStyle(element);
  const sides = [style.paddingLeft, style.paddingRight, style.borderLeftWidth, style.borderRightWidth].reduce((sum, side) => sum + (parseFloat(side) || 0), 0);
  return Math.max(0, element.getBoundingClientRect().width - sides);
}

/**
 * The element's content width, or null until it has been measured. It is
 * measured before the first paint, and measured the same way as the resize
 * observer measures it afterwards: the observer's first report, which comes
 * after the first paint, then changes nothing, and a long screen is not drawn
 * again for nothing. A change under half a pixel is no change.
 */
export function useMeasuredElementWidth(ref: RefObject<HTMLElement | null>): number | null {
  const [width, setWidth] = useState<number | null>(null);
  const shown = useRef<number | null>(null);
  // Measured before the first paint, so a narrow area never shows the wide layout first.
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const show = (next: number) => {
      if (shown.current !== null && Math.abs(shown.current - next) < 0.5) return;
      shown.current = next;
      setWidth(next);
    };
    show(contentWidth(element));
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => show(entries[0]?.contentRect.width ?? 0));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

/** The width of an element, following it as it changes; 0 until measured. */
export function useElementWidth(ref: RefObject<HTMLElement | null>): number {
  return useMeasuredElementWidth(ref) ?? 0;
}

export interface ViewChoices {
  /** The row of controls, or null when none shows. */
  controls: ReactNode;
  /** The session's behaviours with the hidden ones left without a name, so every position stays where it was. */
  shownBehaviors: unknown[];
  visibleInfos: ControlBehavior[];
  visibleNames: string[];
  /** The chosen activity as the log knows it, and its name; null for all activities. */
  activity: string | null;
  activityLabel: string | null;
  /** The behaviour an ABC session is read for (null: all) and its entries inside the activity. */
  abcBehavior: string | null;
  abcEntries: unknown[];
}

/** The state of the view controls of one session, and what they let through. */
export function useViewChoices(session: SessionRecord, abcEntriesAll: readonly unknown[], infos: readonly ControlBehavior[], areaWidth: number): ViewChoices {
  const kind = behaviorFilterKind(session.method);
  const all = useMemo(() => infos.map((b) => b.index), [infos]);
  const [visibleChoice, setVisible] = useState<ReadonlySet<number> | null>(null);
  const [activityChoice, setActivity] = useState<string | null>(null);
  const [abcActive, setAbcActive] = useState<string | null>(null);
  const choices = useMemo(() => activityChoicesOf(session.activityLog, sessionActivitySet(session.activitySet) ?? GENERAL_SET), [session.activityLog, session.activitySet]);
  const activity = chooseActivity(activityChoice, choices);
  const names = useMemo(() => infos.map((b) => b.name), [infos]);
  const abcEntries = useMemo(() => entriesInActivity(abcEntriesAll, activity, session.activityLog), [abcEntriesAll, activity, session.activityLog]);
  const abcBehavior = effectiveAbcBehavior(abcActive, behaviorsWithEntries(names, abcEntries));
  const abcChoices = abcChoicesOf(names, abcEntriesAll, abcEntries);
  const shown = controlsShown({ kind, behaviorCount: infos.length, abcBehaviorsWithEntries: behaviorsWithEntries(names, abcEntriesAll).length, activityCount: choices.length });
  // Behaviours the session no longer has drop out of the choice; nothing left visible shows them all.
  const kept = shown.toggle && visibleChoice ? all.filter((i) => visibleChoice.has(i)) : all;
  const visible = new Set(kept.length > 0 ? kept : all);
  const behaviors = Array.isArray(session.behaviors) ? session.behaviors : [];
  const controls = shown.row ? (
    <ResultsViewControls
      shown={shown}
      compact={isCompactWidth(areaWidth)}
      rowWidth={areaWidth}
      behaviors={infos}
      visible={visible}
      onToggle={(index) => setVisible(toggleVisible(visible, index, all))}
      abcChoices={abcChoices}
      abcBehavior={abcBehavior}
      onChooseAbc={(choice) => setAbcActive((current) => chooseAbc(current, choice, abcChoices))}
      activityChoices={choices}
      activity={activity}
      onActivity={setActivity}
    />
  ) : null;
  return {
    controls,
    shownBehaviors: behaviors.map((b, i) => (visible.has(i) || !all.includes(i) ? b : '')),
    visibleInfos: infos.filter((b) => visible.has(b.index)),
    visibleNames: infos.filter((b) => visible.has(b.index)).map((b) => b.name),
    activity,
    activityLabel: activity === null ? null : (choices.find((c) => c.key === activity)?.label ?? activity),
    abcBehavior,
    abcEntries,
  };
}
