// Recording: interval cues and how the recording screen behaves.
import { useId } from 'react';
import { Group, Row, Segmented, SwitchRow } from '../../shared/ui/controls';
import type { SectionProps } from './GeneralSection';

type SignalStyle = 'off' | 'beep' | 'chime';
const SOUNDS: { value: SignalStyle; label: string }[] = [
  { value: 'off', label: 'Off' },
  { value: 'beep', label: 'Beep' },
  { value: 'chime', label: 'Chime' },
];

const signalStyleOf = (value: unknown): SignalStyle => (value === 'off' || value === 'chime' ? value : 'beep');
const volumeOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? Math.min(100, Math.max(0, Math.round(value))) : 80);

export function RecordingSection({ record, change }: SectionProps) {
  const volumeId = useId();
  const style = signalStyleOf(record.signalStyle);
  const volume = volumeOf(record.signalVolume);
  return (
    <>
      <Group title="Interval cues">
        <SwitchRow
          label="Screen pulse"
          hint="The screen edge pulses at each interval change"
          checked={record.visualCuesEnabled !== false}
          onChange={(on) => void change({ visualCuesEnabled: on })}
        />
        <Row label="Sound" hint="Interval cues and recording start/stop sounds">
          <Segmented label="Sound" value={style} options={SOUNDS} onChange={(v) => void change({ signalStyle: v })} />
        </Row>
        {style !== 'off' && (
          <Row label="Volume" htmlFor={volumeId}>
            <div className="cv-volume">
              <input
                id={volumeId}
                type="range"
                min={0}
                max={100}
                step={1}
                value={volume}
                onChange={(event) => void change({ signalVolume: Number(event.target.value) })}
              />
              <output htmlFor={volumeId}>{volume}%</output>
            </div>
          </Row>
        )}
      </Group>
      <Group title="While recording">
        <SwitchRow
          label="Keep screen awake"
          hint="Prevents display sleep while recording"
          checked={record.keepScreenAwake === true}
          onChange={(on) => void change({ keepScreenAwake: on })}
        />
        <SwitchRow
          label="Pause when Corvane loses focus"
          hint="Recording pauses if you switch to another app"
          checked={record.autoPauseOnBlur === true}
          onChange={(on) => void change({ autoPauseOnBlur: on })}
        />
        <SwitchRow
          label="Count interval time up"
          hint="The interval timer shows time elapsed instead of time left"
          checked={record.showElapsedTime === true}
          onChange={(on) => void change({ showElapsedTime: on })}
        />
        <SwitchRow
          label="Student details in quick phrases"
          hint="Suggests student and teacher names as you type; Tab fills them in"
          checked={record.quickPhrasesIncludeStudentContext === true}
          onChange={(on) => void change({ quickPhrasesIncludeStudentContext: on })}
        />
      </Group>
    </>
  );
}
