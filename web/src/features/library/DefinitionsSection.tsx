// Operational definitions of behaviours, for all students or for one student.
// In a student's library the shared definitions can be reworded for that
// student alone, and the student's own definitions can be moved to all
// students. Forms that are open keep what was typed if the Library closes.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import type { LibraryDefinition } from '../../data/library';
import { useConfirm } from '../../shared/ui/ui';
import { FormEnd, ScopeChoice, useDraftValue, useLibraryStores, useNotice, useWriteQueue, plural, type LibraryScope } from './libraryContext';

export const DEFINITIONS_TEXT = {
  loadFailed: "Couldn't load definitions. Try reopening this screen.",
  saveFailed: "Couldn't save the definition. Try again.",
  deleteFailed: "Couldn't delete the definition. Try again.",
  nameRequired: 'Name the behavior.',
  definitionRequired: 'Write the definition.',
};
export const duplicateDefinition = (name: string) => `A definition named "${name}" already exists. Add a label to tell them apart.`;

type Kind = 'shared' | 'customized' | 'own';
interface Row {
  id: string;
  name: string;
  definition: string;
  variantLabel?: string;
  kind: Kind;
}
interface Form {
  /** The definition edited, or null for a new one. */
  id: string | null;
  name: string;
  variantLabel: string;
  definition: string;
  /** Where a new definition goes in a student's library, and how a shared one is changed there. */
  target: 'student' | 'all';
}

const same = (a: unknown, b: unknown) => String(a ?? '').trim().toLowerCase() === String(b ?? '').trim().toLowerCase();
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function DefinitionsSection({ scope }: { scope: LibraryScope }) {
  const { library } = useLibraryStores();
  const { studentId, firstName } = scope;
  const who = firstName ?? 'this student';
  const [rows, setRows] = useState<Row[] | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [form, setForm] = useDraftValue<Form | null>(`definitions:form:${studentId ?? 'all'}`, null);
  const [formError, setFormError] = useState<string | null>(null);
  const notice = useNotice();
  const queue = useWriteQueue();
  const { ask, dialog } = useConfirm();
  const newButton = useRef<HTMLButtonElement>(null);
  // When a form closes the keyboard goes back to "New definition", not to the top of the Library.
  const closeForm = () => {
    setForm(null);
    setFormError(null);
    requestAnimationFrame(() => newButton.current?.focus());
  };

  const load = useCallback(async () => {
    const shared = await library.loadAllDefinitions();
    if (!studentId) return shared.map((d): Row => ({ ...d, kind: 'shared' }));
    const [overrides, own] = await Promise.all([library.loadStudentOverrides(studentId), library.loadStudentDefinitions(studentId)]);
    const sharedRows = shared.map((d): Row => {
      const change = overrides[d.id] as Record<string, unknown> | undefined;
      return change && typeof change === 'object' ? { ...d, name: str(change.name) || d.name, definition: str(change.definition) || d.definition, kind: 'customized' } : { ...d, kind: 'shared' };
    });
    return [...own.map((d): Row => ({ ...d, kind: 'own' })), ...sharedRows];
  }, [library, studentId]);

  const reload = useCallback(
    () =>
      load().then(
        (next) => {
          setRows(next);
          setLoadFailed(false);
        },
        (error: unknown) => {
          console.error('[library] definitions read failed:', error);
          setLoadFailed(true);
        },
      ),
    [load],
  );
  useEffect(() => void reload(), [reload]);

  if (loadFailed && !rows) return <p className="cv-lib-notice cv-lib-error" role="alert">{DEFINITIONS_TEXT.loadFailed}</p>;
  if (!rows) return <p aria-busy="true" className="cv-muted">Loading…</p>;

  const open = (next: Form) => {
    setFormError(null);
    setForm(next);
  };
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!form) return;
    const name = form.name.trim();
    const definition = form.definition.trim();
    const variantLabel = form.variantLabel.trim();
    if (!name) return setFormError(DEFINITIONS_TEXT.nameRequired);
    if (!definition) return setFormError(DEFINITIONS_TEXT.definitionRequired);
    const editing = form.id ? rows.find((r) => r.id === form.id) : undefined;
    if (rows.some((r) => r.id !== form.id && same(r.name, name) && same(r.variantLabel, variantLabel))) return setFormError(duplicateDefinition(name));
    const entry = { name, definition, ...(variantLabel ? { variantLabel } : {}) };
    const strip = (d: LibraryDefinition) => {
      const { variantLabel: _old, ...rest } = d;
      return { ...rest, ...entry };
    };
    try {
      await queue(async () => {
        if (editing && editing.kind !== 'own' && studentId) await library.setStudentOverride(studentId, editing.id, { name, definition });
        else if (editing && editing.kind === 'own') await library.updateStudentDefinition(studentId!, editing.id, { ...entry, variantLabel: variantLabel || undefined });
        else if (editing) await library.changeAllDefinitions((all) => all.map((d) => (d.id === editing.id ? strip(d) : d)));
        else if (studentId && form.target === 'student') await library.addStudentDefinition(studentId, entry);
        else await library.changeAllDefinitions((all) => [...all, { id: `def-${crypto.randomUUID()}`, ...entry }]);
      });
    } catch (error) {
      console.error('[library] definition write failed:', error);
      setFormError(DEFINITIONS_TEXT.saveFailed);
      return;
    }
    closeForm();
    notice.say(editing ? `Saved "${name}".` : `Added "${name}".`);
    await reload();
  };

  const remove = async (row: Row) => {
    const ok = await ask({ title: `Delete "${row.name}"?`, message: 'Past sessions keep the definitions they were recorded with.', confirm: 'Delete', danger: true });
    if (!ok) return;
    try {
      await queue(() => (row.kind === 'own' ? library.removeStudentDefinition(studentId!, row.id) : library.changeAllDefinitions((all) => all.filter((d) => d.id !== row.id))));
      notice.say(`Deleted "${row.name}".`);
    } catch (error) {
      console.error('[library] definition delete failed:', error);
      notice.fail(DEFINITIONS_TEXT.deleteFailed);
    }
    await reload();
  };
  const returnToShared = async (row: Row) => {
    try {
      await queue(() => library.clearStudentOverride(studentId!, row.id));
      notice.say(`${who} now uses the All students version of "${row.name}".`);
    } catch (error) {
      console.error('[library] definition override clear failed:', error);
      notice.fail(DEFINITIONS_TEXT.saveFailed);
    }
    await reload();
  };
  const share = async (row: Row) => {
    try {
      await queue(() => library.shareDefinition(studentId!, row.id));
      notice.say(`Moved "${row.name}" to All students.`);
    } catch (error) {
      console.error('[library] definition share failed:', error);
      const message = error instanceof Error ? error.message : '';
      notice.fail(message.startsWith('A definition named') || message === 'Definition not found for this student.' ? message : DEFINITIONS_TEXT.saveFailed);
    }
    await reload();
  };

  const scopeOf = (row: Row) =>
    !studentId ? null : row.kind === 'own' ? (firstName ? `${firstName} only` : 'This student only') : row.kind === 'customized' ? (firstName ? `Customized for ${firstName}` : 'Customized for this student') : 'All students';

  const editor = form && (
    <form className="cv-lib-card cv-lib-form" onSubmit={(e) => void submit(e)} aria-label={form.id ? 'Edit definition' : 'New definition'} data-own-escape>
      {form.id === null && <ScopeChoice scope={scope} value={form.target} onChange={(target) => setForm({ ...form, target })} name="def-target" />}
      <label className="cv-lib-field">
        Behavior
        <input autoFocus value={form.name} maxLength={100} onChange={(e) => setForm({ ...form, name: e.target.value })} onKeyDown={(e) => e.key === 'Escape' && closeForm()} />
      </label>
      {!(form.id && studentId && rows.find((r) => r.id === form.id)?.kind !== 'own') && (
        <label className="cv-lib-field">
          Label (optional)
          <input value={form.variantLabel} placeholder="e.g., Preschool, 3-second rule" maxLength={60} onChange={(e) => setForm({ ...form, variantLabel: e.target.value })} onKeyDown={(e) => e.key === 'Escape' && closeForm()} />
        </label>
      )}
      <label className="cv-lib-field">
        Definition
        <textarea
          rows={3}
          value={form.definition}
          placeholder="Observable, measurable definition…"
          onChange={(e) => setForm({ ...form, definition: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Escape') closeForm();
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) void submit(e);
          }}
        />
      </label>
      <FormEnd problem={formError} onCancel={closeForm}>
        <button type="submit" className="cv-button cv-primary">
          {form.id ? (studentId && rows.find((r) => r.id === form.id)?.kind !== 'own' ? `Save for ${who}` : 'Save') : 'Add definition'}
        </button>
      </FormEnd>
    </form>
  );

  return (
    <div className="cv-lib-definitions">
      <div className="cv-lib-toolbar">
        <span className="cv-muted">{plural(rows.length, 'definition', 'definitions')}</span>
        <button ref={newButton} type="button" className="cv-button cv-primary" onClick={() => open({ id: null, name: '', variantLabel: '', definition: '', target: studentId ? 'student' : 'all' })}>
          New definition
        </button>
      </div>
      {notice.element}
      {form?.id === null && editor}
      {rows.length === 0 && !form && <p className="cv-muted">No definitions yet. Definitions you save while setting up an observation show up here.</p>}
      <ul className="cv-lib-list">
        {rows.map((row) => (
          <li key={row.id}>
            {form?.id === row.id ? (
              editor
            ) : (
              <article className="cv-lib-card" aria-label={row.name}>
                <header className="cv-lib-card-head">
                  <h3>{row.name}</h3>
                  {row.variantLabel && <span className="cv-lib-badge">{row.variantLabel}</span>}
                  {scopeOf(row) && <span className="cv-lib-scope-label">{scopeOf(row)}</span>}
                </header>
                <p className="cv-lib-definition">{row.definition}</p>
                <div className="cv-lib-actions">
                  <button type="button" className="cv-button" onClick={() => open({ id: row.id, name: row.name, variantLabel: row.variantLabel ?? '', definition: row.definition, target: 'student' })}>
                    {studentId && row.kind === 'shared' ? `Edit for ${who}` : 'Edit'}
                  </button>
                  {row.kind === 'customized' && (
                    <button type="button" className="cv-button" onClick={() => void returnToShared(row)}>
                      Use All students version
                    </button>
                  )}
                  {row.kind === 'own' && (
                    <button type="button" className="cv-button" onClick={() => void share(row)}>
                      Move to All students
                    </button>
                  )}
                  {(row.kind === 'own' || !studentId) && (
                    <button type="button" className="cv-button cv-danger" onClick={() => void remove(row)}>
                      Delete
                    </button>
                  )}
                </div>
              </article>
            )}
          </li>
        ))}
      </ul>
      {dialog}
    </div>
  );
}
