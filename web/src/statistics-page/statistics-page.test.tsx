import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../host';
import { clearPrefetchForTests, prefetchStatistics } from '../history/prefetch';
import { setHistoryExecuteForTests } from '../history/requests';
import type { StatisticsResult } from '../history/statistics';
import { changeAppUiLanguage, initI18n } from '../shell/i18n';
import { bumpHistoryVersion } from '../shell/main-window/navigation-store';
import { installMockHost } from '../shell/testing/mock-transport';
import { capabilityLines, changeIndicator, pieSlices, volumeSeries } from './figures';
import { statisticsWindowFor } from './range';
import { StatisticsPage } from './StatisticsPage';

const stats = (totalCount: number, compareCount: number, extra: Partial<StatisticsResult> = {}): StatisticsResult => ({
  totalCount,
  compareCount,
  totalWords: 0,
  compareWords: 0,
  totalChars: 0,
  compareChars: 0,
  dailyCountTrend: [],
  dailyWordsTrend: [],
  dailyCharsTrend: [],
  granularity: 'day',
  targetLangDistribution: [],
  sourceLangDistribution: [],
  capabilitySeries: [],
  capabilityUsageTrend: [],
  hourlyActivity: [],
  ...extra,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeAll(() => initI18n('en'));
beforeEach(() => {
  installMockHost('main');
  clearPrefetchForTests();
});
afterEach(() => {
  cleanup();
  setHistoryExecuteForTests(null);
  setTransport(null);
});

describe('capability lines', () => {
  it('name a capability as the program names it now, and a removed one by its stored name', () => {
    const data = stats(2, 0, {
      capabilitySeries: [
        { capabilityInstanceRefKey: 'ref:apertium', displayName: 'Apertium / Translate' },
        { capabilityInstanceRefKey: 'ref:gone', displayName: 'Old service / Translate' },
      ],
      capabilityUsageTrend: [{ label: '2026-12-27', 'ref:apertium': 1, 'ref:gone': 1 }],
    });
    const live: Record<string, string> = { 'ref:apertium': 'Apertium / 翻訳' };
    expect(capabilityLines(data, (key) => live[key]).map((line) => line.name)).toEqual(['Apertium / 翻訳', 'Old service / Translate']);
  });
});

describe('statistics figures', () => {
  it.each([
    [10, 8, '25%', 'success'],
    [8, 10, '20%', 'error'],
    [5, 0, 'N/A', 'secondary'],
    [0, 0, '—', 'secondary'],
    [7, 7, '—', 'secondary'],
    [0, 3, '100%', 'error'],
  ])('%i against %i shows %s', (value, compare, text, tone) => {
    expect(changeIndicator(value, compare)).toMatchObject({ text, tone });
  });

  it('keeps five languages and puts the rest into "Other"', () => {
    const seven = ['de', 'fr', 'ja', 'ko', 'es', 'it', 'pt'].map((lang, i) => ({ lang, count: 10 - i }));
    const slices = pieSlices(seven, (lang) => lang ?? '', 'Other', 0);
    expect(slices.map((s) => [s.name, s.value])).toEqual([['de', 10], ['fr', 9], ['ja', 8], ['ko', 7], ['es', 6], ['Other', 9]]);
    expect(slices[5].color).toBe('#94a3b8');
    expect(pieSlices(seven.slice(0, 5), (l) => l ?? '', 'Other', 3)[0].color).toBe('#10b981');
  });

  it('pairs words with characters by position', () => {
    const data = stats(1, 0, { dailyWordsTrend: [{ label: 'a', words: 2 }, { label: 'b', words: 3 }], dailyCharsTrend: [{ label: 'a', chars: 9 }] });
    expect(volumeSeries(data)).toEqual([{ label: 'a', words: 2, chars: 9 }, { label: 'b', words: 3, chars: 0 }]);
  });

  it('takes the span of each range and the span before it', () => {
    expect(statisticsWindowFor('7d', 1_000_000_500)).toEqual({ from: 1_000_000 - 604_800, to: 1_000_000, compareFrom: 1_000_000 - 2 * 604_800, compareTo: 1_000_000 - 604_801, hourly: false });
    expect(statisticsWindowFor('today', 1_000_000_000).hourly).toBe(true);
  });
});

describe('statistics page', () => {
  it('shows the cards of the 7-day range: 10 against 8 is 25% up, the average rounded', async () => {
    const execute = vi.fn(async () => stats(10, 8));
    setHistoryExecuteForTests(execute);
    render(<StatisticsPage />);
    const card = await screen.findByRole('region', { name: 'Translations' });
    expect(card.textContent).toContain('10');
    expect(screen.getAllByTestId('change')[0]).toMatchObject({ textContent: '25%', dataset: { tone: 'success' } });
    expect(screen.getByRole('region', { name: 'Avg. Translations / Day' }).textContent).toMatch(/^Avg\. Translations \/ Day1/);
    expect(execute).toHaveBeenCalledWith('history.getStatistics', expect.objectContaining({ hourly: false }));
  });

  it('shows N/A when the period before was empty, and no charts without translations', async () => {
    setHistoryExecuteForTests(async () => stats(5, 0));
    render(<StatisticsPage />);
    await waitFor(() => expect(screen.getAllByTestId('change')[0].textContent).toBe('N/A'));
    cleanup();
    await changeAppUiLanguage('ja');
    try {
      render(<StatisticsPage />);
      await waitFor(() => expect(screen.getAllByTestId('change')[0].textContent).toBe('該当なし'));
      cleanup();
    } finally {
      await changeAppUiLanguage('en');
    }
    setHistoryExecuteForTests(async () => stats(0, 0));
    render(<StatisticsPage />);
    await screen.findByText('No data for this period');
  });

  it('shows the latest range clicked even when an earlier click answers last', async () => {
    const answers = new Map<boolean, ReturnType<typeof deferred<StatisticsResult>>>();
    const calls: number[] = [];
    setHistoryExecuteForTests(async (_id, args) => {
      const span = (args as { to: number; from: number }).to - (args as { from: number }).from;
      calls.push(span);
      if (calls.length === 1) return stats(1, 1);
      const slot = deferred<StatisticsResult>();
      answers.set(span === 30 * 86_400, slot);
      return slot.promise;
    });
    render(<StatisticsPage />);
    await screen.findAllByTestId('change');
    fireEvent.click(screen.getByRole('button', { name: '30 Days' }));
    fireEvent.click(screen.getByRole('button', { name: '7 Days' }));
    await waitFor(() => expect(answers.size).toBe(2));
    await act(async () => answers.get(false)!.resolve(stats(7, 7)));
    await act(async () => answers.get(true)!.resolve(stats(30, 30)));
    expect(screen.getByRole('region', { name: 'Translations' }).textContent).toContain('7');
    expect(screen.getByRole('region', { name: 'Translations' }).textContent).not.toContain('30');
  });

  it('takes the prefetched answer once and reloads after a history change', async () => {
    const execute = vi.fn(async () => stats(4, 2));
    setHistoryExecuteForTests(execute);
    prefetchStatistics(statisticsWindowFor('7d'));
    render(<StatisticsPage />);
    await screen.findAllByTestId('change');
    expect(execute).toHaveBeenCalledTimes(1);
    act(() => bumpHistoryVersion());
    await waitFor(() => expect(execute).toHaveBeenCalledTimes(2));
  });
});
