// incremental.js: long lists drawn a screenful at a time. A trash or a search result can hold
// 100,000 entries; building every row at once would freeze the page for seconds, so rows are added
// in chunks as a sentinel after the last one scrolls into view.
import { el } from '../ui/dom.js';

const CHUNK = 60;

/// Fills `container` with rows for `entries`, `renderRow(entry)` each, the first chunk at once and the
/// rest as the user scrolls. Returns a function that stops watching (call it before refilling).
export function renderIncrementally(container, entries, renderRow) {
  let shown = 0;
  const sentinel = el('div', { className: 'list-sentinel', attrs: { 'aria-hidden': 'true' } });
  const more = () => {
    const end = Math.min(entries.length, shown + CHUNK);
    const fragment = document.createDocumentFragment();
    for (; shown < end; shown += 1) fragment.append(renderRow(entries[shown]));
    sentinel.before(fragment);
    if (shown >= entries.length) {
      observer.disconnect();
      sentinel.remove();
    } else if (watching) {
      // Observing afresh reports the sentinel's state once more, so a chunk too short to push it out
      // of view is followed by the next one.
      observer.unobserve(sentinel);
      observer.observe(sentinel);
    }
  };
  let watching = false;
  // The sentinel is watched against the viewport as clipped by the scrolling dialog body; a margin
  // of one screen keeps rows ready before they are reached.
  const observer = new IntersectionObserver((records) => {
    if (records.some((record) => record.isIntersecting)) more();
  }, { rootMargin: '600px 0px' });
  container.replaceChildren(sentinel);
  more();
  if (shown < entries.length) {
    watching = true;
    observer.observe(sentinel);
  }
  return () => observer.disconnect();
}

/// Wraps `draw` so that calls within one frame run it once, before that frame is painted: a filter
/// over a big list then runs once per frame however fast the user types.
export function oncePerFrame(draw) {
  let pending = false;
  return () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      draw();
    });
  };
}
