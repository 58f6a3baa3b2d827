// incremental.js: long lists drawn a screenful at a time. A level, a search answer or a trash can hold
// 100,000 entries; building every row at once would freeze the page for seconds, so rows are added
// in chunks as a sentinel after the last one scrolls into view.
import { el } from './dom.js';

const CHUNK = 60;

/// Fills `container` with rows for `entries`, `renderRow(entry)` each: at least `initial` (one chunk by
/// default) at once, the rest as the user scrolls. Answers {stop(), shown(), reveal(index)}: stop ends
/// the watching (call it before refilling), shown counts the rows drawn, reveal draws the rows up to
/// and including entry `index`.
export function incrementalList(container, entries, renderRow, { initial = CHUNK } = {}) {
  let shown = 0;
  let watching = false;
  const sentinel = el('div', { className: 'list-sentinel', attrs: { 'aria-hidden': 'true' } });
  const drawUpTo = (end) => {
    const last = Math.min(entries.length, end);
    if (shown >= last) return;
    const fragment = document.createDocumentFragment();
    for (; shown < last; shown += 1) fragment.append(renderRow(entries[shown]));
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
  // The sentinel is watched against the viewport as clipped by the scrolling container; a margin
  // of one screen keeps rows ready before they are reached.
  const observer = new IntersectionObserver((records) => {
    if (records.some((record) => record.isIntersecting)) drawUpTo(shown + CHUNK);
  }, { rootMargin: '600px 0px' });
  container.replaceChildren(sentinel);
  drawUpTo(Math.max(CHUNK, initial));
  if (shown < entries.length) {
    watching = true;
    observer.observe(sentinel);
  }
  return {
    stop: () => observer.disconnect(),
    shown: () => shown,
    reveal: (index) => drawUpTo(index + 1),
  };
}

/// incrementalList for callers that only ever stop the list: answers its stop function.
export function renderIncrementally(container, entries, renderRow) {
  return incrementalList(container, entries, renderRow).stop;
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
