import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { setTransport } from '../../host';
import { initI18n } from '../../shell/i18n';
import { localGet } from '../../shell/store';
import { startShellHost, type ShellHost } from '../../shell/testing/shell-host';
import { sampleManifest } from '../__fixtures__/manifests';
import { DISABLED_EXTENSIONS_KEY, INSTALLED_VERSIONS_KEY } from '../catalog';
import { parseManifest } from '../manifest';
import { useExtensionInstallStore } from '../installStore';
import { catalog } from '../service';
import { ExtensionIcon } from './ExtensionIcon';
import { ExtensionsPage } from './ExtensionsPage';

const HASH = 'ef'.repeat(32);
let host: ShellHost;

beforeAll(() => initI18n('en'));
beforeEach(async () => {
  host = await startShellHost();
  useExtensionInstallStore.setState({ busy: false, pending: null, error: null, lastInstalledId: null });
  catalog.remove('extension:community/sample.translate');
});
afterEach(() => {
  cleanup();
  setTransport(null);
  vi.restoreAllMocks();
});

const page = (meta: Record<string, unknown> | null = null, requestSerial = 0) => (
  <ExtensionsPage tab={null} onTabChange={() => {}} meta={meta} requestSerial={requestSerial} />
);

describe('extensions page', () => {
  it('installs from a link only after the user confirmed name, version, permissions and hash', async () => {
    host.handle('extension_fetch_to_temp', () => ({ tempId: 'tmp9', manifestStr: JSON.stringify(sampleManifest()), packageHash: HASH }));
    host.handle('extension_finalize_install', () => null);
    render(page());
    fireEvent.change(screen.getByLabelText('Install from a link'), { target: { value: 'https://repo.test/sample.velnorext' } });
    fireEvent.click(screen.getByRole('button', { name: 'Install' }));
    const dialog = await screen.findByRole('alertdialog', { name: 'Install Sample Translate?' });
    expect(dialog.textContent).toContain('Version 1.2.0');
    // Each statement stands on its own line, not run into the next.
    const version = within(dialog).getByText('Version 1.2.0');
    expect(version.tagName).toBe('P');
    expect(version.nextElementSibling?.tagName).toBe('P');
    expect(dialog.textContent).toContain('Connect to the internet');
    expect(dialog.textContent).toContain(HASH);
    expect(host.callsOf('extension_finalize_install')).toEqual([]);
    fireEvent.click(screen.getAllByRole('button', { name: 'Install' }).at(-1)!);
    await waitFor(() => expect(host.callsOf('extension_finalize_install')).toEqual([{ tempId: 'tmp9', scope: 'community', localId: 'sample.translate', isUpdate: false }]));
    await waitFor(() => expect(localGet(INSTALLED_VERSIONS_KEY)).toEqual({ 'extension:community/sample.translate': '1.2.0' }));
    expect(await screen.findByText('Sample Translate')).toBeTruthy();
    // Its card names the package by its id, apart from any built-in of the same name.
    expect(screen.getByText(/extension:community\/sample\.translate/).textContent).toBe('Community · extension:community/sample.translate');
  });

  it('turns an installed package off and on with its switch; a built-in has none', async () => {
    const parsed = parseManifest(sampleManifest());
    if (!parsed.ok) throw new Error(parsed.error);
    catalog.add({ extensionId: 'extension:community/sample.translate', origin: 'community', source: 'file', manifest: parsed.manifest, builtin: false, defaultInstances: [] });
    const builtin = parseManifest(sampleManifest({ id: 'builtin.sample', name: 'Built-in Sample' }));
    if (!builtin.ok) throw new Error(builtin.error);
    catalog.add({ extensionId: 'extension:official/builtin.sample', origin: 'official', source: 'builtin', manifest: builtin.manifest, builtin: true, defaultInstances: [] });
    render(page());
    const toggle = await screen.findByRole('switch', { name: 'Use Sample Translate' });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(screen.queryByRole('switch', { name: 'Use Built-in Sample' })).toBeNull();

    fireEvent.click(toggle);
    await waitFor(() => expect(localGet(DISABLED_EXTENSIONS_KEY)).toEqual(['extension:community/sample.translate']));
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('false'));
    expect(screen.getByText(/Turned off: none of its services runs/)).toBeTruthy();

    fireEvent.click(toggle);
    await waitFor(() => expect(localGet(DISABLED_EXTENSIONS_KEY)).toEqual([]));
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('true'));
    expect(screen.queryByText(/Turned off/)).toBeNull();
    catalog.remove('extension:community/sample.translate');
  });

  it('refuses a plain http link without fetching and shows why', async () => {
    render(page({ extensionInstallRequest: { kind: 'url', url: 'http://repo.test/x.velnorext', source: 'deep-link' } }, 1));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', expect.stringContaining('only installed over https'));
    expect(host.callsOf('extension_fetch_to_temp')).toEqual([]);
  });
});

describe('ExtensionIcon', () => {
  it('shows the icon text, else the first letter of the name, else "?"', () => {
    const { container, rerender } = render(<ExtensionIcon icon="★" fallbackName="deepl" />);
    expect(container.textContent).toBe('★');
    rerender(<ExtensionIcon fallbackName="deepl" />);
    expect(container.textContent).toBe('D');
    rerender(<ExtensionIcon />);
    expect(container.textContent).toBe('?');
  });

  const SVG_DATA = `data:image/svg+xml;base64,${btoa('<svg xmlns="http://www.w3.org/2000/svg"/>')}`;
  it.each([
    ['a data address', SVG_DATA],
    ['a file address', 'file:///opt/icons/deepl.png'],
    ['a path', '/usr/share/icons/deepl.svg'],
  ])('draws %s as an image and never prints it', (_what, icon) => {
    const { container } = render(<ExtensionIcon icon={icon} fallbackName="deepl" />);
    expect(container.querySelector('img')?.getAttribute('src')).toBe(icon);
    expect(container.textContent).toBe('');
  });

  it('falls back to the letter badge when an image breaks', () => {
    const { container } = render(<ExtensionIcon icon={SVG_DATA} fallbackName="apertium" />);
    fireEvent.error(container.querySelector('img')!);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('A');
  });

  it.each(['icon.svg', 'assets/logo.PNG'])('shows the letter badge for a package file name %s that was not read', (icon) => {
    const { container } = render(<ExtensionIcon icon={icon} fallbackName="sample" />);
    expect(container.textContent).toBe('S');
  });

  it('draws a named icon as a picture', () => {
    const { container } = render(<ExtensionIcon icon="Languages" fallbackName="sample" />);
    expect(container.querySelector('svg')).not.toBeNull();
    expect(container.textContent).toBe('');
  });

  it('gives an installed package the picture of its icon file', async () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg"/>';
    host.handle('extension_read_external', ({ fileName }) => (fileName === 'manifest.json' ? JSON.stringify({ ...sampleManifest(), icon: 'icon.svg' }) : ''));
    host.handle('extension_read_external_bytes', ({ fileName }) => (fileName === 'icon.svg' ? Array.from(new TextEncoder().encode(svg)) : []));
    await catalog.loadExternal({ 'extension:community/sample.translate': '1.2.0' });
    render(page());
    const card = (await screen.findByText('Sample Translate')).closest('section')!;
    expect(card.querySelector('img')?.getAttribute('src')).toBe(`data:image/svg+xml;base64,${btoa(svg)}`);
    expect(card.textContent).not.toContain('icon.svg');
  });
});
