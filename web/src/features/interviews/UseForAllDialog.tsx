// The question before a teacher form's lists become every student's: what
// leaves and what joins each list, and that rewordings stay with this student.
import { LIST_TITLES, overLimitStatus, TEXTS } from './printableTeacherForm';
import type { PrintListsState } from './teacherFormLists';
import { consequenceCategoryWord } from '../../domain/interviews/teacherFormSnapshot';

export function UseForAllDialog({ state, firstName, onCancel, onConfirm }: { state: PrintListsState; firstName: string; onCancel: () => void; onConfirm: () => void }) {
  const changes = (['setting', 'antecedents', 'consequences'] as const).map((list) => {
    const ids = new Set(state.lists[list].map((o) => o.id));
    const standardIds = new Set(state.standard[list].map((o) => o.id));
    const word = (o: { category?: unknown }) => (list === 'consequences' ? ` (${consequenceCategoryWord(o.category as never)})` : '');
    return {
      list,
      removed: state.standard[list].filter((o) => !ids.has(o.id)).map((o) => `${o.label}${word(o)}`),
      added: state.lists[list].filter((o) => !standardIds.has(o.id)).map((o) => `${o.wording ?? o.label}${word(o)}`),
    };
  });
  const anyChange = changes.some((c) => c.removed.length + c.added.length > 0);
  const reworded = (['setting', 'antecedents', 'consequences'] as const).some((l) => state.lists[l].some((o) => o.wording !== undefined && state.standard[l].some((s) => s.id === o.id)));
  return (
    <div className="cv-overlay">
      <div className="cv-dialog" role="alertdialog" aria-modal="true" aria-labelledby="tf-all-title" onKeyDown={(e) => e.key === 'Escape' && onCancel()}>
        <h2 id="tf-all-title">{TEXTS.useForAllTitle}</h2>
        {changes
          .filter((c) => c.removed.length + c.added.length > 0)
          .map((c) => (
            <section key={c.list}>
              <h3>{LIST_TITLES[c.list]}</h3>
              <ul>
                {c.removed.map((t) => (
                  <li key={`r-${t}`}>
                    {TEXTS.remove} {t}
                  </li>
                ))}
                {c.added.map((t) => (
                  <li key={`a-${t}`}>
                    {TEXTS.add} {t}
                  </li>
                ))}
              </ul>
            </section>
          ))}
        {reworded && <p className="cv-muted">{`Wording changes stay with ${firstName}.`}</p>}
        <div className="cv-dialog-buttons">
          <button type="button" className="cv-button" autoFocus onClick={onCancel}>
            {TEXTS.cancel}
          </button>
          <button type="button" className="cv-button cv-primary" disabled={!anyChange || overLimitStatus(state.lists) !== ''} onClick={onConfirm}>
            {TEXTS.useForAll}
          </button>
        </div>
      </div>
    </div>
  );
}
