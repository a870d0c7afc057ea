// The small mark beside the caret while dictation listens or prepares its
// text, and the message that tells how a dictation ended.
import { useLayoutEffect, useRef, useState } from 'react';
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

/** The voice model's download, offered by the message that asks for it. */
export interface ModelOffer {
  downloading: boolean;
  percent: number;
  failure: string | null;
  /** Null while the model cannot be downloaded from here (another download runs, or it is not known). */
  start: (() => void) | null;
  /** The build names no download source: the model is put in its folder by hand, which this opens. */
  byHand: boolean;
  openFolder: (() => void) | null;
}

function ModelDownload({ offer }: { offer: ModelOffer }) {
  if (offer.downloading) {
    return (
      <div className="cv-dictation-download">
        <span role="status">Downloading…</span>
        <progress max={100} value={offer.percent} aria-label="Transcription model download" />
      </div>
    );
  }
  return (
    <div className="cv-dictation-download">
      {offer.failure && <span role="alert">{offer.failure}</span>}
      <button type="button" className="cv-button" disabled={!offer.start} onClick={() => offer.start?.()}>
        {offer.failure ? (offer.byHand ? 'Check again' : 'Retry download') : 'Download'}
      </button>
      {offer.failure && offer.byHand && offer.openFolder && (
        <button type="button" className="cv-button" onClick={() => offer.openFolder?.()}>
          Open folder
        </button>
      )}
    </div>
  );
}

function placeOf(rect: CaretRect, width: number, height: number) {
  return indicatorPlace(rect, height, width);
}

// The popover is placed by its own size, once it has one.
function usePlacedBox(rect: CaretRect, key: unknown) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  useLayoutEffect(() => {
    if (box.current) setSize({ width: box.current.offsetWidth, height: box.current.offsetHeight });
  }, [key]);
  const place = size ? placeOf(rect, size.width, size.height) : { left: 0, top: 0 };
  return { box, style: { ...place, visibility: size ? ('visible' as const) : ('hidden' as const) } };
}

interface IndicatorProps {
  phase: DictationPhase;
  platform: DictationPlatform;
  modelBytes: number | null;
  offer: ModelOffer;
  onDismiss: () => void;
}

export function DictationIndicator(props: IndicatorProps) {
  const { phase } = props;
  if (phase.kind === 'message') return <DictationMessage {...props} phase={phase} />;
  if (phase.kind === 'listening' || phase.kind === 'working') {
    const { left, top } = placeOf(phase.rect, 26, INDICATOR_HEIGHT);
    const label = phase.kind === 'listening' ? LISTENING_LABEL : WORKING_LABEL;
    return (
      <div className="cv-dictation-indicator" data-state={phase.kind} role="status" aria-label={label} style={{ left, top }} data-no-dictation="">
        <span aria-hidden="true" />
      </div>
    );
  }
  return null;
}

function DictationMessage({ phase, platform, modelBytes, offer, onDismiss }: IndicatorProps & { phase: Extract<DictationPhase, { kind: 'message' }> }) {
  const text = dictationMessageText(phase.message, platform, modelBytes);
  const [lead, rest] = firstSentence(text);
  const width = Math.min(POPOVER_WIDTH, window.innerWidth - 16);
  const placed = usePlacedBox(phase.rect, phase);
  return (
    <div ref={placed.box} className="cv-dictation-message" role="alert" style={{ ...placed.style, maxWidth: width }} data-no-dictation="">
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
      {phase.message === 'model_missing' && <ModelDownload offer={offer} />}
      <button type="button" className="cv-dictation-close" aria-label="Dismiss" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
