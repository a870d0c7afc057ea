// The episodes of a duration session and the trials of a latency session on
// the results screen, each one correctable: added, edited, deleted and put
// back with Undo. Every change is written at once through the screen's save.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useState, type FormEvent, type KeyboardEvent } from 'react';
import type { SessionRecord } from '../../data/records/session';
import type { Row } from '../../data/runtime';
import { MenuContent, MenuItem } from '../../shared/ui/ui';
import type { ResultsEdits } from '../../domain/results/resultsEdits';
import { editTrial, episodeBehaviorIndex, episodeProblem, latencyText, newEpisode, newTrial, parseMinutesSeconds, restoreInOrder, retimeEpisode } from '../../domain/results/entryEdits';
import { minutesSeconds } from '../../domain/results/statistics';

const rows = (v: unknown): Row[] => (Array.isArray(v) ? v.filter((x): x is Row => !!x && typeof x === 'object') : []);
const nameOf = (b: unknown, i: number) => (typeof b === 'string' ? b : b && typeof b === 'object' && typeof (b as Row).name === 'string' ? ((b as Row).name as string) : `Behavior ${i + 1}`);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

interface Behavior {
  index: number;
  name: string;
  color: string;
}


/** "Episode deleted." with the Undo that puts it back. */
export function UndoNotice({ text, onUndo }: { text: string; onUndo: () => void }) {
  return (
    <p className="cv-results-undo" role="status">
      {text}{' '}
      <button type="button" className="cv-link" onClick={onUndo}>
        Undo
      </button>
    </p>
  );
}

function BehaviorSelect({ infos, value, onChange }: { infos: Behavior[]; value: number; onChange: (index: number) => void }) {
  if (infos.length < 2) return null;
  return (
    <label>
      Behavior{' '}
      <select value={value} onChange={(e) => onChange(Number(e.target.value))}>
        {infos.map((b) => (
          <option key={b.index} value={b.index}>
            {b.name}
          </option>
        ))}
      </select>
    </label>
  );
}

/** Save and Cancel of an entry editor, and why the last save was refused. */
function EditorButtons({ problem, onCancel }: { problem: string | null; onCancel: () => void }) {
  return (
    <>
      <button type="submit" className="cv-button cv-primary">
        Save
      </button>
      <button type="button" className="cv-button" onClick={onCancel}>
        Cancel
      </button>
      {problem && (
        <p role="alert" className="cv-results-time-notice">
          {problem}
        </p>
      )}
    </>
  );
}

// Duration episodes

interface EpisodeDraft {
  /** Position in the list of the episode edited; null for a new one. */
  at: number | null;
  behaviorIndex: number;
  start: string;
  end: string;
  shown: { start: string; end: string };
}

export function DurationEpisodes({
  session,
  infos,
  lengthSec,
  edits,
  shown,
}: {
  session: SessionRecord;
  infos: Behavior[];
  lengthSec: number;
  edits?: ResultsEdits;
  /** Which episodes the view controls let through; all without it. */
  shown?: (episode: Row) => boolean;
}) {
  const episodes = rows(session.durationEntries);
  const inView = (e: Row) => !shown || shown(e);
  const viewed = episodes.filter(inView).length;
  const view = session.durationViewMode === 'table' ? 'table' : 'timeline';
  const [draft, setDraft] = useState<EpisodeDraft | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [deleted, setDeleted] = useState<Row | null>(null);
  const behaviors = Array.isArray(session.behaviors) ? session.behaviors : [];
  const write = (next: Row[]) => edits?.apply({ durationEntries: next });

  const open = (at: number | null) => {
    const e = at === null ? null : episodes[at];
    const start = e ? minutesSeconds(num(e.startElapsed)) : '';
    const end = e && e.endElapsed != null ? minutesSeconds(num(e.endElapsed)) : '';
    setProblem(null);
    setDraft({ at, behaviorIndex: e ? (episodeBehaviorIndex(e, behaviors) ?? 0) : (infos[0]?.index ?? 0), start, end, shown: { start, end } });
  };
  const save = (event: FormEvent) => {
    event.preventDefault();
    if (!draft) return;
    const e = draft.at === null ? null : episodes[draft.at];
    // A field left as displayed keeps the exact stored value.
    const start = e && draft.start.trim() === draft.shown.start ? num(e.startElapsed) : parseMinutesSeconds(draft.start);
    const end = e && draft.end.trim() === draft.shown.end && e.endElapsed != null ? num(e.endElapsed) : parseMinutesSeconds(draft.end);
    const wrong = episodeProblem(episodes, draft.behaviorIndex, start, end, lengthSec, draft.at, behaviors);
    if (wrong) return setProblem(wrong);
    const next = episodes.slice();
    if (e && draft.at !== null) next[draft.at] = retimeEpisode(e, start!, end!);
    else next.push(newEpisode(draft.behaviorIndex, nameOf(behaviors[draft.behaviorIndex], draft.behaviorIndex), start!, end!, Date.now()));
    void write(next);
    setDraft(null);
  };
  const remove = (at: number) => {
    setDeleted(episodes[at]);
    void write(episodes.filter((_, i) => i !== at));
  };
  const undo = () => {
    if (!deleted) return;
    void write(restoreInOrder(episodes, deleted, 'startElapsed'));
    setDeleted(null);
  };
  const actions = (e: Row, at: number) =>
    edits && (
      <DropdownMenu.Root>
        <DropdownMenu.Trigger className="cv-icon-button" aria-label={`Actions for ${String(e.behaviorName ?? '')} episode starting ${minutesSeconds(num(e.startElapsed))}`}>
          ⋯
        </DropdownMenu.Trigger>
        <MenuContent>
          <MenuItem onSelect={() => open(at)}>Edit</MenuItem>
          <MenuItem danger onSelect={() => remove(at)}>
            Delete
          </MenuItem>
        </MenuContent>
      </DropdownMenu.Root>
    );
  const span = Math.max(1, lengthSec);
  const colorOf = (index: number | null) => infos.find((b) => b.index === index)?.color ?? 'var(--cv-accent)';
  // Each episode's lane, by the behaviour the statistics count it under.
  const laneOf = episodes.map((e) => episodeBehaviorIndex(e, behaviors));

  return (
    <section className="cv-results-region" aria-label="Episodes">
      <div className="cv-results-region-head">
        <h2>Episodes</h2>
        <span className="cv-results-header-note">{viewed === 1 ? '1 episode' : `${viewed} episodes`}</span>
        <div role="group" aria-label="Duration record view" className="cv-results-switch">
          {(['timeline', 'table'] as const).map((v) => (
            <button key={v} type="button" aria-pressed={view === v} onClick={() => edits?.apply({ durationViewMode: v })}>
              {v === 'timeline' ? 'Timeline' : 'Table'}
            </button>
          ))}
        </div>
        {edits && (
          <button type="button" className="cv-button" onClick={() => open(null)}>
            Add episode
          </button>
        )}
      </div>
      {deleted && <UndoNotice text="Episode deleted." onUndo={undo} />}
      {draft && (
        <form className="cv-results-entry-editor" onSubmit={save} onKeyDown={(e: KeyboardEvent) => e.key === 'Escape' && (e.stopPropagation(), setDraft(null))}>
          <h3>
            {draft.at === null ? 'New' : 'Edit'} {nameOf(behaviors[draft.behaviorIndex], draft.behaviorIndex)} episode
          </h3>
          {draft.at === null && <BehaviorSelect infos={infos} value={draft.behaviorIndex} onChange={(behaviorIndex) => setDraft({ ...draft, behaviorIndex })} />}
          <label>
            Start{' '}
            <input aria-label="Episode start time" placeholder="m:ss" size={6} autoFocus value={draft.start} onChange={(e) => setDraft({ ...draft, start: e.target.value })} />
          </label>
          <label>
            End{' '}
            <input aria-label="Episode end time" placeholder="m:ss" size={6} value={draft.end} onChange={(e) => setDraft({ ...draft, end: e.target.value })} />
          </label>
          <EditorButtons problem={problem} onCancel={() => setDraft(null)} />
        </form>
      )}
      {episodes.length === 0 ? (
        <p className="cv-muted">No episodes recorded.</p>
      ) : view === 'table' ? (
        <table className="cv-table cv-results-episodes">
          <thead>
            <tr>
              <th>Behavior</th>
              <th>Start</th>
              <th>End</th>
              <th>Duration</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {episodes.map((e, at) =>
              !inView(e) ? null : (
                <tr key={at}>
                  <td className="cv-wrap">{String(e.behaviorName ?? '')}</td>
                  <td>{minutesSeconds(num(e.startElapsed))}</td>
                  <td>{e.endElapsed == null ? '—' : minutesSeconds(num(e.endElapsed))}</td>
                  <td>{e.duration == null ? '—' : minutesSeconds(num(e.duration))}</td>
                  <td>{actions(e, at)}</td>
                </tr>
              ),
            )}
          </tbody>
        </table>
      ) : (
        <ul className="cv-results-episode-lanes">
          {infos.map((b) => (
            <li key={b.index}>
              <span className="cv-wrap cv-results-lane-name">{b.name}</span>
              <div className="cv-results-episode-lane">
                {episodes.map((e, at) =>
                  laneOf[at] !== b.index || !inView(e) ? null : (
                    <div
                      key={at}
                      className="cv-results-episode"
                      style={{ left: `${(num(e.startElapsed) / span) * 100}%`, width: `max(6px, ${((num(e.endElapsed ?? span) - num(e.startElapsed)) / span) * 100}%)`, background: colorOf(laneOf[at]) }}
                      title={`${minutesSeconds(num(e.startElapsed))}–${e.endElapsed == null ? '…' : minutesSeconds(num(e.endElapsed))}`}
                    >
                      {actions(e, at)}
                    </div>
                  ),
                )}
              </div>
            </li>
          ))}
          <li aria-hidden="true">
            <span />
            <div className="cv-results-episode-axis">
              {[0, 0.25, 0.5, 0.75, 1].map((f) => (
                <span key={f} style={{ left: `${f * 100}%` }}>
                  {minutesSeconds(f * span)}
                </span>
              ))}
            </div>
          </li>
        </ul>
      )}
    </section>
  );
}

// Latency trials

interface TrialDraft {
  at: number | null;
  prompt: string;
  noResponse: boolean;
  latency: string;
  behaviorIndex: number;
  details: string;
  shownLatency: string;
}

export const TRIAL_RULE_TEXT = 'Enter a latency above 0 seconds and a prompt time as m:ss, or choose No response.';

export function LatencyTrials({
  session,
  infos,
  edits,
  shown,
}: {
  session: SessionRecord;
  infos: Behavior[];
  edits?: ResultsEdits;
  /** Which trials the view controls let through; all without it. Trials keep their numbers in the whole session. */
  shown?: (trial: Row) => boolean;
}) {
  const trials = rows(session.latencyEntries)
    .map((t, at) => ({ t, at }))
    .sort((a, b) => num(a.t.promptElapsed) - num(b.t.promptElapsed));
  const stored = rows(session.latencyEntries);
  const behaviors = Array.isArray(session.behaviors) ? session.behaviors : [];
  const [draft, setDraft] = useState<TrialDraft | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [deleted, setDeleted] = useState<Row | null>(null);
  const [stimulus, setStimulus] = useState<string | null>(null);
  const write = (next: Row[]) => edits?.apply({ latencyEntries: next });

  const open = (at: number | null) => {
    const t = at === null ? null : stored[at];
    const shownLatency = t && typeof t.latency === 'number' ? String(Math.round(t.latency * 10) / 10) : '';
    setProblem(null);
    setDraft({
      at,
      prompt: t ? minutesSeconds(num(t.promptElapsed)) : '',
      noResponse: t ? t.noResponse === true : false,
      latency: shownLatency,
      behaviorIndex: t ? num(t.behaviorIndex) : (infos[0]?.index ?? 0),
      details: t && typeof t.promptDetail === 'string' ? t.promptDetail : '',
      shownLatency,
    });
  };
  const save = (event: FormEvent) => {
    event.preventDefault();
    if (!draft) return;
    let next: Row | null;
    if (draft.at !== null) next = editTrial(stored[draft.at], draft, behaviors, draft.shownLatency);
    else {
      const prompt = parseMinutesSeconds(draft.prompt);
      next = prompt === null ? null : newTrial(stored, { ...draft, prompt }, behaviors, Date.now());
    }
    // An edit that breaks the rules is not written; what was typed stays.
    if (!next) return setProblem(TRIAL_RULE_TEXT);
    const list = stored.slice();
    if (draft.at !== null) list[draft.at] = next;
    else list.push(next);
    void write(list);
    setDraft(null);
  };
  const remove = (at: number) => {
    setDeleted(stored[at]);
    void write(stored.filter((_, i) => i !== at));
  };
  const undo = () => {
    if (!deleted) return;
    void write(restoreInOrder(stored, deleted, 'promptElapsed'));
    setDeleted(null);
  };
  const saveStimulus = () => {
    const text = (stimulus ?? '').trim();
    if (text && text !== session.latencyStimulus) void edits?.apply({ latencyStimulus: text });
    setStimulus(null);
  };

  return (
    <section className="cv-results-region" aria-label="Trials">
      <div className="cv-results-region-head">
        <h2>Trials</h2>
        <span className="cv-results-header-note">{trials.length}</span>
        {edits && (
          <button type="button" className="cv-button" onClick={() => open(null)}>
            Add trial
          </button>
        )}
      </div>
      <p className="cv-results-stimulus">
        Timed from:{' '}
        {stimulus !== null ? (
          <input
            aria-label="Timed from"
            autoFocus
            value={stimulus}
            onChange={(e) => setStimulus(e.target.value)}
            onBlur={saveStimulus}
            onKeyDown={(e) => {
              if (e.key === 'Enter') saveStimulus();
              else if (e.key === 'Escape') {
                e.stopPropagation();
                setStimulus(null);
              }
            }}
          />
        ) : (
          <>
            <span className="cv-wrap">{typeof session.latencyStimulus === 'string' && session.latencyStimulus ? session.latencyStimulus : 'the prompt'}</span>{' '}
            {edits && (
              <button type="button" className="cv-link" onClick={() => setStimulus(typeof session.latencyStimulus === 'string' ? session.latencyStimulus : '')}>
                Edit timed from
              </button>
            )}
          </>
        )}
      </p>
      {deleted && <UndoNotice text="Trial deleted." onUndo={undo} />}
      {draft && (
        <form className="cv-results-entry-editor" onSubmit={save} onKeyDown={(e: KeyboardEvent) => e.key === 'Escape' && (e.stopPropagation(), setDraft(null))}>
          <h3>{draft.at === null ? 'New trial' : `Edit trial ${trials.findIndex((x) => x.at === draft.at) + 1}`}</h3>
          {draft.at === null && (
            <label>
              Prompt time <input aria-label="Prompt time" placeholder="m:ss" size={6} autoFocus value={draft.prompt} onChange={(e) => setDraft({ ...draft, prompt: e.target.value })} />
            </label>
          )}
          <label>
            <input type="checkbox" checked={draft.noResponse} onChange={(e) => setDraft({ ...draft, noResponse: e.target.checked })} /> No response
          </label>
          <label>
            Latency (s){' '}
            <input aria-label="Latency in seconds" inputMode="decimal" size={6} disabled={draft.noResponse} value={draft.latency} onChange={(e) => setDraft({ ...draft, latency: e.target.value })} />
          </label>
          <BehaviorSelect infos={infos} value={draft.behaviorIndex} onChange={(behaviorIndex) => setDraft({ ...draft, behaviorIndex })} />
          <label className="cv-results-entry-details">
            Trial details <input placeholder="Exact words, or what happened" value={draft.details} onChange={(e) => setDraft({ ...draft, details: e.target.value })} />
          </label>
          <EditorButtons problem={problem} onCancel={() => setDraft(null)} />
        </form>
      )}
      {trials.length === 0 ? (
        <p className="cv-muted">No trials recorded.</p>
      ) : (
        <ol className="cv-results-trials">
          {trials.map(({ t, at }, k) =>
            shown && !shown(t) ? null : (
              <li key={at}>
                <strong>Trial {k + 1}</strong>
                <span>{minutesSeconds(num(t.promptElapsed))}</span>
                <span>{t.noResponse === true || typeof t.latency !== 'number' ? <span className="cv-results-no-response">No response</span> : latencyText(t.latency)}</span>
                <span className="cv-muted cv-wrap">{String(t.behaviorName ?? '')}</span>
                {typeof t.promptDetail === 'string' && t.promptDetail && <span className="cv-wrap">“{t.promptDetail}”</span>}
                {edits && (
                  <span className="cv-results-trial-actions">
                    <button type="button" className="cv-link" aria-label={`Edit trial ${k + 1}`} onClick={() => open(at)}>
                      Edit
                    </button>
                    <button type="button" className="cv-link" aria-label={`Delete trial ${k + 1}`} onClick={() => remove(at)}>
                      Delete
                    </button>
                  </span>
                )}
              </li>
            ),
          )}
        </ol>
      )}
    </section>
  );
}
