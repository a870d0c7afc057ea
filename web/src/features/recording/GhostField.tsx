// A text field that shows the quick-phrase completion of the word being typed
// in grey after the caret; Tab takes it. The field's other keys are the
// caller's.
import { forwardRef, type KeyboardEvent, type TextareaHTMLAttributes } from 'react';
import { useMaskedField } from './frameExtras';
import { ghostCompletion, lastWord, type Phrases } from './quickPhrases';

export interface GhostFieldProps extends Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, 'value' | 'onChange'> {
  value: string;
  onValueChange: (text: string) => void;
  phrases: Phrases;
  /** One line: Enter never breaks the line. */
  singleLine?: boolean;
}

export const GhostField = forwardRef<HTMLTextAreaElement, GhostFieldProps>(function GhostField(
  { value, onValueChange, phrases, singleLine = false, onKeyDown, onFocus, onBlur, className, rows, ...rest },
  ref,
) {
  // Under the privacy mask the student's name shows as "[Student]" until the field is edited.
  const masked = useMaskedField<HTMLTextAreaElement>(value, ref);
  const ghost = ghostCompletion(value, phrases);
  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Tab' && !event.shiftKey && !event.ctrlKey && !event.altKey && ghost) {
      const field = event.currentTarget;
      // Only a caret at the end of the text completes; elsewhere Tab moves on as usual.
      if (field.selectionStart === value.length && field.selectionEnd === value.length) {
        event.preventDefault();
        onValueChange(value + ghost);
        return;
      }
    }
    if (singleLine && event.key === 'Enter' && event.shiftKey) event.preventDefault();
    onKeyDown?.(event);
  };
  return (
    <span className={`cv-ghost ${className ?? ''}`} data-single={singleLine || undefined}>
      <span className="cv-ghost-mirror" aria-hidden="true">
        {masked.shown}
        {ghost && masked.shown === value && <span className="cv-ghost-rest">{ghost}</span>}
      </span>
      <textarea
        ref={masked.ref}
        {...rest}
        rows={rows ?? (singleLine ? 1 : 2)}
        value={masked.shown}
        onFocus={(e) => {
          masked.onFocus();
          onFocus?.(e);
        }}
        onBlur={(e) => {
          masked.onBlur();
          onBlur?.(e);
        }}
        aria-description={ghost ? `Tab completes: ${lastWord(value)}${ghost}` : undefined}
        onChange={(e) => onValueChange(singleLine ? e.target.value.replace(/[\r\n]+/g, ' ') : e.target.value)}
        onKeyDown={keyDown}
      />
    </span>
  );
});
