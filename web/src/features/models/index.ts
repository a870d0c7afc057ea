// Model downloads: the shared download state, the bar that follows it and
// the models list of the AI settings.
export { DownloadProvider, useDownload } from './downloadState';
export { DownloadBar } from './DownloadBar';
export { ModelsSection } from './ModelsSection';
