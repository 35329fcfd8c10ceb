import { describe, expect, it } from 'vitest';
import { formatLagReport, summarizeLags } from './lag-report';

describe('responsiveness report', () => {
  it('a run with one 1,200 ms stall is a warning whose red field reads maxLagMs', () => {
    const report = summarizeLags('0123456789abcdef', 3600.4, [2, -3, 1200.4, 40, 101])!;
    expect(report).toMatchObject({ cid: '01234567', windowMs: 3600, sampleCount: 5, maxLagMs: 1200, p95LagMs: 1200, over100Ms: 2, over1000Ms: 1, level: 'warn' });
    expect(formatLagReport(report)).toBe(
      '[translation-webview-lag] level=warn cid=01234567 windowMs=3600 sampleIntervalMs=250 sampleCount=5 maxLagMs=1200 p95LagMs=1200 over100Ms=2 over1000Ms=1 red=maxLagMs',
    );
  });

  it('logs nothing without samples and stays at debug level below a second', () => {
    expect(summarizeLags('cid', 100, [])).toBeNull();
    expect(summarizeLags('cid', 1000, [10, 999])).toMatchObject({ level: 'debug', red: [] });
  });
});
