// How responsive the page stayed during a run: a 250 ms timer records how
// late it fires; when the run ends one line sums it up.
export const LAG_SAMPLE_MS = 250;

export interface LagReport {
  cid: string;
  windowMs: number;
  sampleCount: number;
  maxLagMs: number;
  p95LagMs: number;
  over100Ms: number;
  over1000Ms: number;
  level: 'warn' | 'debug';
  red: string[];
}

export function summarizeLags(correlationId: string, windowMs: number, rawLags: number[]): LagReport | null {
  if (rawLags.length === 0) return null;
  const lags = rawLags.map((lag) => Math.max(0, Math.round(lag))).sort((a, b) => a - b);
  const maxLagMs = lags[lags.length - 1];
  const red = maxLagMs >= 1000 ? ['maxLagMs'] : [];
  return {
    cid: correlationId.slice(0, 8),
    windowMs: Math.round(windowMs),
    sampleCount: lags.length,
    maxLagMs,
    p95LagMs: lags[Math.ceil(0.95 * lags.length) - 1],
    over100Ms: lags.filter((lag) => lag >= 100).length,
    over1000Ms: lags.filter((lag) => lag >= 1000).length,
    level: red.length ? 'warn' : 'debug',
    red,
  };
}

export function formatLagReport(report: LagReport): string {
  return [
    '[translation-webview-lag]',
    `level=${report.level}`,
    `cid=${report.cid}`,
    `windowMs=${report.windowMs}`,
    `sampleIntervalMs=${LAG_SAMPLE_MS}`,
    `sampleCount=${report.sampleCount}`,
    `maxLagMs=${report.maxLagMs}`,
    `p95LagMs=${report.p95LagMs}`,
    `over100Ms=${report.over100Ms}`,
    `over1000Ms=${report.over1000Ms}`,
    `red=${report.red.length ? report.red.join(',') : 'none'}`,
  ].join(' ');
}

/** Starts sampling; the returned function ends the run and logs its report. */
export function startLagReport(correlationId: string, now: () => number = () => performance.now()): () => void {
  const started = now();
  const lags: number[] = [];
  let due = started + LAG_SAMPLE_MS;
  let timer: ReturnType<typeof setTimeout>;
  const tick = () => {
    const at = now();
    lags.push(at - due);
    due = at + LAG_SAMPLE_MS;
    timer = setTimeout(tick, LAG_SAMPLE_MS);
  };
  timer = setTimeout(tick, LAG_SAMPLE_MS);
  return () => {
    clearTimeout(timer);
    const report = summarizeLags(correlationId, now() - started, lags);
    if (!report) return;
    if (report.level === 'warn') console.warn(formatLagReport(report));
    else console.debug(formatLagReport(report));
  };
}
