// sync.js: the decisions of the manual synchronisation, its stop, and the watch that follows an
// automatic one. Pure: times come in as arguments and requests as injected functions, so node tests
// drive them with a fake clock.

export const PROGRESS_POLL_MS = 450;
export const COMPLETION_PAUSE_MS = 650;
export const CANCEL_ATTEMPTS = 10;
export const CANCEL_RETRY_MS = 75;
export const WATCH_FIRST_POLL_MS = 180;
export const WATCH_POLL_MS = 450;
export const WATCH_LENGTH_MS = 5 * 60 * 1000;
// A change answered just before the watch starts may already have been synchronised.
export const WATCH_START_SLACK_MS = 250;

/// The watch after one more scheduled change at `now`: it starts once (a little in the past) and
/// ends five minutes after the latest change. `watch` is {startedAt, until}; 0 means not watching.
export function extendWatch(watch, now) {
  return {
    startedAt: watch.startedAt || now - WATCH_START_SLACK_MS,
    until: now + WATCH_LENGTH_MS,
  };
}

/// When the last synchronisation ended, successfully or not (0 when never).
export function latestCompletion(syncStatus) {
  const sync = syncStatus || {};
  return Math.max(Number(sync.lastSuccess?.finishedAtMillis) || 0, Number(sync.lastFailureAtMillis) || 0);
}

/// What one poll of the watch means. `watch` is {startedAt, until, observedRunning}; `status` the
/// fresh status. Returns {verdict, observedRunning}: "end" (stop quietly), "reload" (stop and reload
/// tags and levels: the synchronisation it waited for is over) or "continue".
export function watchVerdict(watch, status, now) {
  const sync = status?.syncStatus || {};
  const observedRunning = Boolean(watch.observedRunning || sync.running);
  if (!status?.cloud?.configured) return { verdict: 'end', observedRunning };
  if (!sync.running && (observedRunning || latestCompletion(sync) >= watch.startedAt)) {
    return { verdict: 'reload', observedRunning };
  }
  return { verdict: now > watch.until ? 'end' : 'continue', observedRunning };
}

/// Asks the server to stop a running synchronisation: up to CANCEL_ATTEMPTS requests until one
/// answers `requested` true, waiting between tries only while `stillActive()` says a synchronisation
/// is still running. Resolves true when a stop was requested; a failing request rejects.
/// `deps`: {send(): Promise<answer>, stillActive(): boolean, sleep(ms): Promise}.
export async function requestCancellation(deps) {
  for (let attempt = 1; attempt <= CANCEL_ATTEMPTS; attempt += 1) {
    const answer = await deps.send();
    if (answer && answer.requested === true) return true;
    if (attempt === CANCEL_ATTEMPTS || !deps.stillActive()) break;
    await deps.sleep(CANCEL_RETRY_MS);
  }
  return false;
}

/// The values of the completion toast from the sync answer's `result`.
export function completionCounts(answer) {
  const result = answer?.result || {};
  return { count: Number(result.activeObjectCount) || 0, photos: Number(result.downloadedImages) || 0 };
}
