// sync_watch.js: the decisions of the automatic-sync watch. A change answered with
// "X-Trovefold-Auto-Sync: scheduled" starts (or extends) a watch that polls the status until the
// synchronisation it scheduled has ended, then reloads tags and levels. Times are passed in, so the
// rules are tested without waiting.

export const FIRST_POLL_DELAY_MS = 180;
export const POLL_INTERVAL_MS = 450;
export const WATCH_LENGTH_MS = 5 * 60 * 1000;
// A sync that finished just before the change's answer arrived still counts as the scheduled one.
const START_SLACK_MS = 250;

/// A watch started or extended at `now`: the start stays, the end moves five minutes ahead.
export function extendWatch(watch, now) {
  return {
    startedAt: watch?.startedAt || now - START_SLACK_MS,
    until: now + WATCH_LENGTH_MS,
    observedRunning: Boolean(watch?.observedRunning),
  };
}

/// What one polled status means for the watch: {watch, outcome} with outcome 'stop' (the cloud is
/// no longer configured: end without reloading), 'finished' (the sync ran or finished since the
/// start and is not running now: end and reload) or 'continue'.
export function pollOutcome(watch, status) {
  const sync = status?.syncStatus || {};
  const next = { ...watch, observedRunning: watch.observedRunning || Boolean(sync.running) };
  if (!status?.cloud?.configured) return { watch: next, outcome: 'stop' };
  const completed = Math.max(Number(sync.lastSuccess?.finishedAtMillis) || 0, Number(sync.lastFailureAtMillis) || 0);
  if (!sync.running && (next.observedRunning || completed >= watch.startedAt)) return { watch: next, outcome: 'finished' };
  return { watch: next, outcome: 'continue' };
}

/// Whether the watch has run out at `now` (checked after every poll, also a failed one).
export function watchExpired(watch, now) {
  return now > watch.until;
}
