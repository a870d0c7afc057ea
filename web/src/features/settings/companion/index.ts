export { CompanionSettingsPage } from './CompanionSettingsPage';
