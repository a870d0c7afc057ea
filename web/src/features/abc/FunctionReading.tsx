// What an ABC entry "reads as", written the same way in the entries table's
// Function column and on an entry card: the function words with recoded ones
// highlighted, then the marks for uncategorized tags, recodes and tag edits.
import { readingText, type EntryReading } from './coding';
import './abcEntries.css';

export interface FunctionReadingProps {
  reading: EntryReading;
  /** The entry has tag edits in the student's retag log. */
  edited: boolean;
  /** Opens the consequence tag chooser of the entry; without it an entry with no consequence tags says so as text. */
  onAddConsequenceTags?: () => void;
}

export function FunctionReading({ reading, edited, onAddConsequenceTags }: FunctionReadingProps) {
  const shown = readingText(reading, { edited, canEditConsequence: onAddConsequenceTags !== undefined });
  if (shown.kind === 'none') return null;
  if (shown.kind === 'link') {
    return (
      <button type="button" className="cv-abc-reading__link" onClick={onAddConsequenceTags}>
        {shown.text}
      </button>
    );
  }
  const words = reading.functions.length > 0 && reading.repair === 'none' ? reading.words : [];
  if (words.length === 0) return <span className="cv-abc-reading cv-abc-reading--quiet">{shown.text}</span>;
  const wordsText = words.join(', ');
  const marks = shown.text.slice(wordsText.length);
  return (
    <span className="cv-abc-reading">
      {reading.functions.map((fn, i) => (
        <span key={fn}>
          {i > 0 && ', '}
          {reading.recodedFunctions.includes(fn) ? <mark className="cv-abc-reading__recoded">{words[i]}</mark> : words[i]}
        </span>
      ))}
      {marks && <span className="cv-abc-reading__marks">{marks}</span>}
    </span>
  );
}
