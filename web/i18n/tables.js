// tables.js: the translation tables of every language, assembled once at load.
// Russian is the source language and has no table. A language adds its base table as
// i18n/<code>.js (default export: {source: translation}) and registers it in BASES; themed groups
// live in i18n/groups/<theme>.js and are listed in GROUPS in the order they apply.
import { assembleTranslations } from './assemble.js';
import de from './de.js';
import en from './en.js';
import es from './es.js';
import fr from './fr.js';
import qrSheet from './groups/qr_sheet.js';
import reports from './groups/reports.js';
import serverData from './groups/server_data.js';
import serverItems from './groups/server_items.js';
import serverSync from './groups/server_sync.js';
import units from './groups/units.js';
import it from './it.js';
import ptBR from './pt-BR.js';

const BASES = { en, fr, de, it, es, 'pt-BR': ptBR };

const GROUPS = [serverItems, serverSync, serverData, units, reports, qrSheet];

/// Translation tables by language code: Russian source text → translated text.
export const TRANSLATIONS = assembleTranslations(BASES, GROUPS);
