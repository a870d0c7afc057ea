// "Redraft": draft again in the same kind or switch kinds, each after asking
// whether to replace the text there is.
import * as AlertDialog from '@radix-ui/react-alert-dialog';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useState } from 'react';
import type { CompareMode } from './compareDraftStore';

export const REPLACE_QUESTION = "Replace this draft? The current text can't be recovered.";

interface Props {
  mode: CompareMode;
  hasLLM: boolean;
  disabled: boolean;
  onDraft: (mode: CompareMode) => void;
}

export function CompareRedraftMenu({ mode, hasLLM, disabled, onDraft }: Props) {
  const [asking, setAsking] = useState<CompareMode | null>(null);
  const items: [string, CompareMode, boolean][] = [
    ['Regenerate this draft', mode, mode === 'descriptive' && !hasLLM],
    ...(mode !== 'conventional' ? [['Switch to computed summary', 'conventional', false] as [string, CompareMode, boolean]] : []),
    ...(mode !== 'descriptive' ? [['Switch to AI descriptive summary', 'descriptive', !hasLLM] as [string, CompareMode, boolean]] : []),
  ];
  return (
    <>
      <DropdownMenu.Root>
        <DropdownMenu.Trigger className="cv-button" disabled={disabled}>
          Redraft
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="cv-menu" align="end" sideOffset={4} collisionPadding={8}>
            {items.map(([label, target, off]) => (
              <DropdownMenu.Item key={label} className="cv-menu-item" disabled={off} onSelect={() => setAsking(target)}>
                {label}
              </DropdownMenu.Item>
            ))}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <AlertDialog.Root open={asking !== null} onOpenChange={(open) => !open && setAsking(null)}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="cv-dialog-overlay cv-dialog-overlay-top" />
          <AlertDialog.Content className="cv-confirm">
            <AlertDialog.Title className="cv-confirm-title">Redraft</AlertDialog.Title>
            <AlertDialog.Description className="cv-confirm-message">{REPLACE_QUESTION}</AlertDialog.Description>
            <div className="cv-confirm-actions">
              <AlertDialog.Cancel className="cv-button">Cancel</AlertDialog.Cancel>
              <AlertDialog.Action
                className="cv-button cv-button-primary"
                onClick={() => {
                  const target = asking;
                  setAsking(null);
                  if (target) onDraft(target);
                }}
              >
                Replace
              </AlertDialog.Action>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </>
  );
}
