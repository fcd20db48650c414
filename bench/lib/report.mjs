// Figures as every benchmark reports them: percentiles of a sample, and one summary line per
// figure that bench/run gathers into its table.

/** The p-th percentile (nearest rank) of an ascending array. */
export function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

/**
 * Prints one row of the summary table: what was measured, the figure, the goal, the reference
 * it is compared with, and the ratio to that reference (or '' where none applies).
 */
export function summary(benchmark, measure, figure, goal = '', reference = '', ratio = '') {
  console.log(['SUMMARY', benchmark, measure, figure, goal, reference, ratio].join('|'));
}

export const ms = (x) => `${x.toFixed(2)} ms`;
