// The local AI switch with the engine's state under it: starting, running
// (with the model in use and a restart), or a problem with a way to start it.
import { useId } from 'react';
import { engineCardState, type EngineStatus } from '../llm';
import { useModelDisplayName, useModelsFolder, useSlowHint } from '../models';
import { Group, Row, SwitchRow } from '../../shared/ui/controls';

export interface AiEngineCardProps {
  enabled: boolean;
  model: string;
  engine: EngineStatus & { start: () => Promise<void>; restart: () => Promise<void> };
  onToggle: (enabled: boolean) => void;
}

export function AiEngineCard({ enabled, model, engine, onToggle }: AiEngineCardProps) {
  const card = engineCardState(enabled, engine.phase);
  const switchId = useId();
  const slow = useSlowHint(card === 'starting');
  const modelName = useModelDisplayName(model, card === 'ready');
  // A build that cannot download models is told where the file goes instead.
  const folder = useModelsFolder();
  const noModelHint =
    folder && !folder.downloads
      ? `Copy the model file into ${folder.path}, then choose Use under Models to draft summaries and write-up sections.`
      : 'Download and select a model to draft summaries and write-up sections.';
  const restart = () => {
    document.getElementById(switchId)?.focus();
    void engine.restart();
  };
  // One switch in every state, so that the focus stays on it when it is turned.
  return (
    <Group>
      <SwitchRow
        id={switchId}
        label={card === 'off' ? 'AI is off' : 'Local AI'}
        hint={card === 'off' ? 'Turn on to add session summaries and write-up drafts.' : undefined}
        checked={enabled}
        onChange={onToggle}
      />
      {card === 'starting' &&
        (slow ? (
          <Row label="Preparing the AI engine…" hint="The first start after an install or update can take up to a minute." />
        ) : (
          <Row label="Starting your AI…" hint="This takes a few seconds the first time." />
        ))}
      {card === 'ready' && (
        <Row
          label="Local AI engine is running"
          hint={model ? modelName : noModelHint}
        >
          <button type="button" className="cv-button" onClick={restart}>
            Restart engine
          </button>
        </Row>
      )}
      {card === 'problem' && (
        <div className="cv-settings-row cv-engine-problem" role="alert">
          <div className="cv-settings-row-text">
            <span className="cv-settings-label">AI couldn’t start</span>
            <span className="cv-settings-hint">{engine.message || 'The local AI engine isn’t running.'}</span>
          </div>
          <div className="cv-settings-control">
            <button type="button" className="cv-button" onClick={() => void (engine.canRestart ? engine.restart() : engine.start())}>
              {engine.canRestart ? 'Restart' : 'Start'}
            </button>
          </div>
        </div>
      )}
    </Group>
  );
}
