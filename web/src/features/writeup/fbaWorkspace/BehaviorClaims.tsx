// The case's target behaviours in the FBA write-up: per behaviour what its
// ABC records say about each function, the function the data ranks first,
// the practitioner's own choice with "Use majority" to go back to it, and
// what the behaviour's hypothesis statement names as its condition.
import { activityConditionCoverage, FUNCTIONS, type ConditionSource, type Coverage } from '../fbaHypothesisFacts';
import { rankFunctionClaims } from '../fbaHypothesisTemplate';
import { dataPrimaryOf, type FbaBehaviorCard } from './fbaCase';

export const FUNCTION_LABELS: Record<string, string> = { escape: 'Escape', attention: 'Attention', tangible: 'Tangible', automatic: 'Automatic' };
export const USE_MAJORITY = 'Use majority';

export type ChooseFunction = (behaviorName: string, choice: string | null, dataPrimary: string | null) => void;
export type ChooseCondition = (behaviorName: string, source: ConditionSource) => void;

/** The condition sources a statement can open with; "setting" unless chosen. */
export const CONDITION_LABELS: Record<ConditionSource, string> = { setting: 'Setting', activity: 'Activity', none: 'None' };

/** Where the behaviour's condition comes from, with the activity offered only when the records carry enough of it. */
function ConditionChoice({ card, index, source, coverage, onChoose }: { card: FbaBehaviorCard; index: number; source: ConditionSource; coverage?: Coverage; onChoose: ChooseCondition }) {
  const activity = activityConditionCoverage(card.behavior, coverage);
  const selectId = `cv-fba-condition-${index}`;
  const reasonId = `${selectId}-reason`;
  const showReason = !activity.enabled && activity.stamped > 0;
  return (
    <div className="cv-fba-claim-choice">
      <label htmlFor={selectId}>Condition</label>
      <select
        id={selectId}
        className="cv-select"
        value={source}
        aria-describedby={showReason ? reasonId : undefined}
        onChange={(e) => onChoose(card.behavior, e.target.value as ConditionSource)}
      >
        <option value="setting">{CONDITION_LABELS.setting}</option>
        <option value="activity" disabled={!activity.enabled && source !== 'activity'}>
          {activity.enabled ? CONDITION_LABELS.activity : activity.stamped === 0 ? 'Activity (none recorded)' : 'Activity (not enough recorded)'}
        </option>
        <option value="none">{CONDITION_LABELS.none}</option>
      </select>
      {showReason && (
        <span id={reasonId} className="cv-fba-claim-reason cv-muted">
          {activity.reason}
        </span>
      )}
    </div>
  );
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function evidenceLine(card: FbaBehaviorCard): string {
  const parts = FUNCTIONS.filter((fn) => (card.functionEvidence[fn]?.count ?? 0) > 0).map((fn) => {
    const { count = 0, total = card.eventCount } = card.functionEvidence[fn] ?? {};
    return `${FUNCTION_LABELS[fn]} ${count} of ${total}`;
  });
  return parts.length > 0 ? parts.join(' · ') : 'No consequence recorded with a function yet.';
}

interface ConditionProps {
  conditionSources: Readonly<Partial<Record<string, ConditionSource>>>;
  coverage?: Coverage;
  onChooseCondition: ChooseCondition;
}

function BehaviorClaim({ card, chosen, onChoose, index, condition }: { card: FbaBehaviorCard; chosen: string | null; onChoose: ChooseFunction; index: number; condition: ConditionProps }) {
  const dataPrimary = dataPrimaryOf(card);
  const claims = rankFunctionClaims(card.functionEvidence, card.eventCount);
  const selectId = `cv-fba-function-${index}`;
  const majority = dataPrimary ? `Data majority: ${FUNCTION_LABELS[dataPrimary] ?? dataPrimary}` : 'No function stands out in the data yet.';
  return (
    <li className="cv-fba-claim" data-behavior={card.behavior}>
      <div className="cv-fba-claim-head">
        <span className="cv-fba-claim-name cv-wrap">{card.behavior}</span>
        <span className="cv-muted">
          {plural(card.eventCount, 'event')} in {plural(card.sessionCount, 'session')}
        </span>
      </div>
      <p className="cv-fba-claim-evidence cv-muted">{evidenceLine(card)}</p>
      <p className="cv-fba-claim-majority">
        {majority}
        {claims[1] ? ` (secondary: ${FUNCTION_LABELS[claims[1].func] ?? claims[1].func})` : ''}
      </p>
      <div className="cv-fba-claim-choice">
        <label htmlFor={selectId}>Function</label>
        <select
          id={selectId}
          className="cv-select"
          value={chosen ?? dataPrimary ?? ''}
          onChange={(e) => e.target.value && onChoose(card.behavior, e.target.value, dataPrimary)}
        >
          {!chosen && !dataPrimary && <option value="">Not chosen</option>}
          {FUNCTIONS.map((fn) => (
            <option key={fn} value={fn}>
              {FUNCTION_LABELS[fn]}
              {fn === dataPrimary ? ' (data majority)' : ''}
            </option>
          ))}
        </select>
        {chosen && (
          <>
            <span className="cv-fba-claim-chosen">Chosen by you</span>
            <button type="button" className="cv-button" onClick={() => onChoose(card.behavior, null, dataPrimary)} aria-label={`${USE_MAJORITY} for ${card.behavior}`}>
              {USE_MAJORITY}
            </button>
          </>
        )}
      </div>
      <ConditionChoice card={card} index={index} source={condition.conditionSources[card.behavior] ?? 'setting'} coverage={condition.coverage} onChoose={condition.onChooseCondition} />
    </li>
  );
}

export function BehaviorClaims({
  cards,
  claims,
  onChoose,
  ...condition
}: { cards: readonly FbaBehaviorCard[]; claims: Readonly<Record<string, string>>; onChoose: ChooseFunction } & ConditionProps) {
  return (
    <section className="cv-fba-claims" aria-labelledby="cv-fba-claims-heading">
      <h3 id="cv-fba-claims-heading">Function by behavior</h3>
      {cards.length === 0 ? (
        <p className="cv-muted">Add target behaviors above to see what the ABC records say about each one.</p>
      ) : (
        <ol className="cv-fba-claim-list">
          {cards.map((card, i) => (
            <BehaviorClaim key={card.behavior} card={card} chosen={claims[card.behavior] ?? null} onChoose={onChoose} index={i} condition={condition} />
          ))}
        </ol>
      )}
    </section>
  );
}
