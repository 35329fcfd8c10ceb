import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

const stored: Record<string, unknown> = {
  'capsule.layout': [
    { id: 'copy', type: 'executable', executableId: 'app:core/copy' },
    { id: 'g', type: 'group', groupRole: 'custom', label: 'Mine', icon: 'Folder', triggerMode: 'click', presentation: 'menu', children: [{ id: 'cut', type: 'executable', executableId: 'app:core/cut' }] },
  ],
};
const setLayout = vi.fn(async () => {});
const entry = (id: string, label: string) => ({ id, label, icon: 'Copy', category: 'app', source: { sourceType: 'app' }, entryType: 'executable', input: 'text', output: 'void', status: 'ready' });

vi.mock('../../shell/store/settings-store', () => ({ useStoreValue: (key: string) => stored[key] ?? null, storeSet: vi.fn(async () => {}), storeGet: (key: string) => stored[key] ?? null }));
vi.mock('../../shell/store/local-store', () => ({ useLocalValue: () => [], localSet: vi.fn(async () => {}) }));
vi.mock('../../executables', () => ({
  executableCatalog: { list: () => [entry('app:core/copy', 'Copy'), entry('app:core/cut', 'Cut'), entry('app:core/paste', 'Paste')], subscribe: () => () => {}, get: () => undefined },
  isListedInSlot: () => true,
}));
vi.mock('./layout-service', () => ({ surfaceLayoutService: { setLayout: (...args: unknown[]) => setLayout(...(args as [])) } }));
vi.mock('./update-config', () => ({ updateCapsuleConfig: vi.fn(async () => ({})) }));

import { TooltipProvider } from '../../shell/components';
import { initI18n } from '../../shell/i18n';
import { CapsuleLayoutEditor } from './CapsuleLayoutEditor';

beforeAll(() => initI18n('en'));
afterEach(() => {
  cleanup();
  setLayout.mockClear();
});

const written = () => (setLayout.mock.calls.at(-1) as unknown as [string, Array<{ id: string; type: string; executableId?: string; children?: Array<{ executableId: string }> }>])[1];

function renderEditor() {
  return render(
    <TooltipProvider>
      <CapsuleLayoutEditor />
    </TooltipProvider>,
  );
}

describe('CapsuleLayoutEditor', () => {
  it('lists the layout flat, offers only unused executables, and adds into the selected group', () => {
    renderEditor();
    expect(screen.getAllByTestId('layout-row').map((r) => r.getAttribute('data-layout-id'))).toEqual(['copy', 'g', 'cut']);
    const offered = screen.getAllByRole('button', { name: 'Add to Capsule' });
    expect(offered.map((b) => b.textContent)).toEqual(['Paste']);
    fireEvent.click(screen.getByText('Mine'));
    fireEvent.click(screen.getByRole('button', { name: 'Add to Mine' }));
    const layout = written();
    expect((setLayout.mock.calls[0] as unknown[])[0]).toBe('capsule');
    expect(layout[1].children!.map((c) => c.executableId)).toEqual(['app:core/cut', 'app:core/paste']);
  });

  it('appends a group and a divider at the top level, and removes an item', () => {
    renderEditor();
    fireEvent.click(screen.getByRole('button', { name: 'Group' }));
    expect(written().map((i) => i.type)).toEqual(['executable', 'group', 'group']);
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove' })[0]);
    expect(written().map((i) => i.id)).not.toContain('copy');
  });
});
