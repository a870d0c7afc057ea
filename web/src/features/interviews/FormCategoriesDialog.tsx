// "Edit Form Categories": the student's setting, antecedent and consequence
// options for logs stored before forms kept their own lists. Edits stay in
// the dialog until Save; Tab from a section's last row adds a row, Alt+Up and
// Alt+Down move a row within its section (its group, for consequences).
import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useRef, useState } from 'react';
import {
  addTemplateOption,
  CATEGORIES_SAVED,
  categoriesSaveFailed,
  consequenceGroupOf,
  CONSEQUENCE_GROUPS,
  isOptionChanged,
  neighbourIndex,
  removeDisabledTitle,
  removeTemplateOption,
  renameTemplateOption,
  resetTemplateSection,
  revertTemplateOption,
  sectionCountText,
  swapTemplateOptions,
  TEMPLATE_LIMITS,
  TEMPLATE_SECTION_HEADINGS,
  TEMPLATE_SECTIONS,
  templateOptions,
  type IndirectAbcFormTemplate,
  type TemplateOption,
  type TemplateSection,
} from './formTemplate';
import { errorMessage } from './teacherLogEntry';

export function FormCategoriesDialog({
  initial,
  onSave,
  onSaved,
  onClose,
}: {
  initial: IndirectAbcFormTemplate;
  onSave: (template: IndirectAbcFormTemplate) => Promise<void>;
  onSaved: (template: IndirectAbcFormTemplate, message: string) => void;
  onClose: () => void;
}) {
  const [template, setTemplate] = useState(initial);
  const [failure, setFailure] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  // The row to focus after an edit that adds or moves one.
  const [focusId, setFocusId] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!focusId) return;
    box.current?.querySelector<HTMLInputElement>(`input[data-option-id="${CSS.escape(focusId)}"]`)?.focus();
    setFocusId(null);
  }, [focusId, template]);

  const addBlank = (section: TemplateSection, group?: string) => {
    const next = addTemplateOption(template, section, '', group);
    setTemplate(next);
    setFocusId(templateOptions(next, section).at(-1)!.id);
  };

  const save = async () => {
    setSaving(true);
    setFailure(null);
    try {
      await onSave(template);
      onSaved(template, CATEGORIES_SAVED);
    } catch (error) {
      setFailure(categoriesSaveFailed(errorMessage(error)));
    } finally {
      setSaving(false);
    }
  };

  const row = (section: TemplateSection, option: TemplateOption, number: number, lastOfRun: boolean, group?: string) => {
    const options = templateOptions(template, section);
    const { most, fewest } = TEMPLATE_LIMITS[section];
    const changed = isOptionChanged(section, option);
    const heading = TEMPLATE_SECTION_HEADINGS[section];
    return (
      <li key={option.id} className="cv-fc-row" data-changed={changed || undefined}>
        <span className="cv-fc-number">{number}</span>
        <input
          data-option-id={option.id}
          aria-label={`${heading} option: ${option.label}`}
          value={option.label}
          onChange={(e) => setTemplate(renameTemplateOption(template, section, option.id, e.target.value))}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing) return;
            if (e.key === 'Tab' && !e.shiftKey && lastOfRun && options.length < most && option.label.trim() !== '') {
              e.preventDefault();
              addBlank(section, group);
            } else if (e.altKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
              e.preventDefault();
              const to = neighbourIndex(template, section, option.id, e.key === 'ArrowUp' ? -1 : 1);
              if (to === null) return;
              setTemplate(swapTemplateOptions(template, section, options.indexOf(option), to));
              setFocusId(option.id);
            }
          }}
        />
        {changed && option.defaultKey !== undefined && (
          <button type="button" className="cv-icon-button" title="Revert to default" aria-label="Revert to default" onClick={() => setTemplate(revertTemplateOption(template, section, option.id))}>
            ↺
          </button>
        )}
        <button
          type="button"
          className="cv-icon-button"
          aria-label="Remove"
          title={options.length <= fewest ? removeDisabledTitle(section) : 'Remove'}
          disabled={options.length <= fewest}
          onClick={() => setTemplate(removeTemplateOption(template, section, option.id))}
        >
          ×
        </button>
      </li>
    );
  };

  const sectionBody = (section: TemplateSection) => {
    const options = templateOptions(template, section);
    const atCap = options.length >= TEMPLATE_LIMITS[section].most;
    if (section !== 'consequence') {
      return (
        <>
          <ol className="cv-fc-rows">{options.map((o, i) => row(section, o, i + 1, i === options.length - 1))}</ol>
          <div className="cv-fc-actions">
            <button type="button" className="cv-link" disabled={atCap} onClick={() => addBlank(section)}>
              + Add option
            </button>
            <button type="button" className="cv-link" onClick={() => setTemplate(resetTemplateSection(template, section))}>
              Reset to defaults
            </button>
          </div>
          <p className="cv-muted cv-fc-hint">Tab from last row to add new · Alt↑↓ to reorder</p>
        </>
      );
    }
    const groups = CONSEQUENCE_GROUPS.map((g) => ({ ...g, options: options.filter((o) => consequenceGroupOf(o) === g.group) })).filter(
      (g) => g.group !== 'other' || g.options.length > 0,
    );
    return (
      <>
        {groups.map((g) => (
          <div key={g.group} className="cv-fc-group">
            <h4>{g.label}</h4>
            <ol className="cv-fc-rows">{g.options.map((o, i) => row(section, o, i + 1, i === g.options.length - 1, g.group))}</ol>
          </div>
        ))}
        <div className="cv-fc-actions">
          {groups
            .filter((g) => g.acceptsAdditions)
            .map((g) => (
              <button key={g.group} type="button" className="cv-link" disabled={atCap} onClick={() => addBlank(section, g.group)}>
                + Add to {g.label}
              </button>
            ))}
          <button type="button" className="cv-link" onClick={() => setTemplate(resetTemplateSection(template, section))}>
            Reset to defaults
          </button>
        </div>
        <p className="cv-muted cv-fc-hint">Tab adds to group · Alt↑↓ reorders within group</p>
      </>
    );
  };

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-overlay" />
        <Dialog.Content ref={box} className="cv-dialog cv-tle-setup cv-fc" aria-describedby="cv-fc-desc">
          <Dialog.Title>Edit Form Categories</Dialog.Title>
          <Dialog.Description id="cv-fc-desc">Customizations are saved for this student and apply to all future sessions.</Dialog.Description>
          {TEMPLATE_SECTIONS.map((section) => (
            <section key={section} className="cv-fc-section" aria-label={TEMPLATE_SECTION_HEADINGS[section]}>
              <h3>{TEMPLATE_SECTION_HEADINGS[section]}</h3>
              {sectionBody(section)}
              <p className="cv-muted cv-fc-count">{sectionCountText(template, section)}</p>
            </section>
          ))}
          {failure && (
            <p role="alert" className="cv-alert">
              {failure}
            </p>
          )}
          <div className="cv-dialog-buttons">
            <button type="button" className="cv-button" onClick={onClose}>
              Cancel
            </button>
            <button type="button" className="cv-button cv-primary" disabled={saving} onClick={() => void save()}>
              Save
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
