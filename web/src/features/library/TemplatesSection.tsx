// Saved observation set-ups (templates): what each one sets, and using,
// editing, renaming and deleting them.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { methodLabel, resolveMethodAlias } from '../../data/records/methods';
import { PROFILES, type SetupMethod } from '../../domain/setup/setupLogic';
import type { SessionTemplate } from '../../domain/setup/templates';
import { useConfirm } from '../../shared/ui/ui';
import { plural, useLibraryStores, useNotice, useWriteQueue } from './libraryContext';

export type TemplateAction = (kind: 'use' | 'edit', template: SessionTemplate) => void;

export const TEMPLATE_TEXT = {
  loadFailed: "Couldn't load templates. Try reopening this screen.",
  renameFailed: "Couldn't rename template. Try again.",
  deleteFailed: "Couldn't delete template. Try again.",
  emptyTitle: 'No saved templates yet',
  emptyBody: "Save a setup while preparing an observation, and it'll show up here to reuse in one click.",
};

/** What a template sets for time: its intervals, its length, and the peer comparison. */
export function templateTimingLines(template: SessionTemplate): string[] {
  const method = String(resolveMethodAlias(template.method)) as SetupMethod;
  const profile = PROFILES[method];
  const lines: string[] = [];
  if (profile?.interval && template.intervalSec != null) lines.push(`${template.intervalSec}-second intervals`);
  if (profile?.length) {
    if (template.continuous || template.totalMin == null) lines.push('No limit');
    else lines.push(`${template.totalMin} min total`);
  }
  if (template.peerEnabled && profile?.peer) {
    const n = template.peerEveryN ?? 1;
    lines.push(method === 'FREQUENCY' ? 'peer comparison' : `peer comparison every ${n} ${n === 1 ? 'interval' : 'intervals'}`);
  }
  return lines;
}

export function TemplatesSection({ onTemplate, onDone }: { onTemplate?: TemplateAction; onDone: () => void }) {
  const { templates: store } = useLibraryStores();
  const [list, setList] = useState<SessionTemplate[] | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [nameField, setNameField] = useState('');
  const notice = useNotice();
  const queue = useWriteQueue();
  const { ask, dialog } = useConfirm();
  const listRef = useRef<HTMLUListElement>(null);

  const load = useCallback(
    () =>
      store.listTemplates().then(
        (rows) => {
          const sorted = [...rows].sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: 'base' }));
          setList(sorted);
          setLoadFailed(false);
          setSelected((s) => (s && sorted.some((t) => t.id === s) ? s : (sorted[0]?.id ?? null)));
        },
        (error: unknown) => {
          console.error('[library] templates read failed:', error);
          setLoadFailed(true);
        },
      ),
    [store],
  );
  useEffect(() => void load(), [load]);

  if (loadFailed) return <p className="cv-lib-notice cv-lib-error" role="alert">{TEMPLATE_TEXT.loadFailed}</p>;
  if (!list) return <p aria-busy="true" className="cv-muted">Loading…</p>;
  if (list.length === 0)
    return (
      <div className="cv-lib-empty">
        <h3>{TEMPLATE_TEXT.emptyTitle}</h3>
        <p className="cv-muted">{TEMPLATE_TEXT.emptyBody}</p>
      </div>
    );

  const current = list.find((t) => t.id === selected) ?? list[0];
  const shown = (t: SessionTemplate) => t.name.trim() || t.id;

  const commitRename = async (template: SessionTemplate, cancel: boolean) => {
    setRenaming(null);
    const name = nameField.trim();
    if (cancel || name === '' || name === template.name) return;
    notice.clear();
    setList((l) => l?.map((t) => (t.id === template.id ? { ...t, name } : t)) ?? l);
    try {
      await queue(() => store.renameTemplate(template.id, name));
    } catch (error) {
      console.error('[library] template rename failed:', error);
      setList((l) => l?.map((t) => (t.id === template.id ? { ...t, name: template.name } : t)) ?? l);
      notice.fail(TEMPLATE_TEXT.renameFailed);
    }
  };
  const remove = async (template: SessionTemplate) => {
    if (!(await ask({ title: `Delete "${shown(template)}"?`, message: 'Past sessions are not changed.', confirm: 'Delete', danger: true }))) return;
    notice.clear();
    try {
      await queue(() => store.deleteTemplate(template.id));
      setList((l) => l?.filter((t) => t.id !== template.id) ?? l);
      setSelected(null);
    } catch (error) {
      console.error('[library] template delete failed:', error);
      notice.fail(TEMPLATE_TEXT.deleteFailed);
    }
  };
  const run = (kind: 'use' | 'edit', template: SessionTemplate) => {
    onTemplate?.(kind, template);
    onDone();
  };

  const onListKey = (event: KeyboardEvent<HTMLUListElement>) => {
    const at = list.findIndex((t) => t.id === current.id);
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: list.length - 1 }[event.key];
    if (to === undefined || (event.target as HTMLElement).tagName === 'INPUT') return;
    event.preventDefault();
    const next = list[Math.max(0, Math.min(list.length - 1, to))];
    setSelected(next.id);
    requestAnimationFrame(() => listRef.current?.querySelector<HTMLButtonElement>(`[data-template="${CSS.escape(next.id)}"]`)?.focus());
  };

  const method = String(resolveMethodAlias(current.method));
  const abc = method === 'ABC' && current.abcTags;
  return (
    <div className="cv-lib-templates">
      <p className="cv-muted">{plural(list.length, 'template', 'templates')}</p>
      {notice.element}
      <div className="cv-lib-template-grid">
        <ul className="cv-lib-template-list" ref={listRef} onKeyDown={onListKey} aria-label="Templates">
          {list.map((t) => (
            <li key={t.id}>
              {renaming === t.id ? (
                <input
                  autoFocus
                  data-own-escape
                  aria-label="Template name"
                  value={nameField}
                  maxLength={120}
                  onChange={(e) => setNameField(e.target.value)}
                  onBlur={() => void commitRename(t, false)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') void commitRename(t, false);
                    if (e.key === 'Escape') void commitRename(t, true);
                  }}
                />
              ) : (
                <button
                  type="button"
                  data-template={t.id}
                  className="cv-lib-template-item"
                  aria-pressed={t.id === current.id}
                  tabIndex={t.id === current.id ? 0 : -1}
                  onClick={() => setSelected(t.id)}
                >
                  <span className="cv-lib-row-name">{shown(t)}</span>
                  <span className="cv-muted">{methodLabel(t.method)}</span>
                </button>
              )}
            </li>
          ))}
        </ul>
        <article className="cv-lib-card cv-lib-template-detail" aria-label={shown(current)}>
          <header className="cv-lib-card-head">
            <h3>{shown(current)}</h3>
            <span className="cv-lib-badge">{methodLabel(current.method)}</span>
          </header>
          {templateTimingLines(current).length > 0 && (
            <ul className="cv-lib-template-lines" aria-label="Timing">
              {templateTimingLines(current).map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          )}
          {current.behaviors.length > 0 && (
            <div>
              <h4 className="cv-lib-subhead">{current.behaviors.length === 1 ? 'Behavior' : 'Behaviors'}</h4>
              <ul className="cv-lib-template-lines">
                {current.behaviors.map((b, i) => (
                  <li key={`${b.name}-${i}`}>
                    <strong>{b.name}</strong>
                    {b.definition ? <span className="cv-muted"> — {b.definition}</span> : null}
                  </li>
                ))}
              </ul>
            </div>
          )}
          {abc && (
            <p>
              {plural(Array.isArray(abc.antecedents) ? abc.antecedents.length : 0, 'antecedent', 'antecedents')} ·{' '}
              {plural(Array.isArray(abc.consequences) ? abc.consequences.length : 0, 'consequence', 'consequences')}
            </p>
          )}
          <div className="cv-lib-actions">
            <button type="button" className="cv-button cv-primary" onClick={() => run('use', current)}>
              Use
            </button>
            <button type="button" className="cv-button" onClick={() => run('edit', current)}>
              Edit
            </button>
            <button
              type="button"
              className="cv-button"
              onClick={() => {
                setNameField(current.name);
                setRenaming(current.id);
              }}
            >
              Rename
            </button>
            <button type="button" className="cv-button cv-danger" onClick={() => void remove(current)}>
              Delete
            </button>
          </div>
        </article>
      </div>
      {dialog}
    </div>
  );
}
