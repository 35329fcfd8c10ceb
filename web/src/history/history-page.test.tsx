import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { mockAllIsIntersecting, resetIntersectionMocking, setupIntersectionMocking } from 'react-intersection-observer/test-utils';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../host';
import { initI18n } from '../shell/i18n';
import { installMockHost } from '../shell/testing/mock-transport';
import { groupHistoryByDay } from './day-groups';
import { HistoryPage } from './HistoryPage';
import { timelineEntries } from './HistoryTimeline';
import { clearPrefetchForTests } from './prefetch';
import { setHistoryExecuteForTests } from './requests';
import type { HistoryGroupItem } from './service';

const now = Math.floor(Date.now() / 1000);
const group = (i: number, text = `text ${i}`): HistoryGroupItem => ({
  id: `S${i}|de|translate`,
  sourceId: `S${i}`,
  sourceText: text,
  sourceLang: null,
  targetLang: 'de',
  mode: 'translate',
  capabilityCount: 1,
  queryCount: 1,
  createdAt: now - i,
  lastAccessedAt: now - i,
  previewText: null,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

type Handler = (args: Record<string, unknown>) => unknown;
function history(handlers: Record<string, Handler>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  setHistoryExecuteForTests(async (id, args) => {
    const name = id.replace('history.', '');
    calls.push([name, (args ?? {}) as Record<string, unknown>]);
    const fallback: Record<string, Handler> = {
      getTodayCount: () => 0,
      getDistinctLangs: () => ({ sourceLangs: [], targetLangs: ['de'] }),
      getDateSummary: () => [],
      getSourceHistoryDetail: () => null,
    };
    return (handlers[name] ?? fallback[name])?.((args ?? {}) as Record<string, unknown>);
  });
  return calls;
}

beforeAll(() => initI18n('en'));
beforeEach(() => {
  installMockHost('main');
  clearPrefetchForTests();
  setupIntersectionMocking(vi.fn);
});
afterEach(() => {
  cleanup();
  resetIntersectionMocking();
  setHistoryExecuteForTests(null);
  setTransport(null);
});

describe('history page', () => {
  it('loads 65 groups as pages of 30, 30 and 5 while scrolling, and asks no fourth time', async () => {
    const all = Array.from({ length: 65 }, (_, i) => group(i));
    const calls = history({
      getAggregatedTimeFlow: ({ page, pageSize }) => ({ total: 65, items: all.slice(((page as number) - 1) * (pageSize as number), (page as number) * (pageSize as number)) }),
    });
    render(<HistoryPage />);
    await screen.findByText('text 0');
    for (const expected of [60, 65]) {
      act(() => mockAllIsIntersecting(false));
      act(() => mockAllIsIntersecting(true));
      await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(expected));
    }
    act(() => mockAllIsIntersecting(false));
    act(() => mockAllIsIntersecting(true));
    const pages = calls.filter(([name]) => name === 'getAggregatedTimeFlow').map(([, args]) => [args.page, args.pageSize]);
    expect(pages).toEqual([[1, 30], [2, 30], [3, 30]]);
  });

  it('drops the answer of an older search that arrives after a newer one', async () => {
    const slow = deferred<unknown>();
    const calls = history({
      getAggregatedTimeFlow: ({ filters }) => {
        const search = (filters as { search?: string }).search;
        if (search === 'old') return slow.promise;
        if (search === 'new') return { total: 1, items: [group(2, 'newest answer')] };
        return { total: 1, items: [group(1, 'first')] };
      },
    });
    render(<HistoryPage />);
    await screen.findByText('first');
    const box = screen.getByRole('searchbox');
    fireEvent.change(box, { target: { value: 'old' } });
    await waitFor(() => expect(calls.some(([, args]) => (args.filters as { search?: string })?.search === 'old')).toBe(true));
    fireEvent.change(box, { target: { value: 'new' } });
    const listed = () => screen.getAllByRole('listitem').map((item) => item.textContent);
    await waitFor(() => expect(listed()).toEqual(['newest answer']));
    await act(async () => slow.resolve({ total: 1, items: [group(3, 'stale answer')] }));
    expect(listed()).toEqual(['newest answer']);
  });

  it('shows the detail of the first group and deletes it after asking', async () => {
    const calls = history({
      getAggregatedTimeFlow: () => ({ total: 1, items: [group(1, 'Hello')] }),
      getSourceHistoryDetail: () => ({
        source: {},
        lookups: [],
        translations: [
          { id: 'r1', targetLang: 'de', status: 'done', capabilityInstanceRefKey: 'cap:a', capabilityQualifiedDisplayName: 'Service A', capabilityOwnerId: 'inst', providerRefKey: 'p', resultItems: [{ type: 'text', text: 'Hallo' }] },
          { id: 'r2', targetLang: 'de', status: 'error', capabilityInstanceRefKey: 'cap:b', capabilityQualifiedDisplayName: 'Service B', resultItems: [{ type: 'text', text: 'broken' }] },
          { id: 'r3', targetLang: 'fr', status: 'done', capabilityInstanceRefKey: 'cap:c', capabilityQualifiedDisplayName: 'Service C', resultItems: [{ type: 'text', text: 'Bonjour' }] },
        ],
      }),
      deleteTranslationGroup: () => null,
    });
    render(<HistoryPage />);
    await screen.findByRole('region', { name: 'Service A' });
    expect(screen.queryByRole('region', { name: 'Service B' })).toBeNull();
    expect(screen.queryByRole('region', { name: 'Service C' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await screen.findByText('Are you sure you want to delete this history record?');
    const dialog = screen.getByRole('dialog');
    fireEvent.click(dialog.querySelectorAll('button')[1]);
    await waitFor(() => expect(calls).toContainEqual(['deleteTranslationGroup', { sourceId: 'S1', targetLang: 'de', mode: 'translate' }]));
    await waitFor(() => expect(calls).toContainEqual(['notifyDeleted', { ids: ['S1|de|translate'] }]));
  });
});

describe('history page timeline', () => {
  it('narrows the list to a day or to everything before the last week', async () => {
    const today = new Date();
    const key = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    const calls = history({
      getAggregatedTimeFlow: () => ({ total: 1, items: [group(1)] }),
      getDateSummary: () => [
        { date: key(today), count: 1 },
        { date: '2000-01-01', count: 3 },
      ],
    });
    render(<HistoryPage />);
    fireEvent.click(await screen.findByRole('button', { name: 'Earlier 3' }));
    const midnight7 = Math.floor(new Date(today.getFullYear(), today.getMonth(), today.getDate() - 7).getTime() / 1000);
    const flows = () => calls.filter(([name]) => name === 'getAggregatedTimeFlow');
    await waitFor(() => expect(flows().at(-1)).toEqual(['getAggregatedTimeFlow', { page: 1, pageSize: 30, filters: { dateTo: midnight7 - 1 } }]));
    fireEvent.click(screen.getByRole('button', { name: 'Today 1' }));
    const todayEnd = Math.floor(new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime() / 1000) + 86_399;
    await waitFor(() => expect(flows().at(-1)).toEqual(['getAggregatedTimeFlow', { page: 1, pageSize: 30, filters: { dateTo: todayEnd } }]));
    expect(calls.filter(([name]) => name === 'getDateSummary')).toHaveLength(1);
  });
});

describe('day grouping and timeline', () => {
  it('groups by local day with today and yesterday, and sums days before the last week as "Earlier"', () => {
    const today = new Date(2026, 4, 20, 15);
    const at = (d: number, h = 10) => new Date(2026, 4, d, h).getTime() / 1000;
    const groups = groupHistoryByDay([at(20), at(20, 1), at(19), at(3)], (s) => s, { today: 'Today', yesterday: 'Yesterday' }, 'en', today);
    expect(groups.map((g) => [g.dateKey, g.label, g.items.length])).toEqual([
      ['today', 'Today', 2],
      ['yesterday', 'Yesterday', 1],
      ['2026-05-03', 'May 3', 1],
    ]);
    const entries = timelineEntries(
      [
        { date: '2026-05-20', count: 2 },
        { date: '2026-05-13', count: 1 },
        { date: '2026-05-12', count: 4 },
        { date: '2026-05-01', count: 5 },
      ],
      today,
    );
    expect(entries.days.map((d) => d.date)).toEqual(['2026-05-20', '2026-05-13']);
    expect(entries.earlier).toBe(9);
  });
});
