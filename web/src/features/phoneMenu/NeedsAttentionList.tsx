// "Needs attention": the returned observations that could not be taken in,
// newest first; nothing at all when there are none.
import { AttentionDialogs, useAttentionDialogs } from './AttentionDialogs';
import { NeedsAttentionRow } from './NeedsAttentionRow';
import { useAttentionRows } from './useAttentionRows';

function Rows() {
  const rows = useAttentionRows();
  if (rows.length === 0) return null;
  return (
    <section className="cv-attention" aria-labelledby="cv-attention-heading">
      <h2 id="cv-attention-heading">Needs attention</h2>
      <ul>
        {rows.map((row) => (
          <NeedsAttentionRow key={row.token} row={row} />
        ))}
      </ul>
    </section>
  );
}

export function NeedsAttentionList() {
  // Inside the phone menu its dialogs are the menu's; on its own the list keeps them.
  return useAttentionDialogs() ? <Rows /> : <AttentionDialogs><Rows /></AttentionDialogs>;
}
