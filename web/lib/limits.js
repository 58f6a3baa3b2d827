// limits.js: the sizes the server enforces, checked in the page before a request is sent.
export const MAX_NAME_LENGTH = 100;
export const MAX_NOTE_LENGTH = 5000;
export const MAX_PRICE_TEXT_LENGTH = 18;
export const MAX_QUANTITY = 999999999;
export const MAX_TAGS_PER_ITEM = 30;
export const MAX_TAG_NAME_LENGTH = 40;
export const MAX_WORKSPACE_NAME_LENGTH = 40;
// The largest backup archive the server imports (700 MiB).
export const MAX_BACKUP_BYTES = 700 * 1024 * 1024;
