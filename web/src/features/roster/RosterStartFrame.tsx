// The roster's frame as the window first shows it, before storage has
// answered anything: the sidebar and the list's place with its placeholders,
// drawn as the roster draws them while its list loads, so that the roster
// takes its place without a visible change. Nothing in it can be used yet (it
// is inert): no click or key reaches a screen that has not read its data.
import { NavEntry } from './sidebarParts';
import './roster.css';

const FOOTER_ENTRIES = ['Library', 'Settings', 'Try demo mode'];
const PLACEHOLDERS = [0, 1, 2, 3];
const nothing = () => undefined;

export function RosterStartFrame({ label }: { label: string }) {
  return (
    <div className="cv-start-frame" role="status" aria-busy="true" aria-label={label}>
      <div className="cv-roster-screen" inert aria-hidden="true">
        <nav className="cv-sidebar">
          <div className="cv-brand">Corvane</div>
          <ul className="cv-nav">
            <NavEntry label="All Students" count={0} active onSelect={nothing} />
            <li className="cv-nav-heading">
              <span>Groups</span>
              <button type="button" className="cv-icon-button">
                +
              </button>
            </li>
          </ul>
          <ul className="cv-nav cv-nav-footer">
            {FOOTER_ENTRIES.map((entry) => (
              <li key={entry}>
                <button type="button" className="cv-nav-button">
                  {entry}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <section className="cv-roster-main">
          <div className="cv-placeholder-cards">
            {PLACEHOLDERS.map((i) => (
              <div key={i} className="cv-placeholder-card" />
            ))}
          </div>
        </section>
      </div>
    </div>
  );
}
