// The configuration form of the services page against a simulated host: the
// real instance, capability and credential stores, the real page and the
// built-in extensions, with the desktop's credential store kept in a map here.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { setTransport } from '../../host';
import { HighlightFlashOverlay } from '../../shell/components';
import { changeAppUiLanguage, initI18n } from '../../shell/i18n';
import {
  capabilityInstanceGetAll,
  credentialGet,
  initCapabilityInstanceStore,
  initCredentialStore,
  initInstanceStore,
  instanceGetAll,
} from '../../shell/instances';
import { MemoryLayer } from '../../shell/instances/__fixtures__/memoryKv';
import { setKvLayer } from '../../shell/instances/kvLayer';
import { startShellHost, type ShellHost } from '../../shell/testing/shell-host';
import '../builtins';
import { registerBundledExtension } from '../catalog';
import { capabilityInstanceIndex, createInstance, dataFiles, loadBundledExtensions, setInstanceConfig } from '../service';
import { ServicesPage } from './ServicesPage';

const INSTANCE = 'extension:official/test.fields#main';
const DEEPL = 'extension:official/velnor.deepl';
const TOKEN = 'tok-7f3a9c51e2';

registerBundledExtension({
  manifest: {
    id: 'test.fields',
    name: 'Field service',
    version: '1.0.0',
    main: 'main.js',
    permissions: ['network', 'files'],
    preferences: [
      { key: 'endpoint', type: 'text', title: { en: 'Server address', ja: 'サーバーのアドレス' }, description: 'Where the server answers', required: true },
      { key: 'token', type: 'password', title: 'Access token', required: true, secret: true },
      { key: 'retries', type: 'number', title: 'Retries', default: 3 },
      { key: 'verbose', type: 'boolean', title: 'Verbose answers', default: false },
      {
        key: 'style',
        type: 'select',
        title: 'Style',
        default: 'formal',
        options: [
          { value: 'formal', title: 'Formal' },
          { value: 'casual', title: { en: 'Casual', ja: 'カジュアル' } },
        ],
      },
      { key: 'prompt', type: 'textarea', title: 'Prompt' },
      { key: 'mirrorUrl', type: 'text', title: 'Mirror address' },
      { key: 'callback', type: 'text', title: 'Callback', format: 'url' },
      { key: 'proxyPassword', type: 'password', title: 'Proxy password' },
      { key: 'wordList', type: 'file', title: 'Word list file' },
    ],
    capabilities: [{ id: 'translate', kind: 'translation', title: 'Translate', input: 'text', output: 'text' }],
  },
  code: `velnor.on('capability.run', (p) => p.input)`,
  defaultInstances: [{ suffix: 'main', capabilities: [{ capabilityId: 'translate' }] }],
});

let host: ShellHost;
let layer: MemoryLayer;
let vault: Map<string, string>;

beforeAll(() => initI18n('en'));
beforeEach(async () => {
  host = await startShellHost();
  vault = new Map();
  host.handle('plugin:credentials|list', () => [...vault.keys()]);
  host.handle('plugin:credentials|get_many', ({ accounts }) => Object.fromEntries((accounts as string[]).map((a) => [a, vault.get(a) ?? null])));
  host.handle('plugin:credentials|set', ({ account, value }) => void vault.set(account as string, value as string));
  host.handle('plugin:credentials|delete', ({ account }) => void vault.delete(account as string));
  host.handle('extension_stat_data_path', () => ({ exists: false }));
  layer = new MemoryLayer();
  setKvLayer(layer);
  await initInstanceStore();
  await initCapabilityInstanceStore();
  await initCredentialStore();
  await loadBundledExtensions();
  await waitFor(() => expect(capabilityInstanceIndex.all.some((e) => e.instanceId === INSTANCE)).toBe(true));
});
afterEach(async () => {
  cleanup();
  await act(() => changeAppUiLanguage('en'));
  dataFiles.stopListening();
  setTransport(null);
  vi.restoreAllMocks();
});

const page = (meta: Record<string, unknown> | null = null, requestSerial = 0) =>
  render(<ServicesPage tab={null} onTabChange={() => {}} meta={meta} requestSerial={requestSerial} />);
const card = (instanceId: string) =>
  within([...document.querySelectorAll<HTMLElement>('[data-instance-id]')].find((node) => node.dataset.instanceId === instanceId)!);
const form = () => within(screen.getByTestId(`config-form-${INSTANCE}`));
const instance = (id = INSTANCE) => instanceGetAll().find((i) => i.instanceId === id)!;
const fieldOf = (key: string) => within(screen.getByTestId(`config-field-${key}`));
const type = (label: string, value: string) => fireEvent.change(form().getByLabelText(label), { target: { value } });
const save = () => fireEvent.click(form().getByRole('button', { name: 'Save' }));

/** A DeepL instance as the page adds it, once the page's index lists its capability. */
async function addDeepl() {
  const { instance: deepl } = await createInstance(DEEPL, '');
  await waitFor(() => expect(capabilityInstanceIndex.all.some((e) => e.instanceId === deepl.instanceId && !e.configReady)).toBe(true));
  return deepl;
}

function openForm(instanceId = INSTANCE): void {
  fireEvent.click(card(instanceId).getByRole('button', { name: 'Configure' }));
}

/** Everything the settings, instance and capability files hold or were sent. */
function everythingStored(): string {
  const files = [...layer.files.values()].filter((f) => f.name !== 'credentials.json').map((f) => JSON.stringify([...f.data]));
  return [...files, ...host.store.files.values(), JSON.stringify(host.store.calls)].join('\n');
}

describe('service configuration form', () => {
  it('shows one control per preference with its defaults, and saves every type and the name', async () => {
    page();
    expect(card(INSTANCE).getByText('Needs setup')).toBeTruthy();
    openForm();
    expect(fieldOf('endpoint').getByText('Where the server answers')).toBeTruthy();
    expect(fieldOf('endpoint').getByText('Required')).toBeTruthy();
    expect(fieldOf('retries').queryByText('Required')).toBeNull();
    expect(form().getByLabelText('Retries')).toHaveProperty('value', '3');
    expect(fieldOf('retries').getByText('Default: 3')).toBeTruthy();
    expect(fieldOf('style').getByText('Default: Formal')).toBeTruthy();
    expect(fieldOf('verbose').getByText('Default: Off')).toBeTruthy();
    expect(form().getByLabelText('Style')).toHaveProperty('value', 'formal');
    expect(form().getByLabelText('Proxy password')).toHaveProperty('type', 'password');
    expect(form().getByLabelText('Prompt').tagName).toBe('TEXTAREA');
    // The data-file field sits in the same form.
    expect(screen.getByTestId('data-file-wordList')).toBeTruthy();

    type('Name', 'Office server');
    type('Server address', 'http://127.0.0.1:5000');
    type('Access token', TOKEN);
    type('Retries', '5');
    fireEvent.click(form().getByRole('switch', { name: 'Verbose answers' }));
    type('Style', 'casual');
    type('Prompt', 'Translate plainly.\nKeep names.');
    type('Proxy password', 'proxy-pw');
    save();

    expect(await form().findByText('Settings saved')).toBeTruthy();
    expect(instance().name).toBe('Office server');
    expect(instance().values).toEqual({
      endpoint: 'http://127.0.0.1:5000',
      retries: 5,
      verbose: true,
      style: 'casual',
      prompt: 'Translate plainly.\nKeep names.',
      proxyPassword: 'proxy-pw',
    });
    expect(credentialGet(INSTANCE, 'token')).toBe(TOKEN);
    await waitFor(() => expect(card(INSTANCE).queryByText('Needs setup')).toBeNull());
    expect(card(INSTANCE).getByText('Office server')).toBeTruthy();

    // Emptied fields return to their defaults; an untouched secret is not sent again.
    const sets = host.callsOf('plugin:credentials|set').length;
    type('Retries', '');
    save();
    await waitFor(() => expect(instance().values).not.toHaveProperty('retries'));
    expect(form().getByLabelText('Retries')).toHaveProperty('value', '3');
    expect(host.callsOf('plugin:credentials|set')).toHaveLength(sets);
    expect(credentialGet(INSTANCE, 'token')).toBe(TOKEN);

    // Restoring the defaults fills the form only; nothing is written before Save.
    fireEvent.click(form().getByRole('button', { name: 'Restore defaults' }));
    expect(form().getByLabelText('Style')).toHaveProperty('value', 'formal');
    expect(form().getByRole('switch', { name: 'Verbose answers' }).getAttribute('aria-checked')).toBe('false');
    expect(form().getByLabelText('Prompt')).toHaveProperty('value', '');
    expect(instance().values).toMatchObject({ style: 'casual', verbose: true });
  });

  it('refuses an empty required field and a bad number, keeping what was typed and saving nothing, and saves the other fields when the secret is refused', async () => {
    page();
    openForm();
    const before = structuredClone(instance());
    type('Retries', 'three');
    save();
    expect(await fieldOf('endpoint').findByRole('alert')).toHaveProperty('textContent', 'This field is required');
    expect(fieldOf('token').getByRole('alert').textContent).toBe('This field is required');
    expect(fieldOf('retries').getByRole('alert').textContent).toBe('Enter a number');
    expect(form().getByText('Some fields need your attention')).toBeTruthy();
    expect(form().getByLabelText('Retries')).toHaveProperty('value', 'three');
    expect(form().getByLabelText('Retries').getAttribute('aria-invalid')).toBe('true');
    type('Retries', '99999999999999999999');
    save();
    expect(await fieldOf('retries').findByRole('alert')).toHaveProperty('textContent', 'Enter a value between -9007199254740991 and 9007199254740991');
    expect(instance()).toEqual(before);
    expect(host.callsOf('plugin:credentials|set')).toEqual([]);

    // Correcting a field clears its error only.
    type('Retries', '4');
    expect(fieldOf('retries').queryByRole('alert')).toBeNull();
    expect(fieldOf('endpoint').getByRole('alert')).toBeTruthy();

    // A store that refuses the secret: the other fields are saved, the failure says so and the entries stay for another try.
    host.handle('plugin:credentials|set', () => {
      throw 'The keyring is locked';
    });
    type('Server address', 'http://127.0.0.1:5000');
    type('Access token', TOKEN);
    save();
    expect(await form().findByText('The other settings were saved, but the secret fields were not: The keyring is locked')).toBeTruthy();
    expect(form().getByLabelText('Server address')).toHaveProperty('value', 'http://127.0.0.1:5000');
    expect(form().getByLabelText('Access token')).toHaveProperty('value', TOKEN);
    expect(instance().values).toMatchObject({ endpoint: 'http://127.0.0.1:5000' });
  });

  it('refuses a server address that is no http or https address, with the field\'s message', async () => {
    page();
    openForm();
    type('Server address', 'http://127.0.0.1:5000');
    type('Access token', TOKEN);
    const before = structuredClone(instance());
    for (const [label, bad] of [
      ['Mirror address', 'not a url ü'],
      ['Mirror address', 'ftp://mirror.test/'],
      ['Mirror address', 'mirror.test'],
      ['Callback', 'http://'],
      ['Callback', 'https://exa mple.test'],
    ]) {
      type(label, bad);
      save();
      const key = label === 'Callback' ? 'callback' : 'mirrorUrl';
      expect(await fieldOf(key).findByRole('alert')).toHaveProperty('textContent', 'Enter a web address starting with http:// or https://');
      expect(form().queryByText('Settings saved')).toBeNull();
      expect(instance()).toEqual(before);
      type(label, '');
    }
    type('Mirror address', 'HTTPS://mirror.test:8443/api');
    type('Callback', 'http://127.0.0.1:2737');
    save();
    expect(await form().findByText('Settings saved')).toBeTruthy();
    expect(instance().values).toMatchObject({ mirrorUrl: 'HTTPS://mirror.test:8443/api', callback: 'http://127.0.0.1:2737' });
  });

  it('draws each service\'s icon as a picture, never its source text', async () => {
    const deepl = await addDeepl();
    page();
    expect(document.body.textContent).not.toMatch(/data:|base64|icon\.svg/);
    const deeplCard = [...document.querySelectorAll<HTMLElement>('[data-instance-id]')].find((node) => node.dataset.instanceId === deepl.instanceId)!;
    expect(deeplCard.querySelector('img')?.getAttribute('src')).toMatch(/^data:image\/svg\+xml;base64,/);
    // A service without an icon shows the first letter of its name.
    expect(card(INSTANCE).getByText('F')).toBeTruthy();
  });

  it('keeps a secret in the credential store only, masked until the user reveals it', async () => {
    const logs = ['log', 'info', 'warn', 'error', 'debug'].map((level) => vi.spyOn(console, level as 'log'));
    page();
    openForm();
    type('Server address', 'http://127.0.0.1:5000');
    type('Access token', TOKEN);
    save();
    await form().findByText('Settings saved');

    expect(vault.get([...vault.keys()].find((k) => k.includes('token'))!)).toBe(TOKEN);
    expect(instance().values).not.toHaveProperty('token');
    expect(everythingStored()).not.toContain(TOKEN);
    for (const log of logs) expect(JSON.stringify(log.mock.calls)).not.toContain(TOKEN);

    // Stored: the field is empty with a mask and a note; the value shows only on request.
    const input = form().getByLabelText('Access token') as HTMLInputElement;
    expect(input.value).toBe('');
    expect(input.type).toBe('password');
    expect(input.placeholder).toBe('••••••••');
    expect(fieldOf('token').getByText('A value is saved. Type a new one to replace it.')).toBeTruthy();
    expect(document.body.textContent).not.toContain(TOKEN);
    fireEvent.click(form().getByRole('button', { name: 'Show Access token' }));
    expect(input.type).toBe('text');
    expect(input.value).toBe(TOKEN);
    fireEvent.click(form().getByRole('button', { name: 'Hide Access token' }));
    expect(input.type).toBe('password');
    expect(input.value).toBe('');

    // Emptying a required secret is refused.
    type('Access token', 'x');
    type('Access token', '');
    save();
    expect(await fieldOf('token').findByRole('alert')).toHaveProperty('textContent', 'This field is required');
    expect(credentialGet(INSTANCE, 'token')).toBe(TOKEN);
  });

  it('opens the form of the instance a navigation request names, in view, with the capability highlighted', async () => {
    const scrolled: Element[] = [];
    // jsdom lays nothing out and has no scrolling of its own.
    Element.prototype.scrollIntoView ??= () => {};
    vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(function (this: Element) {
      scrolled.push(this);
    });
    const ref = capabilityInstanceGetAll().find((r) => r.instanceId === INSTANCE)!.capabilityInstanceRefKey;
    const withOverlay = (meta: Record<string, unknown> | null, serial: number) => (
      <>
        <ServicesPage tab={null} onTabChange={() => {}} meta={meta} requestSerial={serial} />
        <HighlightFlashOverlay />
      </>
    );
    const view = render(withOverlay(null, 0));
    expect(screen.queryByTestId(`config-form-${INSTANCE}`)).toBeNull();
    view.rerender(withOverlay({ configInstanceId: INSTANCE, highlightCapabilityRef: ref }, 1));
    await waitFor(() => expect(screen.getByTestId(`config-form-${INSTANCE}`)).toBeTruthy());
    expect(document.querySelectorAll('form')).toHaveLength(1);
    await waitFor(() => expect(scrolled.map((node) => node.getAttribute('data-instance-id'))).toEqual([INSTANCE]));
    await waitFor(() => expect(screen.getByTestId('highlight-flash-layer').children).toHaveLength(1));
    expect(card(INSTANCE).getByRole('button', { name: 'Configure' }).getAttribute('aria-expanded')).toBe('true');

    // Cancel closes it and drops the edits.
    type('Server address', 'http://unsaved.test');
    fireEvent.click(form().getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByTestId(`config-form-${INSTANCE}`)).toBeNull();
    openForm();
    expect(form().getByLabelText('Server address')).toHaveProperty('value', '');
  });

  it('takes a built-in translator from "needs setup" to ready once its key is saved, in the interface language', async () => {
    // Adding the service writes its capability instance: it shows as needing its key.
    const deepl = await addDeepl();
    page();
    expect(card(deepl.instanceId).getByText('Needs setup')).toBeTruthy();
    openForm(deepl.instanceId);
    const deeplForm = within(screen.getByTestId(`config-form-${deepl.instanceId}`));
    fireEvent.change(deeplForm.getByLabelText('API key'), { target: { value: 'deepl-key:fx' } });
    fireEvent.click(deeplForm.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(card(deepl.instanceId).queryByText('Needs setup')).toBeNull());
    expect(capabilityInstanceIndex.all.find((e) => e.instanceId === deepl.instanceId)?.configReady).toBe(true);
    expect(credentialGet(deepl.instanceId, 'apiKey')).toBe('deepl-key:fx');
    expect(instance(deepl.instanceId).values).toEqual({});

    // A key emptied elsewhere (a command, another window) reads as missing again.
    await act(() => setInstanceConfig(deepl.instanceId, { apiKey: '' }));
    await waitFor(() => expect(card(deepl.instanceId).getByText('Needs setup')).toBeTruthy());

    await act(() => changeAppUiLanguage('ja'));
    expect(deeplForm.getByLabelText('API キー')).toBeTruthy();
    expect(deeplForm.getByText('空欄ならキーに合わせて選びます')).toBeTruthy();
    expect(deeplForm.getByRole('button', { name: '保存' })).toBeTruthy();
  });
});
