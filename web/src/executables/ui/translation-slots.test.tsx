import { render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

const SLOT = 'builtin.translation/input-executables';
const copy = { id: 'app:core/copy', label: 'Copy', icon: 'Copy', input: 'text', category: 'app', execute: vi.fn(async () => ({ kind: 'success' })) };

vi.mock('../../shell/store/settings-store', () => ({
  storeGet: () => [{ slotId: SLOT, executableRef: { type: 'catalog-executable', executableId: 'app:core/copy' } }],
  storeSubscribe: () => () => {},
}));
vi.mock('../registry', () => ({ executableMap: { get: (id: string) => (id === copy.id ? copy : undefined) }, executableCatalog: { get: () => undefined } }));
vi.mock('../eligibility', async (original) => ({ ...(await original<object>()), isListedInSlot: () => true }));

import { slotExecutables, slotIcon } from './translation-slots';

describe('translation panel slots', () => {
  it('offers the bound executables, runnable only with text, drawn by their icon text', async () => {
    const deps = { isInstanceEnabled: () => true };
    const [idle] = slotExecutables(SLOT, { text: '' }, deps);
    expect(idle).toMatchObject({ id: 'app:core/copy', label: 'Copy', disabled: true });
    const [ready] = slotExecutables(SLOT, { text: 'hello' }, deps);
    expect(ready.disabled).toBe(false);
    await ready.execute(new AbortController().signal);
    expect(copy.execute).toHaveBeenCalledWith(expect.objectContaining({ text: 'hello' }));
    expect(slotIcon('Copy')).toBe(slotIcon('Copy'));
    const Icon = slotIcon('Copy');
    expect(render(<Icon size={12} />).container.querySelector('svg')?.getAttribute('width')).toBe('12');
  });
});
