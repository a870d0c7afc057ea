// Dictation for the whole window: one controller on the page's key hook,
// fed by the dictation settings, and the indicator it draws.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { inDesktopShell } from '../../ipc';
import { defaultDictationKey, preferences, type DictationKey } from '../../data/preferences';
import { cleanUpDictation } from './cleanUpDictation';
import { DictationController, type DictationPhase } from './DictationController';
import { DictationIndicator } from './DictationIndicator';
import { dictationPlatform } from './dictationKeys';
import { useSpeechModelDownload, voiceModelStore } from '../speechModels';
import { createRecorder, prepareAudioAhead, preloadVoiceEngine, transcribeRecording } from './dictationServices';
import { findDictationTarget } from './dictationTarget';
import { insertDictatedText } from './insertDictatedText';
import { installDictationKeyHook, isComposing, whenCompositionEnds } from './keyboardHook';
import './dictation.css';

export const DICTATION_SETTINGS_CHANGED = 'cv:dictation-settings-changed';

const timers = {
  set(run: () => void, ms: number) {
    const id = window.setTimeout(run, ms);
    return () => window.clearTimeout(id);
  },
};

function useDictationSettings() {
  const settings = useRef<{ key: DictationKey; cleanup: boolean }>({ key: defaultDictationKey(), cleanup: true });
  useEffect(() => {
    let live = true;
    const load = () => {
      preferences.loadDictationKey().then((key) => live && (settings.current.key = key), () => {});
      preferences.loadDictationCleanup().then((on) => live && (settings.current.cleanup = on), () => {});
    };
    load();
    window.addEventListener(DICTATION_SETTINGS_CHANGED, load);
    return () => {
      live = false;
      window.removeEventListener(DICTATION_SETTINGS_CHANGED, load);
    };
  }, []);
  return settings;
}

export function DictationHost() {
  const [phase, setPhase] = useState<DictationPhase>({ kind: 'idle' });
  const settings = useDictationSettings();
  const voiceModel = useSyncExternalStore(voiceModelStore.subscribe, voiceModelStore.getSnapshot);
  const ready = useRef<boolean | null>(null);
  ready.current = voiceModel.known ? voiceModel.ready : null;
  const controllerRef = useRef<DictationController | null>(null);
  const platform = dictationPlatform();
  const refreshModel = useCallback(() => void voiceModelStore.refresh(), []);
  const download = useSpeechModelDownload(refreshModel);

  // Once dictation can be used, the audio context is opened ahead of the
  // first dictation, and a message asking for the model has done its work.
  useEffect(() => {
    if (!voiceModel.ready) return;
    prepareAudioAhead();
    const shown = controllerRef.current?.currentPhase();
    if (shown?.kind === 'message' && shown.message === 'model_missing') controllerRef.current?.dismissMessage();
  }, [voiceModel.ready]);

  useEffect(() => {
    if (!inDesktopShell()) return;
    const controller = new DictationController({
      keySpec: () => settings.current.key,
      voiceModelReady: () => ready.current,
      findTarget: () => findDictationTarget(),
      composing: isComposing,
      createRecorder,
      preload: () => void preloadVoiceEngine().catch(() => {}),
      transcribe: transcribeRecording,
      clean: (raw, context, signal) => (settings.current.cleanup ? cleanUpDictation(raw, context, signal) : Promise.resolve({ text: raw, cleaned: false, notify: false })),
      insert: async (pin, raw, cleaned, stillCurrent) => {
        await whenCompositionEnds();
        return stillCurrent() ? insertDictatedText(pin, raw, cleaned, stillCurrent) : 'could_not_place';
      },
      timers,
      onPhase: (next) => {
        setPhase(next);
        // A dictation that found the model missing asks again.
        if (next.kind === 'message' && next.message === 'model_missing') void voiceModelStore.refresh();
      },
    });
    controllerRef.current = controller;
    const unhook = installDictationKeyHook(controller);
    return () => {
      unhook();
      controller.dispose();
      controllerRef.current = null;
    };
  }, [settings]);

  // The document says once the window listens for the dictation key and
  // knows whether the voice model is there ("ready" or "no-model").
  useEffect(() => {
    if (!inDesktopShell() || !voiceModel.known) return;
    const root = document.documentElement;
    root.dataset.dictation = voiceModel.ready ? 'ready' : 'no-model';
    return () => void delete root.dataset.dictation;
  }, [voiceModel.known, voiceModel.ready]);

  const following = phase.kind === 'listening' || phase.kind === 'working';
  useEffect(() => {
    if (!following) return;
    const refresh = () => controllerRef.current?.refreshRect();
    window.addEventListener('scroll', refresh, true);
    window.addEventListener('resize', refresh);
    return () => {
      window.removeEventListener('scroll', refresh, true);
      window.removeEventListener('resize', refresh);
    };
  }, [following]);

  const modelId = voiceModel.model?.id ?? null;
  const offer = {
    downloading: download.downloading === 'voice',
    percent: download.percent,
    failure: download.failures.voice ?? null,
    start: modelId && download.downloading === null ? () => download.start('voice', [modelId]) : null,
    byHand: !voiceModel.downloadSource,
    openFolder: modelId ? () => download.openFolder('voice', modelId) : null,
  };
  return (
    <DictationIndicator
      phase={phase}
      platform={platform}
      modelBytes={voiceModel.model?.size_bytes ?? null}
      offer={offer}
      onDismiss={() => controllerRef.current?.dismissMessage()}
    />
  );
}
