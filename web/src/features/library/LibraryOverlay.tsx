// The Library over the main window: templates, behaviour vocabulary, activity
// labels and recording shortcuts, for all students or for the student whose
// hub opened it. Sections once shown stay mounted while another shows, and
// writes still waiting are made before the Library closes, so nothing typed
// is lost on the way out.
import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { StorageRuntime } from '../../data/runtime';
import { shownName } from '../../domain/abc/activitySets';
import AbcTagsSection from './AbcTagsSection';
import { ActivitiesSection } from './ActivitiesSection';
import { DefinitionsSection } from './DefinitionsSection';
import { HashtagsSection } from './HashtagsSection';
import {
  createLibraryStores,
  firstNameOf,
  FlushRegistryProvider,
  LibraryStoresProvider,
  useLibraryStores,
  type Flusher,
  type LibraryScope,
} from './libraryContext';
import { QuickPhrasesSection } from './QuickPhrasesSection';
import { LIBRARY_GROUPS, LIBRARY_INTRO, LIBRARY_SECTIONS, type LibrarySectionId } from './sections';
import { TemplatesSection, type TemplateAction } from './TemplatesSection';
import './library.css';

export interface LibraryOverlayProps {
  /** The student whose hub opened the Library; null opens the library of all students. */
  student: { id: string; name?: unknown } | null;
  initialSection?: LibrarySectionId;
  onClose: () => void;
  /** Opens the observation setup with a template applied ("use") or in template mode ("edit"). */
  onTemplate?: TemplateAction;
  /** Opens on this activity set's card alone (the setup's "Edit" of its set); "All sets → Library" shows the rest. */
  editSet?: { id: string; name: string } | null;
  /** Storage other than the page's, for tests. */
  runtime?: StorageRuntime;
}

export default function LibraryOverlay({ runtime, ...props }: LibraryOverlayProps) {
  const page = useLibraryStores();
  const stores = useMemo(() => (runtime ? createLibraryStores(runtime) : page), [runtime, page]);
  return (
    <LibraryStoresProvider value={stores}>
      <LibraryDialog {...props} />
    </LibraryStoresProvider>
  );
}

const UNSAVED_ON_CLOSE = "Some changes couldn't be saved. Close again to leave without them, or try again.";

function LibraryDialog({ student, initialSection: asked = 'templates', editSet = null, onClose, onTemplate }: Omit<LibraryOverlayProps, 'runtime'>) {
  const scope: LibraryScope = useMemo(() => ({ studentId: student?.id ?? null, firstName: firstNameOf(student?.name) }), [student?.id, student?.name]);
  const initialSection: LibrarySectionId = editSet ? 'activities' : asked;
  const [onlySet, setOnlySet] = useState(editSet);
  const [section, setSection] = useState<LibrarySectionId>(initialSection);
  const [visited, setVisited] = useState<Set<LibrarySectionId>>(() => new Set([initialSection]));
  const [closeProblem, setCloseProblem] = useState(false);
  const closing = useRef(false);
  const flushers = useRef(new Set<Flusher>());
  const register = useCallback((flush: Flusher) => {
    flushers.current.add(flush);
    return () => void flushers.current.delete(flush);
  }, []);
  const navRef = useRef<HTMLUListElement>(null);
  // Where the keyboard was when the Library opened; it goes back there when the Library closes.
  const [opener] = useState(() => (typeof document !== 'undefined' ? (document.activeElement as HTMLElement | null) : null));
  const leave = () => {
    onClose();
    requestAnimationFrame(() => opener?.isConnected && opener.focus());
  };

  const choose = (id: LibrarySectionId) => {
    setSection(id);
    setVisited((v) => (v.has(id) ? v : new Set(v).add(id)));
  };

  const close = async () => {
    if (closing.current) return;
    if (closeProblem) {
      leave();
      return;
    }
    closing.current = true;
    const results = await Promise.all([...flushers.current].map((flush) => flush().catch(() => false)));
    closing.current = false;
    if (results.every(Boolean)) leave();
    else setCloseProblem(true);
  };

  // Up and Down walk the section list; Home and End jump to its ends.
  const onNavKey = (event: KeyboardEvent<HTMLUListElement>) => {
    const buttons = [...(navRef.current?.querySelectorAll<HTMLButtonElement>('button[data-section]') ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (at < 0) return;
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: buttons.length - 1 }[event.key];
    if (to === undefined) return;
    event.preventDefault();
    const target = buttons[(to + buttons.length) % buttons.length];
    target.focus();
    choose(target.dataset.section as LibrarySectionId);
  };

  const current = LIBRARY_SECTIONS.find((s) => s.id === section) ?? LIBRARY_SECTIONS[0];
  // Templates and tag types are the observer's own, the same for every student.
  const perStudent = current.id !== 'templates' && current.id !== 'hashtags';
  const scopeText = scope.studentId === null || !perStudent ? 'All students' : scope.firstName ? `For ${scope.firstName}` : 'For this student';

  return (
    <Dialog.Root open onOpenChange={(open) => !open && void close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="cv-dialog-overlay cv-lib-backdrop" />
        <Dialog.Content
          className={onlySet ? 'cv-lib cv-lib--one-set' : 'cv-lib'}
          aria-describedby="cv-lib-intro"
          onEscapeKeyDown={(event) => {
            // A field that gives Escape a meaning of its own (cancel a rename, leave an add field) keeps it.
            if ((document.activeElement as HTMLElement | null)?.closest('[data-own-escape]')) event.preventDefault();
          }}
        >
          {!onlySet && (
          <nav className="cv-lib-nav" aria-label="Library sections">
            <Dialog.Title asChild>
              <h1 className="cv-lib-title">Library</h1>
            </Dialog.Title>
            <p id="cv-lib-intro" className="cv-lib-intro">
              {LIBRARY_INTRO}
            </p>
            <ul ref={navRef} onKeyDown={onNavKey}>
              {LIBRARY_GROUPS.map((group) => (
                <li key={group.label}>
                  <h3 className="cv-lib-group">{group.label}</h3>
                  <ul>
                    {group.sections.map((s) => (
                      <li key={s.id}>
                        <button
                          type="button"
                          data-section={s.id}
                          className="cv-lib-nav-item"
                          aria-current={s.id === current.id ? 'page' : undefined}
                          tabIndex={s.id === current.id ? 0 : -1}
                          onClick={() => choose(s.id)}
                        >
                          <span className="cv-lib-nav-label">{s.label}</span>
                          <span className="cv-lib-nav-description">{s.description}</span>
                        </button>
                      </li>
                    ))}
                  </ul>
                </li>
              ))}
            </ul>
          </nav>
          )}
          <div className="cv-lib-pane">
            <header className="cv-lib-pane-header">
              {onlySet ? (
                <>
                  <Dialog.Title asChild>
                    <h2>{`Edit “${shownName(onlySet.name)}”`}</h2>
                  </Dialog.Title>
                  <p id="cv-lib-intro" className="cv-visually-hidden">
                    {LIBRARY_INTRO}
                  </p>
                  <button type="button" className="cv-link" onClick={() => setOnlySet(null)}>
                    All sets → Library
                  </button>
                </>
              ) : (
                <>
                  <h2>{current.label}</h2>
                  <span className="cv-lib-scope">{scopeText}</span>
                </>
              )}
              <button type="button" className="cv-button" onClick={() => void close()}>
                Close
              </button>
            </header>
            {closeProblem && (
              <p className="cv-lib-notice cv-lib-error" role="alert">
                {UNSAVED_ON_CLOSE}
              </p>
            )}
            <FlushRegistryProvider value={register}>
              {LIBRARY_SECTIONS.filter((s) => visited.has(s.id)).map((s) => (
                <section key={s.id} className="cv-lib-section" aria-label={s.label} hidden={s.id !== current.id}>
                  <p className="cv-lib-section-description">{s.description}</p>
                  {s.id === 'templates' && <TemplatesSection onTemplate={onTemplate} onDone={() => void close()} />}
                  {s.id === 'definitions' && <DefinitionsSection scope={scope} />}
                  {s.id === 'abcTags' && <AbcTagsSection studentId={scope.studentId} />}
                  {s.id === 'activities' && <ActivitiesSection scope={scope} onlySetId={onlySet?.id ?? null} />}
                  {s.id === 'quickPhrases' && <QuickPhrasesSection scope={scope} />}
                  {s.id === 'hashtags' && <HashtagsSection />}
                </section>
              ))}
            </FlushRegistryProvider>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
