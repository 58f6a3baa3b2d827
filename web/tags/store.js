// store.js: the cached tag list of the page and the working tag selections that must follow it.
import { api } from '../api.js';
import { liveTagIds } from '../lib/tags.js';
import { state } from '../state.js';

// The sets of the open tag picker (its ticks and the set it restores on "Отмена"); one picker at most.
let pickerSelections = [];

/// Registers the working sets of the tag picker that just opened, replacing the previous picker's.
export function holdPickerSelections(...sets) {
  pickerSelections = sets;
}

/// Loads the tag list. Ids of tags deleted meanwhile leave every working selection: a hidden tick
/// would count toward the limit and make every later save fail with "Выбран неизвестный тег".
export async function loadTags() {
  const data = await api('/api/tags');
  state.tags = data.tags || [];
  state.editorTagIds = new Set(liveTagIds(state.editorTagIds, state.tags));
  for (const set of pickerSelections) {
    const live = new Set(liveTagIds(set, state.tags));
    for (const id of set) if (!live.has(id)) set.delete(id);
  }
  return state.tags;
}

export function tagsById() {
  return new Map(state.tags.map((tag) => [tag.id, tag]));
}
