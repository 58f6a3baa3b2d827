// providers.js: the provider list and the WebDAV presets of the sync settings, with this build's
// addresses (the Mail.ru host, the preset endpoints and the presets' sign-up and help pages).
import { BUILD_SETTINGS } from '../build_settings.js';
import { presetProviders, syncProviders } from '../lib/providers.js';

export const SYNC_PROVIDERS = syncProviders(BUILD_SETTINGS);
export const PRESET_WEBDAV_PROVIDERS = presetProviders(BUILD_SETTINGS);
