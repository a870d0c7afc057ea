// The manual entry items of a student's start menus: "Log totals" and the
// methods a paper sheet can be reconstructed for.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { Fragment } from 'react';
import { useHiddenFeature } from '../../shared/hiddenFeatures';
import { hasMethodBody } from './ManualEntryFrame';
import { MANUAL_METHODS } from './manualRecords';

export const TEACHER_LOG_METHOD = 'teacher-log';

/** The "Reconstruct session" methods, the teacher log only while its switch is on and its screen is present. */
function useReconstructItems() {
  const teacherLog = useHiddenFeature('teacherLog') && hasMethodBody(TEACHER_LOG_METHOD);
  return { methods: MANUAL_METHODS, teacherLog };
}

function ReconstructItems({ onReconstruct }: { onReconstruct: (key: string) => void }) {
  const { methods, teacherLog } = useReconstructItems();
  return (
    <>
      {methods.map((m, i) => (
        <Fragment key={m.key}>
          {i === 2 && <DropdownMenu.Separator className="cv-menu-separator" />}
          <DropdownMenu.Item className="cv-menu-item" onSelect={() => onReconstruct(m.key)}>
            {m.label}
          </DropdownMenu.Item>
        </Fragment>
      ))}
      {teacherLog && (
        <DropdownMenu.Item className="cv-menu-item" onSelect={() => onReconstruct(TEACHER_LOG_METHOD)}>
          Teacher Log
        </DropdownMenu.Item>
      )}
    </>
  );
}

/** The "Manual entry" section that ends the start-observation menu. */
export function ManualEntryMenuSection({ onLogTotals, onReconstruct }: { onLogTotals: () => void; onReconstruct: (key: string) => void }) {
  return (
    <>
      <DropdownMenu.Separator className="cv-menu-separator" />
      <DropdownMenu.Label className="cv-menu-label">Manual entry</DropdownMenu.Label>
      <DropdownMenu.Item className="cv-menu-item" onSelect={onLogTotals}>
        Log totals
        <span className="cv-menu-detail">Summary counts, no timeline</span>
      </DropdownMenu.Item>
      <DropdownMenu.Sub>
        <DropdownMenu.SubTrigger className="cv-menu-item">
          Reconstruct session ▸
          <span className="cv-menu-detail">From a paper data sheet</span>
        </DropdownMenu.SubTrigger>
        <DropdownMenu.Portal>
          <DropdownMenu.SubContent className="cv-menu" sideOffset={4} collisionPadding={8}>
            <ReconstructItems onReconstruct={onReconstruct} />
          </DropdownMenu.SubContent>
        </DropdownMenu.Portal>
      </DropdownMenu.Sub>
    </>
  );
}

/** The "Enter it by hand" menu of a student without sessions. */
export function EnterByHandMenu({ onLogTotals, onReconstruct }: { onLogTotals: () => void; onReconstruct: (key: string) => void }) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger className="cv-button">Enter it by hand ▾</DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="cv-menu" align="center" sideOffset={4} collisionPadding={8}>
          <DropdownMenu.Item className="cv-menu-item" onSelect={onLogTotals}>
            Log totals
          </DropdownMenu.Item>
          <DropdownMenu.Label className="cv-menu-label">Reconstruct session</DropdownMenu.Label>
          <ReconstructItems onReconstruct={onReconstruct} />
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
