// sync.js: the rules of the manual synchronisation and of its stop. Pure: requests and waits are
// injected, so node tests drive them without a server or a clock. (The watch that follows an
// automatic synchronisation has its own rules in sync_watch.js.)

export const PROGRESS_POLL_MS = 450;
export const COMPLETION_PAUSE_MS = 650;
export const CANCEL_ATTEMPTS = 10;
export const CANCEL_RETRY_MS = 75;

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
