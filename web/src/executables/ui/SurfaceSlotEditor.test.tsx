import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

import { initI18n } from '../../shell/i18n';

import type { CatalogEntry } from '../types';

const SLOT = 'builtin.translation/header';
const bound = ['app:core/copy', 'app:core/cut'].map((executableId) => ({ slotId: SLOT, executableRef: { type: 'catalog-executable', executableId } }));
const setSlot = vi.fn(async () => {});
const entry = (id: string, label: string): CatalogEntry => ({ id, label, icon: 'Copy', category: 'app', source: 'builtin', entryType: 'executable', input: 'text', output: 'void' }) as unknown as CatalogEntry;

vi.mock('../../shell/store/settings-store', () => ({ storeGet: () => bound, storeSubscribe: () => () => {} }));
vi.mock('../index', () => ({
  executableCatalog: { list: () => [entry('app:core/copy', 'Copy'), entry('app:core/cut', 'Cut'), entry('app:core/paste', 'Paste')], subscribe: () => () => {} },
  surfaceBindings: { setSlot: (...args: unknown[]) => setSlot(...(args as [])) },
}));
vi.mock('../eligibility', () => ({ isListedInSlot: () => true }));

import { SurfaceSlotEditor } from './SurfaceSlotEditor';

beforeAll(() => initI18n('en'));

afterEach(() => {
  cleanup();
  setSlot.mockClear();
});

const savedIds = () => (setSlot.mock.calls.at(-1) as unknown as [string, Array<{ executableRef: { executableId: string } }>])[1].map((b) => b.executableRef.executableId);

describe('SurfaceSlotEditor', () => {
  it('removes a binding from the context menu and saves the rest', async () => {
    const dirty = vi.fn();
    render(<SurfaceSlotEditor slotId={SLOT} onDirty={dirty} />);
    const chips = screen.getAllByTestId('slot-chip');
    expect(chips).toHaveLength(2);
    fireEvent.contextMenu(chips[0]);
    fireEvent.click(screen.getByText('Remove from here'));
    expect(savedIds()).toEqual(['app:core/cut']);
    expect(dirty).toHaveBeenCalledTimes(1);
  });

  it('offers only unbound entries and appends the picked one', () => {
    render(<SurfaceSlotEditor slotId={SLOT} />);
    fireEvent.click(screen.getByLabelText('Add'));
    const offered = screen.getByTestId('slot-add-popup').querySelectorAll('button');
    expect([...offered].map((b) => b.textContent)).toEqual(['Paste']);
    fireEvent.click(offered[0]);
    expect(savedIds()).toEqual(['app:core/copy', 'app:core/cut', 'app:core/paste']);
    expect(screen.queryByTestId('slot-add-popup')).toBeNull();
  });
});
