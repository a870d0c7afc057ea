// Model downloads: the shared download state, the bar that follows it, the
// models list of the AI settings, the AI setup and the AI preparation notice.
export { DownloadProvider, useDownload } from './downloadState';
export { DownloadBar } from './DownloadBar';
export { ModelsSection } from './ModelsSection';
export { AiSetupWizard } from './AiSetupWizard';
export { AiPreparationNotice } from './AiPreparationNotice';
export { useModelDisplayName } from './useModelDisplayName';
export { useSlowHint } from './useSlowHint';
export { useModelsFolder } from './useModelsFolder';
