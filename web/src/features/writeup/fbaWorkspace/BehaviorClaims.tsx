// The case's target behaviours in the FBA write-up: per behaviour what its
// ABC records say about each function, the function the data ranks first,
// and the practitioner's own choice with "Use majority" to go back to it.
import { FUNCTIONS } from '../fbaHypothesisFacts';
import { rankFunctionClaims } from '../fbaHypothesisTemplate';
import { dataPrimaryOf, type FbaBehaviorCard } from './fbaCase';

export const FUNCTION_LABELS: Record<string, string> = { escape: 'Escape', attention: 'Attention', tangible: 'Tangible', automatic: 'Automatic' };
export const USE_MAJORITY = 'Use majority';

export type ChooseFunction = (behaviorName: string, choice: string | null, dataPrimary: string | null) => void;

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function evidenceLine(card: FbaBehaviorCard): string {
  const parts = FUNCTIONS.filter((fn) => (card.functionEvidence[fn]?.count ?? 0) > 0).map((fn) => {
    const { count = 0, total = card.eventCount } = card.functionEvidence[fn] ?? {};
    return `${FUNCTION_LABELS[fn]} ${count} of ${total}`;
  });
  return parts.length > 0 ? parts.join(' · ') : 'No consequence recorded with a function yet.';
}

function BehaviorClaim({ card, chosen, onChoose, index }: { card: FbaBehaviorCard; chosen: string | null; onChoose: ChooseFunction; index: number }) {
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
    </li>
  );
}

export function BehaviorClaims({ cards, claims, onChoose }: { cards: readonly FbaBehaviorCard[]; claims: Readonly<Record<string, string>>; onChoose: ChooseFunction }) {
  return (
    <section className="cv-fba-claims" aria-labelledby="cv-fba-claims-heading">
      <h3 id="cv-fba-claims-heading">Function by behavior</h3>
      {cards.length === 0 ? (
        <p className="cv-muted">Add target behaviors above to see what the ABC records say about each one.</p>
      ) : (
        <ol className="cv-fba-claim-list">
          {cards.map((card, i) => (
            <BehaviorClaim key={card.behavior} card={card} chosen={claims[card.behavior] ?? null} onChoose={onChoose} index={i} />
          ))}
        </ol>
      )}
    </section>
  );
}
