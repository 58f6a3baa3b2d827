// store.js: the cached tag list of the page.
import { api } from '../api.js';
import { state } from '../state.js';

export async function loadTags() {
  const data = await api('/api/tags');
  state.tags = data.tags || [];
  return state.tags;
}

export function tagsById() {
  return new Map(state.tags.map((tag) => [tag.id, tag]));
}
