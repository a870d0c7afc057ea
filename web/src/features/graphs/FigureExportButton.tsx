// The export button of a figure: a menu of the file formats, first asking
// whether sessions recorded since should go into the file, then the native
// rendering and the one save step. The outcome stays on a line of its own
// under the button's row, so the saved path can be read (and copied) after the
// panel closes without narrowing what stands beside the button.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useEffect, useRef, useState } from 'react';
import { inDesktopShell } from '../../ipc';
import { SavedFileNote } from '../exports';
import { includeNewSessionsButton, includeNewSessionsQuestion } from './editing';
import { EXPORT_FAILED, exportRenderedFigure, figureExportPresets, type FigureExportPreset, type FigureRender } from './figureExport';

export const EXPORT_NEEDS_DESKTOP = 'Export requires the desktop app';
export const EXPORT_WITHOUT_ADDING = 'Export without adding';
export const EXPORT_FORMATS_LABEL = 'Export formats';

export interface FigureExportButtonProps {
  /** The figure drawn for export; read when a format is chosen, so sessions just included are in it. */
  render: FigureRender | (() => FigureRender);
  figureName: string;
  label?: string;
  variant?: 'primary' | 'plain';
  size?: 'normal' | 'small';
  /** Sessions recorded since that are not on the figure yet. */
  waiting?: { count: number; onInclude: () => void };
  /** Called with the export time (ISO 8601) after a file was saved. */
  onExported: (at: string) => void;
  /** Opens the menu when the button appears (the list's "Export" shows the button for one figure). */
  openOnMount?: boolean;
}

type Outcome = { kind: 'done' | 'error'; text: string } | { kind: 'saved'; text: string; path: string } | null;

export function FigureExportButton(props: FigureExportButtonProps) {
  const { figureName, label = 'Export', variant = 'plain', size = 'normal', waiting, openOnMount = false } = props;
  // The export finishes after awaits; it must read the figure's latest state, not the one it started with.
  const latest = useRef(props);
  latest.current = props;
  const desktop = inDesktopShell();
  const [open, setOpen] = useState(false);
  const [answered, setAnswered] = useState(false);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  // Opened a moment after mounting: the menu that asked for it hands the focus back to its own button first.
  useEffect(() => {
    if (!openOnMount || !desktop) return;
    const timer = setTimeout(() => setOpen(true), 50);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const asking = !answered && (waiting?.count ?? 0) > 0;
  const question = asking ? includeNewSessionsQuestion(waiting!.count) : '';
  const content = useRef<HTMLDivElement>(null);
  // The answered question's items are gone: the keyboard carries on at the first format.
  useEffect(() => {
    if (answered) content.current?.querySelector<HTMLElement>('[role=menuitem]')?.focus();
  }, [answered]);

  const answer = (event: Event, include: boolean) => {
    event.preventDefault();
    if (include) latest.current.waiting?.onInclude();
    setAnswered(true);
  };

  const onOpenChange = (next: boolean) => {
    // While a file is being made the button stays focusable (focus comes back to it) but opens nothing.
    if (next && busy) return;
    setOpen(next);
    // The question is asked again each time the menu opens.
    if (next) setAnswered(false);
  };

  const choose = async (preset: FigureExportPreset) => {
    setOpen(false);
    setBusy(true);
    setOutcome(null);
    try {
      const { render } = latest.current;
      let drawn: FigureRender;
      try {
        drawn = typeof render === 'function' ? render() : render;
      } catch (error) {
        console.error('[graphs] the figure could not be drawn for export:', error);
        if (live.current) setOutcome({ kind: 'error', text: (error instanceof Error && error.message) || EXPORT_FAILED });
        return;
      }
      const result = await exportRenderedFigure(drawn, latest.current.figureName, preset);
      if (result.status === 'exported') latest.current.onExported(result.at);
      if (!live.current) return;
      if (result.status === 'exported') setOutcome(result.notOpened ? { kind: 'saved', text: result.notOpened, path: result.path } : { kind: 'done', text: result.message });
      else if (result.status === 'failed') setOutcome({ kind: 'error', text: result.message });
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const classes = ['cv-button', variant === 'primary' ? 'cv-primary' : '', size === 'small' ? 'cv-small' : ''].filter(Boolean).join(' ');
  return (
    <span className="cv-figure-export">
      <DropdownMenu.Root open={open} onOpenChange={onOpenChange}>
        <DropdownMenu.Trigger
          className={classes}
          disabled={!desktop}
          aria-disabled={busy || undefined}
          aria-busy={busy || undefined}
          title={desktop ? undefined : EXPORT_NEEDS_DESKTOP}
          aria-label={`${label} ${figureName}`}
        >
          {busy ? 'Exporting…' : label}
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content ref={content} className="cv-menu" align="end" sideOffset={4} collisionPadding={8} aria-label={asking ? question : EXPORT_FORMATS_LABEL}>
            {asking ? (
              <>
                <DropdownMenu.Label className="cv-menu-label">{question}</DropdownMenu.Label>
                {/* Answering keeps the menu open: the formats follow in its place. */}
                <DropdownMenu.Item className="cv-menu-item" onSelect={(event) => answer(event, true)}>
                  {includeNewSessionsButton(waiting!.count)}
                </DropdownMenu.Item>
                <DropdownMenu.Item className="cv-menu-item" onSelect={(event) => answer(event, false)}>
                  {EXPORT_WITHOUT_ADDING}
                </DropdownMenu.Item>
              </>
            ) : (
              <>
                <DropdownMenu.Label className="cv-menu-label">{EXPORT_FORMATS_LABEL}</DropdownMenu.Label>
                {figureExportPresets.map((preset) => (
                  <DropdownMenu.Item key={preset.key} className="cv-menu-item" onSelect={() => void choose(preset)}>
                    {preset.label}
                  </DropdownMenu.Item>
                ))}
              </>
            )}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      {outcome && (
        <span className={`cv-figure-export-outcome cv-figure-export-${outcome.kind}`}>
          {outcome.kind === 'saved' ? <SavedFileNote path={outcome.path} text={outcome.text} /> : <span role={outcome.kind === 'done' ? 'status' : 'alert'}>{outcome.text}</span>}
        </span>
      )}
    </span>
  );
}
