// Where the consent choices live: the live database, always. A choice made
// while demo mode is showing the demo database still holds after a restart.
import { storage } from '../../data/storage';
import type { SettingsAdapter } from './analytics';

export const consentSettings: SettingsAdapter = storage.realAdapter;
