// Behaviours on a figure: adding one with the place and marker it takes,
// moving or removing a line, and switching the figure's method or measure.
import { useState } from 'react';
import { addBehavior, changeMeasure, moveLineToRow, removeBehavior, LIMITED_TEXT, REMOVED_TEXT } from './editing';
import type { GraphData } from './drafting';
import type { FigureDefinition, FigureLine, FigureRow, Marker } from './figure';
import { MARKER_NAMES } from './customize';
import {
  NEW_ROW_PLACE_HINT, OWN_ROW_TEXT, addableBehaviors, behaviorPlaces, canMoveToOwnRow, firstFreeMarker, lineTargets, markerOrder, measureKeyText,
  measureText, offeredMeasures, usedByText, type BehaviorPlaceOption,
} from './places';
import { shortDate } from './figureSvg';

type Edit = (change: (f: FigureDefinition) => FigureDefinition) => boolean;

const sessionsText = (n: number) => `${n} ${n === 1 ? 'session' : 'sessions'}`;
const rangeText = (first: string, last: string) => (first === '' ? '' : first === last ? shortDate(first) : `${shortDate(first)} to ${shortDate(last)}`);

/** The add list: a behaviour, where it goes, and the marker it takes there. */
export function AddBehaviorPlaces({ figure, data, onEdit }: { figure: FigureDefinition; data: GraphData; onEdit: Edit }) {
  const behaviors = addableBehaviors(figure, data);
  const [behavior, setBehavior] = useState('');
  const chosen = behaviors.find((b) => b.name === behavior && b.compatible);
  const places = chosen ? behaviorPlaces(figure, data, chosen.name) : [];
  const [place, setPlace] = useState<string>('');
  const option: BehaviorPlaceOption | undefined = places.find((p) => p.place === place && p.refusal === null) ?? places.find((p) => p.refusal === null);
  const [marker, setMarker] = useState<Marker | ''>('');
  const markerChoice: Marker | undefined = option ? (marker !== '' && option.usedMarkers[marker] === undefined ? marker : firstFreeMarker(figure, option)) : undefined;
  if (behaviors.length === 0) return null;

  const add = () => {
    if (!chosen || !option || !markerChoice) return;
    const added = onEdit((f) => addBehavior(f, data, chosen.name, option.place === 'newRow' ? 'newRow' : { rowId: option.place }, markerChoice));
    if (added) {
      setBehavior('');
      setPlace('');
      setMarker('');
    }
  };
  return (
    <fieldset className="cv-graph-add" aria-label="Add a behavior">
      <legend>Add a behavior</legend>
      <label className="cv-field">
        Behavior
        <select aria-label="Behavior to add" value={chosen ? chosen.name : ''} onChange={(e) => setBehavior(e.target.value)}>
          <option value="">Choose a behavior</option>
          {behaviors.map((b) => (
            <option key={b.name} value={b.name} disabled={!b.compatible}>
              {b.name} · {sessionsText(b.sessionCount)}
              {b.firstDate ? ` · ${rangeText(b.firstDate, b.lastDate)}` : ''}
              {b.compatible ? '' : ' · recorded with another method'}
            </option>
          ))}
        </select>
      </label>
      {chosen && (
        <fieldset className="cv-choice cv-places">
          <legend>Where to add it</legend>
          {places.map((p) => (
            <label key={p.place} className="cv-check cv-place">
              <input
                type="radio"
                name={`${figure.id}-place`}
                disabled={p.refusal !== null}
                checked={option?.place === p.place}
                onChange={() => {
                  setPlace(p.place);
                  setMarker('');
                }}
              />
              <span>
                {p.text}
                {p.refusal !== null && <span className="cv-muted"> · {p.refusal}</span>}
                {p.place === 'newRow' && <span className="cv-muted cv-place-hint">{NEW_ROW_PLACE_HINT}</span>}
              </span>
            </label>
          ))}
        </fieldset>
      )}
      {chosen && option && (
        <label className="cv-field">
          Marker
          <select aria-label="Marker of the new line" value={markerChoice} onChange={(e) => setMarker(e.target.value as Marker)}>
            {markerOrder(figure).map((m) => (
              <option key={m} value={m} disabled={option.usedMarkers[m] !== undefined}>
                {MARKER_NAMES[m]}
                {option.usedMarkers[m] !== undefined ? ` · ${usedByText(option.usedMarkers[m]!)}` : ''}
              </option>
            ))}
          </select>
        </label>
      )}
      <button type="button" className="cv-button" disabled={!chosen || !option} onClick={add}>
        Add behavior
      </button>
    </fieldset>
  );
}

/** What one line can do: move to another row, onto a row of its own, or leave the figure. */
export function LineActions({ figure, data, row, line, onEdit }: { figure: FigureDefinition; data: GraphData; row: FigureRow; line: FigureLine; onEdit: Edit }) {
  const targets = lineTargets(figure, data, line.id);
  const own = canMoveToOwnRow(row);
  const lineCount = figure.tiers.reduce((n, r) => n + r.lines.length, 0);
  const [target, setTarget] = useState('');
  const chosen = targets.some((t) => t.rowId === target) || (own && target === 'own') ? target : '';
  return (
    <div className="cv-line-actions" role="group" aria-label={`${line.behaviorName} line`}>
      {(targets.length > 0 || own) && (
        <>
          <select aria-label={`Move ${line.behaviorName} to`} value={chosen} onChange={(e) => setTarget(e.target.value)}>
            <option value="">Move to…</option>
            {targets.map((t) => (
              <option key={t.rowId} value={t.rowId}>
                {t.text}
              </option>
            ))}
            {own && <option value="own">{OWN_ROW_TEXT}</option>}
          </select>
          <button
            type="button"
            className="cv-button"
            disabled={chosen === ''}
            onClick={() => {
              if (onEdit((f) => moveLineToRow(f, data, line.id, chosen === 'own' ? 'own' : chosen))) setTarget('');
            }}
          >
            Move
          </button>
        </>
      )}
      {lineCount > 1 && (
        <button type="button" className="cv-button" onClick={() => onEdit((f) => removeBehavior(f, data, line.id))}>
          Remove {line.behaviorName}
        </button>
      )}
    </div>
  );
}

/** The figure's method and measure; a switch that drops or narrows rows says which. */
export function MeasureChooser({
  figure, data, onEdit, onNotice,
}: { figure: FigureDefinition; data: GraphData; onEdit: Edit; onNotice: (texts: string[]) => void }) {
  const offered = offeredMeasures(figure, data);
  if (offered.length < 2) return null;
  return (
    <label className="cv-field">
      Method and measure
      <select
        value={measureKeyText(figure.measure)}
        onChange={(e) => {
          const measure = offered.find((m) => measureKeyText(m) === e.target.value);
          if (!measure) return;
          let report: string[] = [];
          const changed = onEdit((f) => {
            const result = changeMeasure(f, data, measure);
            report = [result.removed.length ? REMOVED_TEXT(result.removed) : '', result.limited.length ? LIMITED_TEXT(result.limited) : ''].filter(Boolean);
            return result.figure;
          });
          if (changed) onNotice(report);
        }}
      >
        {offered.map((m) => (
          <option key={measureKeyText(m)} value={measureKeyText(m)}>
            {measureText(m)}
          </option>
        ))}
      </select>
    </label>
  );
}
