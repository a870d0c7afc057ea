// A school from the caseload's list, or a new one typed in: a button that
// opens a search field over the known schools.
import * as Popover from '@radix-ui/react-popover';
import { useMemo, useState, type KeyboardEvent } from 'react';

export function SchoolChooser({ schools, value, onChange }: { schools: string[]; value: string; onChange: (school: string) => void }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const typed = query.trim();
  const matches = useMemo(() => {
    const needle = typed.toLocaleLowerCase();
    return needle ? schools.filter((s) => s.toLocaleLowerCase().includes(needle)) : schools;
  }, [schools, typed]);
  const exact = schools.some((s) => s.toLocaleLowerCase() === typed.toLocaleLowerCase());
  const choose = (school: string) => {
    onChange(school);
    setOpen(false);
    setQuery('');
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      // Enter picks the one match, or adds what was typed; it never submits the form around.
      event.preventDefault();
      event.stopPropagation();
      if (typed && !exact && matches.length !== 1) choose(typed);
      else if (matches.length >= 1) choose(exact ? schools.find((s) => s.toLocaleLowerCase() === typed.toLocaleLowerCase())! : matches[0]);
    } else if (event.key === 'ArrowDown') {
      event.preventDefault();
      (event.currentTarget.parentElement?.querySelector('[role=option]') as HTMLElement | null)?.focus();
    }
  };
  const onListKey = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const options = [...(event.currentTarget.querySelectorAll('[role=option]') as NodeListOf<HTMLElement>)];
    const at = options.indexOf(document.activeElement as HTMLElement);
    options[Math.max(0, Math.min(options.length - 1, at + (event.key === 'ArrowDown' ? 1 : -1)))]?.focus();
  };
  return (
    <Popover.Root
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) setQuery('');
      }}
    >
      <Popover.Trigger className="cv-school-trigger" aria-label="School" data-empty={value ? undefined : true}>
        <span className="cv-wrap">{value || 'School (optional)'}</span>
        <span aria-hidden="true">▾</span>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="cv-popover cv-school-popover" align="start" sideOffset={4}>
          <input autoFocus placeholder="Search or add a school…" aria-label="Search or add a school…" value={query} onChange={(e) => setQuery(e.target.value)} onKeyDown={onKey} />
          <div role="listbox" aria-label="Schools" className="cv-school-list" onKeyDown={onListKey}>
            {schools.length === 0 && !typed && <p className="cv-muted">No schools yet. Type to add one.</p>}
            {value && !typed && (
              <button type="button" role="option" aria-selected={false} className="cv-school-option cv-muted" onClick={() => choose('')}>
                No school
              </button>
            )}
            {matches.map((s) => (
              <button key={s} type="button" role="option" aria-selected={s === value} className="cv-school-option" onClick={() => choose(s)}>
                <span className="cv-wrap">{s}</span>
                {s === value && <span aria-hidden="true"> ✓</span>}
              </button>
            ))}
            {typed && !exact && (
              <button type="button" role="option" aria-selected={false} className="cv-school-option" onClick={() => choose(typed)}>
                Add “{typed}”
              </button>
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
