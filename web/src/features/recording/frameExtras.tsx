// What every recording screen's frame offers besides the clock and the
// transport: Zen mode (compact bars), the privacy mask over the student's
// name, the shortcut list and the behaviour definitions. One hook holds the
// state; the screens hand frame keys to it and wrap their view in
// `FrameExtrasLayer`, which draws the two lists and lets text fields deep in
// the screen mask the name while they are not being edited.
import { createContext, forwardRef, useCallback, useContext, useMemo, useRef, useState, type InputHTMLAttributes, type ReactNode, type Ref } from 'react';
import * as Dialog from '@radix-ui/react-dialog';
import { FRAME_SHORTCUTS, type ShortcutAction } from '../../domain/recording/input';
import './frameExtras.css';

export const MASKED_NAME = '[Student]';

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * A matcher for the student's name as a whole and each of its words of two or
 * more letters, case-insensitively and only as whole words; null when the
 * name gives nothing to hide.
 */
export function studentNamePattern(studentName: string): RegExp | null {
  const whole = studentName.trim().replace(/\s+/g, ' ');
  if (!whole) return null;
  // A hyphenated surname is also written in parts.
  const words = whole.split(/[\s-]+/).filter((w) => (w.match(/\p{L}/gu)?.length ?? 0) >= 2);
  const seen = new Set<string>();
  const parts: string[] = [];
  // The longest first, so that the whole name becomes one "[Student]".
  for (const part of [whole, ...words].sort((a, b) => b.length - a.length)) {
    const folded = part.toLocaleLowerCase();
    if (seen.has(folded)) continue;
    seen.add(folded);
    parts.push(escapeRegExp(part).replace(/ /g, '\\s+'));
  }
  return new RegExp(`(?<![\\p{L}\\p{N}_])(?:${parts.join('|')})(?![\\p{L}\\p{N}_])`, 'giu');
}

/** The text with the student's name and its words shown as "[Student]". */
export function maskStudentName(text: string, studentName: string): string {
  const pattern = studentNamePattern(studentName);
  return pattern && text ? text.replace(pattern, MASKED_NAME) : text;
}

export type FrameDialog = 'shortcuts' | 'definitions';

export interface FrameExtras {
  zen: boolean;
  masked: boolean;
  toggleZen: () => void;
  toggleMask: () => void;
  dialog: FrameDialog | null;
  closeDialog: () => void;
  /** Takes the frame keys this piece answers; true when it did. */
  onFrameAction: (action: ShortcutAction) => boolean;
  /** The text as the screen may show it: masked while the mask is on. */
  maskText: (text: string) => string;
  /** The student's name for the top bar, or "[Student]". */
  studentLabel: string;
  /** Spread on the screen's root: Zen mode compacts the bars through it. */
  rootProps: { 'data-zen'?: 'on' };
}

export function useFrameExtras(studentName: string | undefined | null): FrameExtras {
  const name = typeof studentName === 'string' ? studentName : '';
  const [zen, setZen] = useState(false);
  const [masked, setMasked] = useState(false);
  const [dialog, setDialog] = useState<FrameDialog | null>(null);
  const toggleZen = useCallback(() => setZen((z) => !z), []);
  const toggleMask = useCallback(() => setMasked((m) => !m), []);
  const closeDialog = useCallback(() => setDialog(null), []);
  const onFrameAction = useCallback((action: ShortcutAction) => {
    if (action === 'zen') setZen((z) => !z);
    else if (action === 'shortcuts') setDialog('shortcuts');
    else if (action === 'definitions') setDialog('definitions');
    else return false;
    return true;
  }, []);
  const pattern = useMemo(() => studentNamePattern(name), [name]);
  const maskText = useCallback(
    (text: string) => (masked && pattern && text ? text.replace(pattern, MASKED_NAME) : text),
    [masked, pattern],
  );
  return {
    zen,
    masked,
    toggleZen,
    toggleMask,
    dialog,
    closeDialog,
    onFrameAction,
    maskText,
    studentLabel: masked || !name ? MASKED_NAME : name,
    rootProps: zen ? { 'data-zen': 'on' } : {},
  };
}

const MaskContext = createContext<(text: string) => string>((text) => text);

/** The mask of the recording screen around the caller (none outside one). */
export function useMaskText(): (text: string) => string {
  return useContext(MaskContext);
}

/** Recorded text as the screen may show it under the mask. */
export function MaskedText({ text }: { text: string }) {
  const mask = useMaskText();
  return <>{mask(text)}</>;
}

/**
 * A text field under the privacy mask: it shows the masked text while it does
 * not have the focus and the real text while it does; the stored text is
 * never touched, so what is typed is kept as typed.
 */
export function useMaskedField<E extends HTMLElement>(value: string, ref?: Ref<E>) {
  const mask = useMaskText();
  const own = useRef<E | null>(null);
  const [focused, setFocused] = useState(false);
  const setRef = useCallback(
    (el: E | null) => {
      own.current = el;
      if (typeof ref === 'function') ref(el);
      else if (ref) (ref as { current: E | null }).current = el;
    },
    [ref],
  );
  // A field focused on mount may render before its focus event arrives.
  const hasFocus = focused || (own.current !== null && own.current === own.current.ownerDocument.activeElement);
  return {
    shown: hasFocus ? value : mask(value),
    ref: setRef,
    onFocus: () => setFocused(true),
    onBlur: () => setFocused(false),
  };
}

/** A one-line text field under the privacy mask. */
export const MaskedInput = forwardRef<HTMLInputElement, Omit<InputHTMLAttributes<HTMLInputElement>, 'value'> & { value: string }>(function MaskedInput(
  { value, onFocus, onBlur, ...rest },
  ref,
) {
  const masked = useMaskedField<HTMLInputElement>(value, ref);
  return (
    <input
      {...rest}
      ref={masked.ref}
      value={masked.shown}
      onFocus={(e) => {
        masked.onFocus();
        onFocus?.(e);
      }}
      onBlur={(e) => {
        masked.onBlur();
        onBlur?.(e);
      }}
    />
  );
});

export interface ScreenShortcut {
  keys: string;
  description: string;
}

/** The behaviour keys of a screen, as its key interpretation describes them. */
export function behaviorShortcuts(keys: readonly (string | null)[], names: readonly string[], peer = false): ScreenShortcut[] {
  const list: ScreenShortcut[] = [];
  keys.forEach((k, i) => {
    if (k === null) return;
    const shown = k === ' ' ? 'Space' : k;
    list.push({ keys: shown, description: `Score: ${names[i] ?? ''}` });
    if (peer) list.push({ keys: `Alt+${shown}`, description: `Score peer: ${names[i] ?? ''}` });
  });
  return list;
}

export function MaskToggle({ extras }: { extras: Pick<FrameExtras, 'masked' | 'toggleMask'> }) {
  const tip = extras.masked ? 'Show student name on screen' : 'Hide student name on screen';
  return (
    <button type="button" className="cv-rec-mask" aria-pressed={extras.masked} title={tip} aria-description={tip} onClick={extras.toggleMask}>
      Privacy mask
    </button>
  );
}

function ListDialog({ open, title, onClose, children }: { open: boolean; title: string; onClose: () => void; children: ReactNode }) {
  // Opened by a key, not by a trigger button: the focus goes back where it was.
  const returnTo = useRef<Element | null>(null);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-rec-overlay" />
        <Dialog.Content
          className="cv-rec-dialog cv-frame-list"
          aria-describedby={undefined}
          onOpenAutoFocus={() => {
            returnTo.current = document.activeElement;
          }}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            const back = returnTo.current as HTMLElement | null;
            returnTo.current = null;
            if (back?.isConnected && typeof back.focus === 'function') back.focus();
          }}
        >
          <Dialog.Title>{title}</Dialog.Title>
          {children}
          <div className="cv-rec-bar">
            <Dialog.Close asChild>
              <button type="button" className="cv-rec-primary">Close</button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** The screen's own keys first, then the frame's. */
export function ShortcutsDialog({ open, own, onClose }: { open: boolean; own: readonly ScreenShortcut[]; onClose: () => void }) {
  const rows = [...own, ...FRAME_SHORTCUTS];
  return (
    <ListDialog open={open} title="Keyboard shortcuts" onClose={onClose}>
      <table className="cv-frame-table">
        <tbody>
          {rows.map((row, i) => (
            <tr key={i}>
              <th scope="row"><kbd>{row.keys}</kbd></th>
              <td>{row.description}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </ListDialog>
  );
}

export interface DefinedBehavior {
  name: string;
  definition?: string;
}

/** The configured behaviours with their definitions, read leniently from an older configuration. */
export function definedBehaviors(behaviors: unknown): DefinedBehavior[] {
  if (!Array.isArray(behaviors)) return [];
  return behaviors
    .filter((b): b is { name: string; definition?: unknown } => !!b && typeof b.name === 'string')
    .map((b) => ({ name: b.name, definition: typeof b.definition === 'string' ? b.definition : undefined }));
}

export function DefinitionsDialog({ open, behaviors, onClose }: { open: boolean; behaviors: readonly DefinedBehavior[]; onClose: () => void }) {
  const mask = useMaskText();
  return (
    <ListDialog open={open} title="Definitions" onClose={onClose}>
      {behaviors.length === 0 ? (
        <p>No behaviours are set for this observation.</p>
      ) : (
        <dl className="cv-frame-defs">
          {behaviors.map((b, i) => (
            <div key={i}>
              <dt>{b.name}</dt>
              <dd>{typeof b.definition === 'string' && b.definition.trim() ? mask(b.definition) : 'No definition given.'}</dd>
            </div>
          ))}
        </dl>
      )}
    </ListDialog>
  );
}

/** Around a recording screen: the mask for its fields, and the two lists. */
export function FrameExtrasLayer({ extras, own, behaviors, children }: {
  extras: FrameExtras;
  own: readonly ScreenShortcut[];
  behaviors: readonly DefinedBehavior[];
  children: ReactNode;
}) {
  return (
    <MaskContext.Provider value={extras.maskText}>
      {children}
      <ShortcutsDialog open={extras.dialog === 'shortcuts'} own={own} onClose={extras.closeDialog} />
      <DefinitionsDialog open={extras.dialog === 'definitions'} behaviors={behaviors} onClose={extras.closeDialog} />
    </MaskContext.Provider>
  );
}
