// cost.js: reading the cost summary without losing digits.

const AMOUNT_KEYS = ['totalMinor'];

/// Parses the cost summary's JSON text with every amount kept as its decimal text: totals saturate at
/// 9223372036854775807, far beyond what a double holds, and the page formats them digit by digit.
/// Only a member key can be followed by an unescaped quote and a colon, so names are never touched.
export function parseCostSummary(text) {
  let kept = String(text);
  for (const key of AMOUNT_KEYS) {
    kept = kept.replace(new RegExp(`(?<!\\\\)("${key}"\\s*:\\s*)(-?\\d+)(?=\\s*[,}\\]])`, 'g'), '$1"$2"');
  }
  return JSON.parse(kept);
}
