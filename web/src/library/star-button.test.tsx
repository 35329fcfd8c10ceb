import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { initI18n } from '../shell/i18n';
import { bumpLibraryVersion } from '../shell/main-window/navigation-store';
import { StarButton } from './StarButton';

beforeAll(() => initI18n('en'));
afterEach(cleanup);

function library(entry: { id: string; note: string | null } | null = null) {
  let saved = entry !== null;
  const execute = vi.fn(async (id: string) => {
    if (id === 'library.isStarred') return saved;
    if (id === 'library.getEntryByText') return entry;
    if (id === 'library.upsertEntry') saved = true;
    if (id === 'library.deleteEntry') saved = false;
    return null;
  });
  return execute;
}

describe('star button', () => {
  it('saves the text with the services snapshot and shows it saved after the library changes', async () => {
    const execute = library();
    const snapshot = [{ providerRefKey: 'a', capabilityInstanceRefKey: 'a', capabilityQualifiedDisplayName: 'A', results: [] }];
    render(<StarButton text="hello" sourceLang={null} targetLang="de" mode="translate" getServicesSnapshot={() => snapshot} execute={execute} />);
    await vi.waitFor(() => expect(execute).toHaveBeenCalledWith('library.isStarred', { text: 'hello', sourceLang: null, targetLang: 'de' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save to Library' }));
    await vi.waitFor(() =>
      expect(execute).toHaveBeenCalledWith('library.upsertEntry', { text: 'hello', sourceLang: null, targetLang: 'de', mode: 'translate', snapshot, addedBy: 'manual', sourceId: null }),
    );
    act(() => bumpLibraryVersion());
    await screen.findByRole('button', { name: 'Remove from Library' });
  });

  it('asks before removing an entry that has a note', async () => {
    const execute = library({ id: 'E1', note: 'my note' });
    render(<StarButton text="hello" sourceLang="en" targetLang="de" mode="translate" getServicesSnapshot={() => null} execute={execute} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Remove from Library' }));
    await screen.findByText('This entry has a note. Deletion is permanent. Continue?');
    expect(execute).not.toHaveBeenCalledWith('library.deleteEntry', expect.anything());
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await vi.waitFor(() => expect(execute).toHaveBeenCalledWith('library.deleteEntry', { id: 'E1' }));
  });

  it('removes an entry with a blank note at once', async () => {
    const execute = library({ id: 'E2', note: '  ' });
    render(<StarButton text="hello" sourceLang="en" targetLang="de" mode="translate" getServicesSnapshot={() => null} execute={execute} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Remove from Library' }));
    await vi.waitFor(() => expect(execute).toHaveBeenCalledWith('library.deleteEntry', { id: 'E2' }));
    expect(screen.queryByText('This entry has a note. Deletion is permanent. Continue?')).toBeNull();
  });
});
