// The summary region of a recorded session: a card per shown behaviour, its
// value, its peer line and its definition on request.
import { useState } from 'react';
import { blockAccessibleLabel, definitionButtonLabel, DURATION_INFO_LABEL, SUMMARY_REGION_LABEL, SUMMARY_TITLE, type SummaryBlock, type SummaryResult } from '../../domain/results/summaries';
import { PALETTE } from './ResultsFigureParts';

/** `outlined`: the block of the behaviour the ABC results are read for. */
export function SummaryRegion({ summary, notes, infos, outlined = null }: { summary: SummaryResult; notes: string[]; infos: { name: string; color: string }[]; outlined?: string | null }) {
  const [open, setOpen] = useState<string | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const colorFor = (name: string) => infos.find((b) => b.name === name)?.color ?? PALETTE[0];
  const duration = summary.info && summary.info.startsWith('Time this behavior');
  return (
    <section className="cv-results-region" aria-label={SUMMARY_REGION_LABEL}>
      <div className="cv-results-region-head">
        <h2>{SUMMARY_TITLE}</h2>
        {summary.header && <span className="cv-results-header-note">{summary.header}</span>}
        {duration && (
          <button type="button" className="cv-results-info-button" aria-label={DURATION_INFO_LABEL} aria-expanded={aboutOpen} onClick={() => setAboutOpen((o) => !o)}>
            i
          </button>
        )}
      </div>
      {duration && aboutOpen && <p className="cv-results-info">{summary.info}</p>}
      {summary.info && !duration && <p className="cv-muted">{summary.info}</p>}
      {summary.blocks.length === 0 ? (
        <p className="cv-muted">No behaviors were recorded in this session.</p>
      ) : (
        <ul className="cv-results-blocks">
          {summary.blocks.map((block) => (
            <SummaryCard
              key={block.name}
              block={block}
              color={colorFor(block.name)}
              outlined={outlined === block.name}
              open={open === block.name}
              onToggle={() => setOpen((o) => (o === block.name ? null : block.name))}
            />
          ))}
        </ul>
      )}
      {notes.map((note) => (
        <p key={note} className="cv-results-note">
          {note}
        </p>
      ))}
    </section>
  );
}

function SummaryCard({ block, color, outlined = false, open, onToggle }: { block: SummaryBlock; color: string; outlined?: boolean; open: boolean; onToggle: () => void }) {
  return (
    <li className={`cv-results-block${outlined ? ' is-outlined' : ''}`} style={{ borderTopColor: color, ...(outlined ? { outlineColor: color } : {}) }}>
      <div className="cv-results-block-name">
        <span className="cv-wrap">{block.name}</span>
        {block.definition && (
          <button type="button" className="cv-results-info-button" aria-label={definitionButtonLabel(block.name)} aria-expanded={open} onClick={onToggle}>
            i
          </button>
        )}
      </div>
      {/* One spoken sentence per block; a paragraph alone would not carry a name. */}
      <p className="cv-results-value" role="img" aria-label={blockAccessibleLabel(block)}>
        {/* The number and its unit each stay whole: the unit moves under the number when the card is narrow. */}
        <span aria-hidden="true">
          <span className="cv-results-number">{block.value}</span>
          {block.unit && (
            <>
              {' '}
              <span className="cv-results-unit">{block.unit}</span>
            </>
          )}
        </span>
      </p>
      <p className="cv-results-line" aria-hidden="true">
        {block.line}
      </p>
      {block.peer && (
        <p className="cv-results-peer" aria-hidden="true">
          {block.peer}
        </p>
      )}
      {open && block.definition && <p className="cv-results-definition">{block.definition}</p>}
    </li>
  );
}
