// The notes of the running version in a small dialog: a headline, the date
// and at most five lines, each with its kind as a badge.
import * as Dialog from '@radix-ui/react-dialog';
import { dialogHeadline, dialogRows, itemParts, longUsDate, type NotesEntry } from './releaseNotes';
import '../settings/settings.css';
import './whatsNew.css';

export function WhatsNewDialog({ open, entry, onClose }: { open: boolean; entry: NotesEntry | null; onClose: () => void }) {
  if (!entry) return null;
  const date = entry.date ? longUsDate(entry.date) : null;
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay" />
        <Dialog.Content className="cv-confirm cv-whats-new" aria-describedby={undefined}>
          <div className="cv-whats-new-eyebrow">
            What&apos;s new <span className="cv-whats-new-version">v{entry.version}</span>
          </div>
          <Dialog.Title className="cv-whats-new-title">{dialogHeadline(entry)}</Dialog.Title>
          {date && <div className="cv-whats-new-date">{date}</div>}
          <ul className="cv-whats-new-items">
            {dialogRows(entry).map((row, index) => (
              <li key={index}>
                <span className={row.kind ? 'cv-whats-new-kind' : 'cv-whats-new-dot'} data-kind={row.kind ?? undefined}>
                  {row.kind && row.showBadge ? row.kind : row.kind ? '' : '•'}
                </span>
                <span className="cv-whats-new-text">
                  {itemParts(row.text).map((part, i) => (part.bold ? <strong key={i}>{part.text}</strong> : <span key={i}>{part.text}</span>))}
                </span>
              </li>
            ))}
          </ul>
          <div className="cv-confirm-actions">
            <Dialog.Close asChild>
              <button type="button" className="cv-button cv-button-primary" autoFocus>
                Got it
              </button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
