// providers.js: the provider list of the sync settings, with this build's Mail.ru host.
import { BUILD_SETTINGS } from '../build_settings.js';
import { syncProviders } from '../lib/providers.js';

export const SYNC_PROVIDERS = syncProviders(BUILD_SETTINGS);
