import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('../../host', () => ({ invoke: vi.fn(async () => null), currentWindow: () => ({}), windowByLabel: () => ({}), listen: vi.fn(async () => () => {}) }));
vi.mock('../../command-bus', () => ({ commandBus: { execute: vi.fn() } }));

import { initI18n } from '../../shell/i18n';
import { createLightWindowMachine } from '../machine';
import { ToastSurface, TrayPopupSurface, WorkflowPromptSurface } from './LightSurfaces';
import type { PromptBus } from './prompt-form';
import { ToastController, type ToastHost } from './toast';
import { TrayPopupController, type TrayPopupHost } from './tray-popup';

beforeAll(() => initI18n('en'));
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const quiet = () => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
};

describe('light surfaces', () => {
  it('shows an error toast as an alert with its copy button, which copies the text', async () => {
    quiet();
    const host = { hide: vi.fn(async () => {}), setSize: vi.fn(async () => {}), setPosition: vi.fn(async () => {}), showNoActivate: vi.fn(async () => {}), writeClipboard: vi.fn(async () => {}), logGeometry: vi.fn(async () => {}) } satisfies ToastHost;
    const toast = new ToastController(host, createLightWindowMachine());
    render(<ToastSurface controller={toast} />);
    act(() => void toast.receive({ level: 'error', message: 'Could not translate', copyText: 'details' }));
    expect(screen.getByRole('alert').textContent).toContain('Could not translate');
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(host.writeClipboard).toHaveBeenCalledWith('details');
  });

  it('draws the tray menu and runs an item', async () => {
    quiet();
    const calls: string[] = [];
    const step = (name: string) => async () => void calls.push(name);
    const host: TrayPopupHost = { hide: step('hide'), setSize: step('size'), setPosition: step('pos'), showTopmost: step('show'), activate: step('activate'), setNoActivate: step('no-activate'), logGeometry: async () => {}, showWindow: async (l) => void calls.push(`window ${l}`), run: async (c) => void calls.push(`run ${c}`), quit: step('quit') };
    const tray = new TrayPopupController(host, createLightWindowMachine());
    render(<TrayPopupSurface controller={tray} />);
    await act(() => tray.open({ x: 900, y: 1000, dpi_scale: 1, monitor_x: 0, monitor_y: 0, monitor_width: 1920, monitor_height: 1080 }));
    expect(screen.getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['Open Panel', 'Show Main Panel', 'History', 'Velnor Capsule', 'Preferences', 'Quit']);
    await act(async () => void fireEvent.click(screen.getByRole('menuitem', { name: 'History' })));
    expect(calls.slice(-2)).toEqual(['window main', 'run window.openHistoryPage']);
  });

  it('asks the active prompt with its input and shows a refusal', async () => {
    const bus: PromptBus = {
      active: async () => ({ sessionId: 's', revision: 2, label: 'How many?', expectedType: 'number', validation: { max: 3 } }),
      submit: vi.fn(async () => ({ ok: false as const, reason: 'invalid-value' as const, message: 'workflow.prompt.invalidValue' })),
      cancel: vi.fn(async () => ({ ok: true as const })),
    };
    render(<WorkflowPromptSurface bus={bus} />);
    const input = await screen.findByRole('spinbutton', { name: 'How many?' });
    fireEvent.change(input, { target: { value: '9' } });
    await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Continue' })));
    expect(bus.submit).toHaveBeenCalledWith(expect.objectContaining({ sessionId: 's', revision: 2 }), '9');
    expect(screen.getByRole('alert').textContent).toBe('Enter a valid value');
    await act(async () => void fireEvent.keyDown(input, { key: 'Escape' }));
    expect(bus.cancel).toHaveBeenCalled();
  });
});
