// The small mark beside the caret while dictation listens or prepares its
// text, and the message that tells how a dictation ended.
import { useState } from 'react';
import { indicatorPlace, INDICATOR_HEIGHT, type CaretRect } from './caretRect';
import type { DictationPhase } from './DictationController';
import type { DictationPlatform } from './dictationKeys';
import { dictationMessageText, firstSentence, LISTENING_LABEL, WORKING_LABEL } from './dictationMessages';

const POPOVER_WIDTH = 448;

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const copy = () => {
    const done = () => setCopied(true);
    if (navigator.clipboard?.writeText) navigator.clipboard.writeText(text).then(done, () => {});
    else done();
  };
  return (
    <button type="button" className="cv-button" onClick={copy}>
      {copied ? 'Copied' : 'Copy'}
    </button>
  );
}

function placeOf(rect: CaretRect, width: number, height: number) {
  return indicatorPlace(rect, height, width);
}

export function DictationIndicator({ phase, platform, modelBytes, onDismiss }: { phase: DictationPhase; platform: DictationPlatform; modelBytes: number | null; onDismiss: () => void }) {
  if (phase.kind === 'listening' || phase.kind === 'working') {
    const { left, top } = placeOf(phase.rect, 26, INDICATOR_HEIGHT);
    const label = phase.kind === 'listening' ? LISTENING_LABEL : WORKING_LABEL;
    return (
      <div className="cv-dictation-indicator" data-state={phase.kind} role="status" aria-label={label} style={{ left, top }} data-no-dictation="">
        <span aria-hidden="true" />
      </div>
    );
  }
  if (phase.kind !== 'message') return null;
  const text = dictationMessageText(phase.message, platform, modelBytes);
  const [lead, rest] = firstSentence(text);
  const width = Math.min(POPOVER_WIDTH, window.innerWidth - 16);
  const { left, top } = placeOf(phase.rect, width, phase.copyText ? 160 : 72);
  return (
    <div className="cv-dictation-message" role="alert" style={{ left, top, maxWidth: width }} data-no-dictation="">
      <p>
        <strong>{lead}</strong>
        {rest}
      </p>
      {phase.copyText !== undefined && (
        <div className="cv-dictation-copy">
          <textarea readOnly value={phase.copyText} aria-label="Dictated text" rows={3} />
          <CopyButton text={phase.copyText} />
        </div>
      )}
      <button type="button" className="cv-dictation-close" aria-label="Dismiss" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
