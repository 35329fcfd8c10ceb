import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { commandBus } from '../../command-bus/command-bus';
import { setTransport } from '../../host';
import { fakeTransport } from '../../host/fakeTransport';
import { useHistoryNavigation, type AggregatedEntry } from './history-navigation';

const entry: AggregatedEntry = {
  sourceId: 's1',
  targetLang: 'en',
  sourceText: 'hallo',
  sourceLang: 'de',
  lastActivityAt: 1,
  services: [],
};

afterEach(() => {
  vi.restoreAllMocks();
  setTransport(null);
});

describe('useHistoryNavigation on the command bus', () => {
  it('loads the timeline once per history version, not on every render, a sidebar page at a time', async () => {
    setTransport(fakeTransport());
    const execute = vi.spyOn(commandBus, 'execute').mockImplementation(async (id: string, args?: unknown) => {
      if (id === 'history.getAggregatedTimeline') {
        expect(args).toEqual({ page: 1, pageSize: 50, filters: {} });
        return { items: [entry], total: 1 };
      }
      throw new Error(`unexpected ${id}`);
    });
    const timelineCalls = () => execute.mock.calls.filter(([id]) => id === 'history.getAggregatedTimeline').length;

    const { result, rerender } = renderHook(({ version }) => useHistoryNavigation(version), { initialProps: { version: 1 } });
    await waitFor(() => expect(result.current.entries).toEqual([entry]));
    // Let any load started by the render that showed the entries run to its end.
    for (let i = 0; i < 5; i++) await act(async () => {});
    expect(timelineCalls()).toBe(1);

    rerender({ version: 2 });
    await waitFor(() => expect(timelineCalls()).toBe(2));
    for (let i = 0; i < 5; i++) await act(async () => {});
    expect(timelineCalls()).toBe(2);
  });
});
