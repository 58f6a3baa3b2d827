// tables.js: the translation tables of every language, assembled once at load.
// Russian is the source language and has no table. A language adds its base table as
// i18n/<code>.js (default export: {source: translation}) and registers it in BASES; themed groups
// live in i18n/groups/<theme>.js and are listed in GROUPS in the order they apply.
import { assembleTranslations } from './assemble.js';

const BASES = {};

const GROUPS = [];

/// Translation tables by language code: Russian source text → translated text.
export const TRANSLATIONS = assembleTranslations(BASES, GROUPS);
