// The drafted write-up as text with its citations; a citation jumps the
// player to where the teacher said it.
import type { InterviewDocument } from '../record/interviewTypes';
import { formatClock } from './interviewStatusText';

export function InterviewDocumentView({ document, onCite }: { document: InterviewDocument; onCite: (seconds: number) => void }) {
  const blocks = document.writeUpDraft?.content ?? [];
  return (
    <article className="cv-interview-document" aria-label="Interview write-up">
      {blocks.map((block, i) => {
        const content = (block.content ?? []).map((node, j) => {
          const citation = node.marks?.find((m) => m.type === 'citation');
          const bold = node.marks?.some((m) => m.type === 'bold');
          const italic = node.marks?.some((m) => m.type === 'italic');
          let text: React.ReactNode = node.text;
          if (bold) text = <strong>{text}</strong>;
          if (italic) text = <em>{text}</em>;
          if (citation && citation.type === 'citation') {
            const at = citation.attrs.anchorTimestamp as unknown as number | null;
            return (
              <span key={j} className="cv-interview-cited" data-citation={citation.attrs.key ?? ''}>
                {text}
                <button type="button" className="cv-interview-cite" disabled={at === null} onClick={() => at !== null && onCite(at)} aria-label={`Evidence ${citation.attrs.key}${at !== null ? ` at ${formatClock(at)}` : ''}`}>
                  {citation.attrs.key}
                  {at !== null ? ` ${formatClock(at)}` : ''}
                </button>
              </span>
            );
          }
          return <span key={j}>{text}</span>;
        });
        return block.type === 'heading' ? <h4 key={i}>{content}</h4> : <p key={i}>{content}</p>;
      })}
    </article>
  );
}
