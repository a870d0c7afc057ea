// The developer's Sample Data section: one row that writes the demo caseload
// into real data. The work and its refusals live with the demo set; this row
// asks, shows the last run and reports the outcome.
import { useEffect, useRef, useState } from 'react';
import { useDemoMode, lastSeededText, SAMPLE_ROSTER_SEEDED_AT, SEED_AGAIN, seedSampleRoster } from '../demo';
import { storage } from '../../data/storage';
import { ConfirmDialog } from '../../shared/ui/ConfirmDialog';
import { Group, Row } from '../../shared/ui/controls';

export const SAMPLE_DATA_INTRO =
  'Seeds the 6-student demo roster (sessions, planned observations) into your real namespace so you can develop against a rich caseload with persistence. This developer-only action does not clear existing data.';

export function SampleDataSection({ notify }: { notify: (message: string) => void }) {
  return (
    <>
      <p className="cv-settings-intro">{SAMPLE_DATA_INTRO}</p>
      <Group>
        <SampleRosterRow notify={notify} />
      </Group>
    </>
  );
}

export function SampleRosterRow({ notify }: { notify: (message: string) => void }) {
  const demo = useDemoMode();
  const [lastSeeded, setLastSeeded] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [asking, setAsking] = useState(false);
  const answer = useRef<((yes: boolean) => void) | null>(null);

  useEffect(() => {
    let alive = true;
    storage.realAdapter
      .get(SAMPLE_ROSTER_SEEDED_AT)
      .then((stored) => alive && setLastSeeded(lastSeededText(stored)))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  const reply = (yes: boolean) => {
    setAsking(false);
    answer.current?.(yes);
    answer.current = null;
  };

  const seed = async () => {
    if (running) return;
    setRunning(true);
    try {
      const outcome = await seedSampleRoster({
        storage,
        demoActive: demo.demoActive,
        confirm: () =>
          new Promise<boolean>((resolve) => {
            answer.current = resolve;
            setAsking(true);
          }),
      });
      if (outcome.status === 'seeded') setLastSeeded(lastSeededText(outcome.seededAt));
      if (outcome.status !== 'cancelled') notify(outcome.message);
    } finally {
      setRunning(false);
    }
  };

  return (
    <>
      <Row label="Seed sample roster" hint={lastSeeded ?? undefined}>
        <button type="button" disabled={running} onClick={() => void seed()}>
          {running ? 'Seeding…' : 'Seed sample roster'}
        </button>
      </Row>
      <ConfirmDialog
        open={asking}
        title={SEED_AGAIN.title}
        message={SEED_AGAIN.message}
        confirmLabel={SEED_AGAIN.confirmLabel}
        onCancel={() => reply(false)}
        onConfirm={() => reply(true)}
      />
    </>
  );
}
