// The Customize panel of the graph editor: titles and caption, axes, markers,
// analysis lines and phase-line breaks, each group folded behind a one-line
// summary. Texts are taken as typed; numbers are checked when the field is
// left or Enter is pressed, and a refused number stays in its field beside
// the reason.
import { useEffect, useId, useRef, useState } from 'react';
import { automaticCaption, JOURNAL_MARKER_ORDER, lineMarkers, type FigureDefinition, type Marker, type PhaseOverlays } from './figure';
import { MARKER_NAMES, CLICK_TITLE_HINT, NO_GOAL_PLACEHOLDER, analysisSummary, automaticMaximum, automaticTickInterval, automaticXTitle, axesSummary,
  distinctLines, hasLabelChoice, markersSummary, overlayState, phaseLinesSummary, readNumber, setAutomaticCaption, setAxisNumber, setAxisTitle,
  setCaptionText, setDirection, setGoal, setLineLabels, setLineMarker, setOverlayEverywhere, setXLabels, titlesSummary, xLabelsOf,
  type NumberField, type SwitchState } from './customize';
import { MEASURE_TITLES, type FigureData } from './figureData';

type Edit = (change: (f: FigureDefinition) => FigureDefinition) => void;

export function CustomizePanel({ figure, data, onEdit }: { figure: FigureDefinition; data: Pick<FigureData, 'yMax' | 'measureKey'>; onEdit: Edit }) {
  const markers = lineMarkers(figure, figure.style);
  const lines = figure.tiers.flatMap((r) => r.lines.map((line) => ({ line, row: r })));
  const severalLines = lines.length > 1;
  const pnd = overlayState(figure, 'pndPem') !== 'off';
  return (
    <section aria-labelledby="cv-customize" className="cv-customize">
      <h3 id="cv-customize">Customize</h3>

      <Group title="Titles and caption" summary={titlesSummary(figure)}>
        <TextField
          label="X-axis title"
          value={figure.axis.xLabel ?? ''}
          placeholder={automaticXTitle(figure)}
          onChange={(text) => onEdit((f) => setAxisTitle(f, 'xLabel', text))}
        />
        <TextField
          label="Y-axis title"
          value={figure.axis.yLabel ?? ''}
          placeholder={MEASURE_TITLES[data.measureKey]}
          onChange={(text) => onEdit((f) => setAxisTitle(f, 'yLabel', text))}
        />
        <TextField
          label="Caption"
          multiline
          value={figure.captionIsAuto ? '' : figure.caption}
          placeholder={automaticCaption(figure)}
          onChange={(text) => onEdit((f) => (text.trim() === '' ? setAutomaticCaption(f, true) : setCaptionText(f, text)))}
        />
        <label className="cv-check">
          <input type="checkbox" checked={figure.captionIsAuto} onChange={(e) => onEdit((f) => setAutomaticCaption(f, e.target.checked))} />
          Use automatic caption
        </label>
        <p className="cv-muted">{CLICK_TITLE_HINT}</p>
      </Group>

      <Group title="Axes" summary={axesSummary(figure, data)}>
        <fieldset className="cv-choice">
          <legend>X-axis labels</legend>
          {(['dates', 'sessions'] as const).map((mode) => (
            <label key={mode} className="cv-check">
              <input type="radio" name={`${figure.id}-xlabels`} checked={xLabelsOf(figure) === mode} onChange={() => onEdit((f) => setXLabels(f, mode))} />
              {mode === 'dates' ? 'Dates' : 'Session numbers'}
            </label>
          ))}
        </fieldset>
        <NumberInput
          label="Y-axis maximum"
          field="yMax"
          value={figure.axis.yMax ?? null}
          placeholder={String(automaticMaximum(figure, data))}
          onCommit={(value) => onEdit((f) => setAxisNumber(f, 'yMax', value))}
        />
        <NumberInput
          label="Tick interval"
          field="tickInterval"
          value={figure.axis.tickInterval ?? null}
          placeholder={String(automaticTickInterval(figure, data))}
          onCommit={(value) => onEdit((f) => setAxisNumber(f, 'tickInterval', value))}
        />
      </Group>

      <Group title="Markers" summary={markersSummary(figure)}>
        {distinctLines(figure).map(({ line }) => (
          <label key={line.id} className="cv-field">
            {severalLines ? line.behaviorName : 'Marker'}
            <select
              aria-label={`Marker for ${line.behaviorName}`}
              value={markers[line.id]}
              onChange={(e) => onEdit((f) => setLineMarker(f, line.id, e.target.value as Marker))}
            >
              {JOURNAL_MARKER_ORDER.map((m) => (
                <option key={m} value={m}>
                  {MARKER_NAMES[m]}
                </option>
              ))}
            </select>
          </label>
        ))}
        {hasLabelChoice(figure) && (
          <fieldset className="cv-choice">
            <legend>Labels</legend>
            {(['arrows', 'legend'] as const).map((mode) => (
              <label key={mode} className="cv-check">
                <input type="radio" name={`${figure.id}-linelabels`} checked={figure.lineLabels === mode} onChange={() => onEdit((f) => setLineLabels(f, mode))} />
                {mode === 'arrows' ? 'Arrows' : 'Legend'}
              </label>
            ))}
          </fieldset>
        )}
      </Group>

      <Group title="Analysis" summary={analysisSummary(figure)}>
        {lines.map(({ line }) => (
          <NumberInput
            key={line.id}
            label={severalLines ? `Goal line for ${line.behaviorName}` : 'Goal line'}
            field="goal"
            value={line.goal}
            placeholder={NO_GOAL_PLACEHOLDER}
            onCommit={(value) => onEdit((f) => setGoal(f, line.id, value))}
          />
        ))}
        <OverlaySwitch figure={figure} overlay="trend" label="Trend line" onEdit={onEdit} />
        <OverlaySwitch figure={figure} overlay="mean" label="Phase means" onEdit={onEdit} />
        <OverlaySwitch figure={figure} overlay="pndPem" label="PND/PEM shading" onEdit={onEdit} />
        {pnd &&
          distinctLines(figure).map(({ line }) => (
            <fieldset key={line.id} className="cv-choice">
              <legend>{severalLines ? `Direction of improvement for ${line.behaviorName}` : 'Direction of improvement'}</legend>
              {(['increase', 'decrease'] as const).map((direction) => (
                <label key={direction} className="cv-check">
                  <input
                    type="radio"
                    name={`${line.id}-direction`}
                    checked={line.direction === direction}
                    onChange={() => onEdit((f) => setDirection(f, line.id, direction))}
                  />
                  {direction === 'increase' ? 'Increase' : 'Decrease'}
                </label>
              ))}
            </fieldset>
          ))}
      </Group>

      <Group title="Phase lines" summary={phaseLinesSummary(figure)}>
        <OverlaySwitch figure={figure} overlay="pathBreak" label="Break the data path at each phase line" onEdit={onEdit} />
      </Group>
    </section>
  );
}

function Group({ title, summary, children }: { title: string; summary: string; children: React.ReactNode }) {
  return (
    <details className="cv-customize-group">
      <summary>
        <span className="cv-customize-name">{title}</span>
        <span className="cv-muted cv-customize-summary">{summary}</span>
      </summary>
      <div className="cv-customize-body">{children}</div>
    </details>
  );
}

/** A switch over every phase of every row; shown mixed while only some phases have it, and a click then turns it on everywhere. */
function OverlaySwitch({ figure, overlay, label, onEdit }: { figure: FigureDefinition; overlay: keyof PhaseOverlays; label: string; onEdit: Edit }) {
  const state: SwitchState = overlayState(figure, overlay);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = state === 'mixed';
  }, [state]);
  return (
    <label className="cv-check">
      <input
        ref={ref}
        type="checkbox"
        checked={state === 'on'}
        aria-checked={state === 'mixed' ? 'mixed' : state === 'on'}
        onChange={() => onEdit((f) => setOverlayEverywhere(f, overlay, state !== 'on'))}
      />
      {label}
    </label>
  );
}

/** Free text handed to the figure as it is typed; the field keeps the text exactly as typed. */
export function TextField({
  label, value, placeholder, multiline = false, onChange,
}: { label: string; value: string; placeholder: string; multiline?: boolean; onChange: (text: string) => void }) {
  const [text, setText] = useState(value);
  useEffect(() => {
    setText((current) => (current.trim() === value.trim() ? current : value));
  }, [value]);
  const change = (next: string) => {
    setText(next);
    onChange(next);
  };
  return (
    <label className="cv-field">
      {label}
      {multiline ? (
        <textarea rows={2} value={text} placeholder={placeholder} onChange={(e) => change(e.target.value)} />
      ) : (
        <input value={text} placeholder={placeholder} onChange={(e) => change(e.target.value)} />
      )}
    </label>
  );
}

/** A number taken when the field is left or Enter is pressed; an empty field removes the setting. */
export function NumberInput({
  label, field, value, placeholder, onCommit,
}: { label: string; field: NumberField; value: number | null; placeholder: string; onCommit: (value: number | null) => void }) {
  const shown = value === null ? '' : String(value);
  const [text, setText] = useState(shown);
  const [error, setError] = useState<string | null>(null);
  const errorId = useId();
  useEffect(() => {
    setText(shown);
    setError(null);
  }, [shown]);
  const commit = () => {
    const read = readNumber(text, field);
    if ('error' in read) {
      setError(read.error);
      return;
    }
    setError(null);
    if (read.value !== value) onCommit(read.value);
  };
  return (
    <label className="cv-field">
      {label}
      <input
        inputMode="decimal"
        value={text}
        placeholder={placeholder}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        onChange={(e) => {
          setText(e.target.value);
          if (error) setError(null);
        }}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          }
        }}
      />
      {error && (
        <span id={errorId} role="alert" className="cv-field-error">
          {error}
        </span>
      )}
    </label>
  );
}
