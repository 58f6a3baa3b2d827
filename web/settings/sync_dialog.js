// sync_dialog.js: the sync settings dialog (menu row "Настройки синхронизации"): the state card, the
// auto-sync switch, the provider list with the chosen provider's form, the program's facts and the
// way to the reset of local data. Built when it opens; every status render refreshes it in place, so
// what the user types survives the progress polls.
import { api } from '../api.js';
import { shownText, t } from '../i18n.js';
import { providerById, savedAccountText } from '../lib/providers.js';
import { autoSyncView, cloudConfigured, syncStateView } from '../lib/settings.js';
import { refreshStatus } from '../shell/header.js';
import { state } from '../state.js';
import { $, el } from '../ui/dom.js';
import { showError, toast } from '../ui/toast.js';
import { mailruForm, webdavForm } from './account_forms.js';
import { googleForm } from './google_form.js';
import { resetLocalData } from './local_data.js';
import { presetForm } from './preset_form.js';
import { PRESET_WEBDAV_PROVIDERS, SYNC_PROVIDERS } from './providers.js';

// The open dialog's parts; null while it is closed.
let view = null;

const currentStatus = () => state.status;

function buildForm(id) {
  if (id === 'mailru') return mailruForm();
  if (id === 'webdav') return webdavForm(currentStatus);
  if (id === 'google') return googleForm(currentStatus);
  if (PRESET_WEBDAV_PROVIDERS[id]) return presetForm(PRESET_WEBDAV_PROVIDERS[id], currentStatus);
  return null;
}

function stateCard() {
  const text = el('p', { className: 'state-text' });
  const element = el('section', { className: 'state-card' }, [el('strong', { text: t('Состояние синхронизации') }), text]);
  return {
    element,
    refresh(status) {
      const shown = syncStateView(status);
      text.textContent = shown.text;
      element.classList.toggle('error', shown.error);
    },
  };
}

function autoSyncRow() {
  const input = el('input', { type: 'checkbox', className: 'switch', attrs: { id: 'autoSyncSwitch' } });
  const description = el('small');
  let saving = false;
  const row = el('label', { className: 'switch-row settings-switch' }, [
    input,
    el('span', {}, [el('strong', { text: t('Автоматическая синхронизация') }), description]),
  ]);
  const refresh = (status) => {
    const shown = autoSyncView(status);
    input.checked = shown.checked;
    input.disabled = saving || !shown.enabled;
    description.textContent = shown.description;
  };
  input.addEventListener('change', async () => {
    const enabled = state.status?.preferences?.autoSyncEnabled !== false;
    if (!cloudConfigured(state.status)) {
      refresh(state.status);
      return;
    }
    saving = true;
    input.disabled = true;
    try {
      const answer = await api('/api/preferences', { method: 'POST', body: { autoSyncEnabled: !enabled } });
      if (state.status && answer.preferences) state.status.preferences = answer.preferences;
      toast(!enabled ? t('Автоматическая синхронизация включена') : t('Автоматическая синхронизация выключена'));
    } catch (error) {
      showError(error);
    } finally {
      saving = false;
      refresh(state.status);
    }
  });
  return { element: row, refresh };
}

async function chooseProvider(id) {
  if (id === 'none') {
    state.settingsProvider = 'none';
    if (cloudConfigured(state.status)) {
      await api('/api/cloud/deactivate', { method: 'POST', body: {} });
      await refreshStatus();
      toast(t('Синхронизация отключена'));
      return;
    }
  } else {
    state.settingsProvider = id;
  }
  renderSettings(state.status);
  view?.forms.get(id)?.element.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
}

function renderProviderList(status) {
  const cloud = status?.cloud || {};
  const rows = SYNC_PROVIDERS.map((provider) => ({
    provider,
    chosen: provider.id === state.settingsProvider,
    subtitle: savedAccountText(provider.id, cloud) || shownText(provider.subtitle),
  }));
  // Progress polls render the status twice a second: the list is rebuilt only when it changes, so a
  // click is never lost to a redraw.
  const shown = JSON.stringify(rows.map((row) => [row.chosen, row.subtitle]));
  if (view.providerList.dataset.shown === shown) return;
  view.providerList.dataset.shown = shown;
  view.providerList.replaceChildren(...rows.map(({ provider, chosen, subtitle }) => el('button', {
    type: 'button',
    className: chosen ? 'provider-option selected' : 'provider-option',
    attrs: { role: 'radio', 'aria-checked': chosen ? 'true' : 'false', 'data-provider': provider.id },
    onClick: () => chooseProvider(provider.id).catch(showError),
  }, [
    el('span', { className: 'radio-mark', attrs: { 'aria-hidden': 'true' } }),
    el('span', { className: 'provider-text' }, [el('strong', { text: t(provider.title) }), el('small', { text: subtitle })]),
  ])));
}

function showChosenForm(status) {
  const id = state.settingsProvider;
  if (!view.forms.has(id)) {
    const form = buildForm(id);
    if (form) {
      view.forms.set(id, form);
      view.formHolder.append(form.element);
    }
  }
  for (const [formId, form] of view.forms) {
    form.element.hidden = formId !== id;
    form.refresh(status);
  }
}

function renderFacts(status) {
  const value = (text) => String(text || '').trim() || '—';
  view.facts.replaceChildren(...[
    [t('Версия'), value(status?.version)],
    [t('Устройство'), value(status?.deviceId)],
    [t('Папка данных'), value(status?.dataDirectory)],
  ].flatMap(([term, text]) => [el('dt', { text: term }), el('dd', { text })]));
}

/// Redraws the open dialog from a status (called by every status render); does nothing when closed.
export function renderSettings(status) {
  if (!view || $('settingsBackdrop').hidden) return;
  const active = providerById(status?.cloud?.provider);
  $('settingsActiveProvider').textContent = t('Активно: {provider}', { provider: t(active.title) });
  view.stateCard.refresh(status);
  view.autoSync.refresh(status);
  renderProviderList(status);
  showChosenForm(status);
  renderFacts(status);
}

/// Opens the sync settings on the active provider's form; the forms are new, so every password
/// field starts empty.
export function openSettings() {
  state.settingsProvider = providerById(state.status?.cloud?.provider).id;
  view = {
    stateCard: stateCard(),
    autoSync: autoSyncRow(),
    providerList: el('div', { className: 'provider-list', attrs: { role: 'radiogroup', 'aria-label': t('Провайдер синхронизации') } }),
    formHolder: el('div', { className: 'provider-forms' }),
    forms: new Map(),
    facts: el('dl', { className: 'facts' }),
  };
  $('settingsBody').replaceChildren(
    view.stateCard.element,
    view.autoSync.element,
    el('div', { className: 'section-title' }, [el('h3', { text: t('Провайдер синхронизации') }), el('p', { className: 'muted', text: t('Одновременно работает только один сервис') })]),
    view.providerList,
    el('p', { className: 'muted fine-print', text: t('Сохранённые настройки облачных сервисов не удаляются. Их можно включить позже.') }),
    view.formHolder,
    el('hr'),
    view.facts,
    el('button', {
      type: 'button', className: 'link-button danger-link', text: t('Удаление локальных данных текущего пространства'),
      onClick: () => resetLocalData().catch(showError),
    }),
  );
  $('settingsBackdrop').hidden = false;
  renderSettings(state.status);
}
