import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../host';
import { initI18n } from '../shell/i18n';
import { installMockHost } from '../shell/testing/mock-transport';
import { bumpLibraryVersion } from '../shell/main-window/navigation-store';
import { setLibraryExecuteForTests } from './client';
import { LibraryPage } from './LibraryPage';
import type { LibraryEntry } from './library-entries';

beforeAll(() => initI18n('en'));
beforeEach(() => void installMockHost('main'));
afterEach(() => {
  cleanup();
  setLibraryExecuteForTests(null);
  setTransport(null);
});

const entry = (i: number, note: string | null = null): LibraryEntry =>
  ({ id: `E${i}`, text: `text ${i}`, sourceLang: null, targetLang: 'de', textUnit: 'phrase', mode: 'translate', note, snapshot: null, addedAt: 1, addedBy: 'manual', seenCount: 1 }) as LibraryEntry;

describe('library page', () => {
  it('shows the first 200 of 250 entries with the total, and asks again after a change', async () => {
    const all = Array.from({ length: 250 }, (_, i) => entry(i));
    const execute = vi.fn(async (_id: string, args: unknown) => ({ items: all.slice(0, (args as { limit: number }).limit), total: all.length }));
    setLibraryExecuteForTests(execute);
    render(<LibraryPage />);
    await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(200));
    expect(screen.getByTestId('library-total').textContent).toBe('250 entries');
    expect(execute).toHaveBeenCalledWith('library.listEntries', { filters: {}, sort: 'added-desc', limit: 200 });
    act(() => bumpLibraryVersion());
    await waitFor(() => expect(execute).toHaveBeenCalledTimes(2));
  });

  it('searches after typing stops, and shows the empty states', async () => {
    const execute = vi.fn(async () => ({ items: [], total: 0 }));
    setLibraryExecuteForTests(execute);
    render(<LibraryPage />);
    await screen.findByText('Nothing saved yet');
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: '  hello ' } });
    await waitFor(() => expect(execute).toHaveBeenLastCalledWith('library.listEntries', { filters: { search: 'hello' }, sort: 'added-desc', limit: 200 }));
    await screen.findByText('No results');
  });

  it('deletes the checked entries, asking first when one has a note', async () => {
    const items = [entry(1), entry(2, 'a note')];
    const execute = vi.fn(async (id: string) => (id === 'library.listEntries' ? { items, total: 2 } : 1));
    setLibraryExecuteForTests(execute);
    render(<LibraryPage />);
    await screen.findByText('text 1');
    fireEvent.click(screen.getByRole('button', { name: 'Manage' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'text 1' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'text 2' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await screen.findByText('Delete 2 entries (1 with notes/tags)?');
    expect(execute).not.toHaveBeenCalledWith('library.batchDeleteEntries', expect.anything());
    fireEvent.click(screen.getAllByRole('button', { name: 'Delete' }).at(-1)!);
    await waitFor(() => expect(execute).toHaveBeenCalledWith('library.batchDeleteEntries', { ids: ['E1', 'E2'] }));
    await screen.findByRole('button', { name: 'Manage' });
  });
});
