// The setup's two popovers: naming a new template, and the list of shortcuts.

export function TemplateNamePopover({ templateName, setTemplateName, saveAsTemplate }: {
  templateName: string;
  setTemplateName: (name: string | null) => void;
  saveAsTemplate: (name: string) => Promise<void>;
}) {
  return (
    <div className="setup-popover setup-popover--center" role="dialog" aria-label="Save as template" onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), setTemplateName(null))}>
      <label className="setup-field">
        <span className="setup-label">Template name</span>
        <input autoFocus className="setup-input" value={templateName} onChange={(e) => setTemplateName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void saveAsTemplate(templateName)} />
      </label>
      <div className="setup-row">
        <button type="button" className="cv-button" onClick={() => setTemplateName(null)}>
          Cancel
        </button>
        <button type="button" className="cv-button cv-primary" onClick={() => void saveAsTemplate(templateName)}>
          Save
        </button>
      </div>
    </div>
  );
}

export function ShortcutsPopover({ editing, onClose }: { editing: boolean; onClose: () => void }) {
  return (
    <div className="setup-popover setup-popover--center" role="dialog" aria-label="Show shortcuts">
      <h2>Shortcuts</h2>
      <dl className="setup-shortcuts">
        <dt>Ctrl+Enter</dt>
        <dd>{editing ? 'Save Changes' : 'Begin observation'}</dd>
        <dt>Ctrl+/</dt>
        <dd>Show shortcuts</dd>
        <dt>Esc</dt>
        <dd>Back</dd>
      </dl>
      <button type="button" className="cv-button" autoFocus onClick={onClose}>
        Close
      </button>
    </div>
  );
}
