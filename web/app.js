// app.js: the page's entry: the start-up steps, the shell's events, which screen each menu row
// opens, and the calls that go up the layers (a lower module exposes a setter; this module plugs the
// upper one in). The only module that runs code when it loads; every other module only exports.
import { api, setAutoSyncListener } from './api.js';
import { applyStaticTranslations, loadLanguage, saveLanguage } from './i18n.js';
import { renderDetailPanel } from './items/detail.js';
import { bindEditor, closeEditorAsking, isEditorOpen, newEditor } from './items/editor.js';
import { bindMoveTray } from './items/tray.js';
import { bindPhotoViewer, closePhotoViewer, isPhotoViewerOpen, stepPhotoViewer } from './items/viewer.js';
import { bindLanguage, closeLanguage, isLanguageOpen, openLanguage, renderLanguageOptions } from './language/dialog.js';
import { openAdvancedSearch } from './lists/advanced_search.js';
import { openCostSummary } from './lists/cost.js';
import { openFavorites } from './lists/favorites.js';
import { openNotifications } from './lists/notifications.js';
import { openQRLabels } from './lists/qr_labels.js';
import { openSortSettings } from './lists/sort.js';
import { openTrash } from './lists/trash.js';
import { bindBackup, chooseBackupFile, exportBackup } from './settings/backup.js';
import { exitApplication } from './settings/exit.js';
import { openAbout, openInterfaceSettings } from './settings/interface.js';
import { openReports } from './settings/reports.js';
import { openMemoryAndData } from './settings/storage.js';
import { openSettings, renderSettings } from './settings/sync_dialog.js';
import { syncNow } from './settings/sync_run.js';
import { openWorkspaces } from './settings/workspaces.js';
import { applyBuildSettings, applyTheme, onStatus, updateStatus } from './shell/header.js';
import { loadItems, openScannedItem, resetHierarchy } from './shell/hierarchy.js';
import { hideCompactTooltip, setItemViews } from './shell/levels_view.js';
import { bindMenu, closeMenu } from './shell/menu.js';
import { onAutoSyncFinished, watchAutoSync } from './shell/sync_watch.js';
import { state } from './state.js';
import { openTagsMenu } from './tags/manager.js';
import { loadTags } from './tags/store.js';
import { backdropDialog } from './ui/backdrop.js';
import { cancelConfirm, closeActionDialog } from './ui/dialogs.js';
import { $ } from './ui/dom.js';
import { bindFocus } from './ui/focus.js';
import { bindKeys } from './ui/keys.js';
import { showError } from './ui/toast.js';

// Menu row id → the function that opens its screen; a new row adds its opener here.
const MENU_OPENERS = {
  tagsMenuButton: () => openTagsMenu(),
  languageButton: () => openLanguage(),
  // Item list dialogs (lists/).
  advancedSearchMenuButton: () => openAdvancedSearch(),
  notificationsMenuButton: () => openNotifications(),
  favoritesMenuButton: () => openFavorites(),
  sortMenuButton: () => openSortSettings(),
  qrLabelsMenuButton: () => openQRLabels(),
  trashButton: () => openTrash(),
  costMenuButton: () => openCostSummary(),
  reportsMenuButton: () => openReports(),
  // Settings, sync and workspace screens.
  workspaceMenuButton: () => openWorkspaces(),
  memoryDataMenuButton: () => openMemoryAndData(),
  settingsButton: () => openSettings(),
  interfaceMenuButton: () => openInterfaceSettings(),
  exportButton: () => exportBackup(),
  importButton: () => chooseBackupFile(),
  aboutMenuButton: () => openAbout(),
  exitAppButton: () => exitApplication(),
};

// Each lower module that reports upwards, given the upper module's function.
function connectLayers() {
  setAutoSyncListener(watchAutoSync);
  onAutoSyncFinished(loadTags);
  onStatus(renderSettings);
  setItemViews({ renderDetail: renderDetailPanel, newItem: newEditor });
}

// Where the focus goes when a closed dialog's opener is gone: the menu button for a menu row, else
// the selected card of the deepest level, else the search box.
function focusFallback(opener) {
  if (opener?.closest('#mainMenu')) return $('menuButton');
  const selected = [...document.querySelectorAll('#levelTrack .card.selected .card-main')];
  return selected[selected.length - 1] || $('searchInput');
}

function bindEvents() {
  // A label's code opens its item; any other text searches. A scanner types the code and Enter.
  const search = () => {
    clearTimeout(state.searchTimer);
    state.searchTimer = null;
    openScannedItem($('searchInput').value).then((opened) => (opened ? null : loadItems())).catch(showError);
  };
  $('searchInput').addEventListener('input', () => {
    clearTimeout(state.searchTimer);
    state.searchTimer = setTimeout(search, 250);
  });
  $('searchInput').addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) search();
  });
  bindMenu(MENU_OPENERS);
  $('hierarchyScroll').addEventListener('scroll', hideCompactTooltip, { passive: true });
  window.addEventListener('resize', hideCompactTooltip);
  $('syncButton').addEventListener('click', () => syncNow().catch(showError));
  bindBackup();
  bindMoveTray();
  bindEditor();
  bindPhotoViewer();
  bindLanguage();
  const settings = backdropDialog('settingsBackdrop', 'closeSettingsButton');
  $('closeActionButton').addEventListener('click', closeActionDialog);
  bindFocus(['photoViewerBackdrop', 'confirmBackdrop', 'actionBackdrop', 'editorBackdrop', 'settingsBackdrop', 'languageBackdrop'], focusFallback);
  bindKeys({
    viewer: { isOpen: isPhotoViewerOpen, close: closePhotoViewer, previous: () => stepPhotoViewer(-1), next: () => stepPhotoViewer(1) },
    confirm: { isOpen: () => !$('confirmBackdrop').hidden, close: cancelConfirm },
    editor: { isOpen: isEditorOpen, close: () => closeEditorAsking().catch(showError) },
    action: { isOpen: () => !$('actionBackdrop').hidden, close: closeActionDialog },
    settings: { isOpen: settings.isOpen, close: settings.close },
    language: { isOpen: isLanguageOpen, close: closeLanguage },
    menu: { isOpen: () => !$('mainMenu').hidden, close: closeMenu },
  });
}

async function start() {
  try {
    connectLayers();
    applyBuildSettings();
    loadLanguage();
    applyStaticTranslations();
    renderLanguageOptions();
    const bootstrap = await api('/api/bootstrap');
    state.token = bootstrap.token || '';
    // The server's preference wins over this browser's memory of the language.
    if (bootstrap.preferences?.language) {
      saveLanguage(bootstrap.preferences.language);
      renderLanguageOptions();
    }
    applyTheme(bootstrap.preferences?.theme);
    updateStatus(bootstrap);
    bindEvents();
    await resetHierarchy();
    document.documentElement.dataset.ready = 'true';
  } catch (error) {
    showError(error);
  }
}

document.addEventListener('DOMContentLoaded', start);
