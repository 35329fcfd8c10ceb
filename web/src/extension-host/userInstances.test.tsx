// Service instances a user adds, created and run through the real command
// bus, instance stores, extension runtime and sandbox, with the built-ins'
// requests served by loopback stubs.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { CommandBus, initCrossWindow, setBridgeLoaderForTests } from '../command-bus/command-bus';
import { registerAllCommandHandlers } from '../command-bus/registrations';
import { provideCommandServices, resetCommandServicesForTests } from '../command-bus/registrations/services';
import { createMultiWindowHost } from '../host/multiWindowHost';
import { initI18n } from '../shell/i18n';
import { capabilityInstanceGetAll, credentialGetAll, initCapabilityInstanceStore, initCredentialStore, initInstanceStore, instanceGetAll } from '../shell/instances';
import { MemoryLayer } from '../shell/instances/__fixtures__/memoryKv';
import { setKvLayer } from '../shell/instances/kvLayer';
import { storeGet } from '../shell/store';
import { startShellHost, type ShellHost } from '../shell/testing/shell-host';
import './builtins';
import { startStub, type StubServer } from './builtins/testing/stubServer';
import { ServicesPage } from './pages/ServicesPage';
import { capabilityInstanceIndex, catalog, extensionBusServices, getExtensionRuntime, listenForMetadataUpdates } from './service';

// The program's sandboxes run in workers and fetch through the host; here they
// run in this thread and fetch loopback addresses only.
vi.mock('./sandbox/endpoints', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./sandbox/endpoints')>();
  return { ...actual, workerEndpoint: actual.channelEndpoint };
});
vi.mock('./network/httpBridge', async () => {
  const { loopbackHttpHandlers } = await import('./builtins/testing/loopbackHttp');
  return { createHttpHandlers: () => loopbackHttpHandlers() };
});

const DEEPL = 'extension:official/velnor.deepl';
const AI = 'extension:official/velnor.ai';
const WEB_SEARCH = 'extension:official/velnor.web-search';
const RUN_TIMEOUT_MS = 60_000;
const UI_TIMEOUT_MS = 15_000;

let host: ShellHost;
let bus: CommandBus;
let stub: StubServer;

beforeAll(async () => {
  await initI18n('en');
  stub = await startStub((request) => {
    if (request.url === '/v2/translate') return { status: 200, body: JSON.stringify({ translations: [{ text: 'Hallo Welt', detected_source_language: 'EN' }] }) };
    if (request.url === '/v1/chat/completions') {
      return { headers: { 'content-type': 'text/event-stream' }, chunks: [`data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: 'Done.' } }] })}\n\n`, 'data: [DONE]\n\n'] };
    }
    return { status: 404, body: '{}' };
  });
});
afterAll(() => stub.close());

beforeEach(async () => {
  host = await startShellHost();
  const vault = new Map<string, string>();
  host.handle('plugin:credentials|list', () => [...vault.keys()]);
  host.handle('plugin:credentials|get_many', ({ accounts }) => Object.fromEntries((accounts as string[]).map((a) => [a, vault.get(a) ?? null])));
  host.handle('plugin:credentials|set', ({ account, value }) => void vault.set(account as string, value as string));
  host.handle('plugin:credentials|delete', ({ account }) => void vault.delete(account as string));
  host.handle('open_external_url', () => null);
  setKvLayer(new MemoryLayer());
  await initInstanceStore();
  await initCapabilityInstanceStore();
  await initCredentialStore();
  catalog.loadBundled();
  await listenForMetadataUpdates();
  stub.requests.length = 0;

  resetCommandServicesForTests();
  setBridgeLoaderForTests(async () => async () => {});
  bus = new CommandBus(createMultiWindowHost(['main']).transport('main'));
  registerAllCommandHandlers(bus);
  await initCrossWindow(bus);
  provideCommandServices(extensionBusServices());
});
afterEach(async () => {
  cleanup();
  await getExtensionRuntime().dispose();
  vi.restoreAllMocks();
});

interface Created {
  instance: { instanceId: string };
  capabilityInstanceRefKeys: string[];
}

describe('service instances a user adds', () => {
  it('writes one capability instance per capability, each with its default template', async () => {
    const ai = (await bus.execute('extension.createInstance', { extensionId: 'extension:official/velnor.ai', name: 'Work AI' })) as Created;
    const records = capabilityInstanceGetAll().filter((r) => r.instanceId === ai.instance.instanceId);
    const manifest = catalog.manifestOf('extension:official/velnor.ai')!;
    expect(records.map((r) => r.capabilityId).sort()).toEqual(manifest.capabilities.map((c) => c.id).sort());
    expect(records.map((r) => r.capabilityInstanceRefKey).sort()).toEqual([...ai.capabilityInstanceRefKeys].sort());
    // A capability with templates starts from its first; one without has none.
    expect(records.find((r) => r.capabilityId === 'process')?.templateId).toBe('polish');
    expect(records.find((r) => r.capabilityId === 'translate')?.templateId).toBe('default');
    expect(instanceGetAll().find((i) => i.instanceId === ai.instance.instanceId)).toMatchObject({ name: 'Work AI', enabled: true });

    await expect(bus.execute('extension.createInstance', { extensionId: 'extension:official/velnor.nothing', name: 'x' })).rejects.toThrow(
      'Extension not found: extension:official/velnor.nothing',
    );
    await expect(
      bus.execute('extension.createInstance', { extensionId: DEEPL, name: 'x', opts: { values: { colour: 'red' } } }),
    ).rejects.toThrow(`${DEEPL} has no preference "colour"`);
    expect(instanceGetAll().filter((i) => i.extensionId === DEEPL)).toEqual([]);
  });

  it('runs a DeepL instance added with a key against its server, the key kept out of the instance record', async () => {
    const created = (await bus.execute('extension.createInstance', {
      extensionId: DEEPL,
      name: 'My DeepL',
      opts: { values: { serverUrl: stub.url, apiKey: 'user-key:fx' } },
    })) as Created;
    const { instanceId } = created.instance;
    expect(JSON.stringify(instanceGetAll().find((i) => i.instanceId === instanceId))).not.toContain('user-key');
    expect(credentialGetAll(instanceId)).toEqual({ apiKey: 'user-key:fx' });

    const [refKey] = created.capabilityInstanceRefKeys;
    const result = await bus.execute('extensionRuntime.runCapabilityInstance', {
      refKey,
      context: { text: 'Hello world', params: { sourceLanguage: 'auto', targetLanguage: 'de' } },
    });
    expect(result).toMatchObject({ type: 'text', value: 'Hallo Welt' });
    expect(stub.requests).toHaveLength(1);
    expect(stub.requests[0].headers.authorization).toBe('DeepL-Auth-Key user-key:fx');
    expect(JSON.parse(stub.requests[0].body)).toEqual({ text: ['Hello world'], target_lang: 'DE' });
  }, RUN_TIMEOUT_MS);

  it('runs a web search on the text it is given, at its template address', async () => {
    const created = (await bus.execute('extension.createInstance', { extensionId: WEB_SEARCH, name: 'Search' })) as Created;
    const [refKey] = created.capabilityInstanceRefKeys;
    const template = catalog.manifestOf(WEB_SEARCH)!.capabilities[0].templates[0];
    await bus.execute('extensionRuntime.runCapabilityInstance', { refKey, context: { text: 'red house' } });
    const [opened] = host.callsOf('open_external_url');
    expect(opened.url).toBe(String(template.values.url).replace('{{query}}', 'red%20house'));
  }, RUN_TIMEOUT_MS);
});

const cardOf = (instanceId: string) =>
  within([...document.querySelectorAll<HTMLElement>('[data-instance-id]')].find((node) => node.dataset.instanceId === instanceId)!);

describe('"Add service" on the services page', () => {
  it('adds a DeepL instance, opens its form, and once its key is saved it translates', async () => {
    render(<ServicesPage tab={null} onTabChange={() => {}} meta={null} requestSerial={0} />);
    const choice = screen.getByLabelText('Service to add') as HTMLSelectElement;
    // Every installed extension can be added.
    expect([...choice.options].map((o) => o.value).sort()).toEqual(catalog.all().map((e) => e.extensionId).sort());
    fireEvent.change(choice, { target: { value: DEEPL } });
    fireEvent.click(screen.getByRole('button', { name: 'Add service' }));

    await waitFor(() => expect(instanceGetAll().filter((i) => i.extensionId === DEEPL)).toHaveLength(1));
    const { instanceId } = instanceGetAll().find((i) => i.extensionId === DEEPL)!;
    const form = within(await screen.findByTestId(`config-form-${instanceId}`));
    expect(cardOf(instanceId).getByText('Needs setup')).toBeTruthy();
    fireEvent.change(form.getByLabelText('API key'), { target: { value: 'page-key:fx' } });
    fireEvent.change(form.getByLabelText('Server address'), { target: { value: stub.url } });
    fireEvent.click(form.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(cardOf(instanceId).queryByText('Needs setup')).toBeNull());

    const [entry] = capabilityInstanceIndex.all.filter((e) => e.instanceId === instanceId);
    // It runs by default in the panel from now on.
    expect((storeGet('translation.defaultSet') as { members: unknown[] }).members).toContainEqual({ capabilityInstanceRefKey: entry.capabilityInstanceRefKey, enabled: true });
    const result = await bus.execute('extensionRuntime.runCapabilityInstance', {
      refKey: entry.capabilityInstanceRefKey,
      context: { text: 'Hello world', params: { targetLanguage: 'de' } },
    });
    expect(result).toMatchObject({ type: 'text', value: 'Hallo Welt' });
    expect(stub.requests.map((r) => r.headers.authorization)).toEqual(['DeepL-Auth-Key page-key:fx']);
  }, RUN_TIMEOUT_MS);
});

describe('capability preferences in the configure form', () => {
  /** The prompt the AI server was last sent. */
  const lastPrompt = () => JSON.parse(stub.requests.at(-1)!.body).messages.at(-1).content as string;

  it('saves the AI text tool prompt at capability level, runs with it, and "Restore defaults" brings the template prompt back', async () => {
    const created = (await bus.execute('extension.createInstance', {
      extensionId: AI,
      name: 'Work AI',
      opts: { values: { preset: 'custom', baseUrl: `${stub.url}/v1`, model: 'tiny' } },
    })) as Created;
    const { instanceId } = created.instance;
    const processRef = capabilityInstanceGetAll().find((r) => r.instanceId === instanceId && r.capabilityId === 'process')!.capabilityInstanceRefKey;
    const template = catalog.manifestOf(AI)!.capabilities.find((c) => c.id === 'process')!.templates[0];
    const run = () => bus.execute('extensionRuntime.runCapabilityInstance', { refKey: processRef, context: { text: 'quiet words' } });

    render(<ServicesPage tab={null} onTabChange={() => {}} meta={null} requestSerial={0} />);
    fireEvent.click(cardOf(instanceId).getByRole('button', { name: 'Configure' }));
    const form = within(screen.getByTestId(`config-form-${instanceId}`));
    const section = within(form.getByTestId(`config-capability-${processRef}`));
    // Its own control and default, under the capability's name; capabilities without preferences show none.
    expect(section.getByText('Polish')).toBeTruthy();
    const prompt = section.getByLabelText('Prompt') as HTMLTextAreaElement;
    expect(prompt.tagName).toBe('TEXTAREA');
    expect(prompt.value).toBe(template.values.prompt);
    const translateRef = capabilityInstanceGetAll().find((r) => r.instanceId === instanceId && r.capabilityId === 'translate')!.capabilityInstanceRefKey;
    expect(form.queryByTestId(`config-capability-${translateRef}`)).toBeNull();

    // An emptied required prompt is refused, and nothing is written.
    fireEvent.change(prompt, { target: { value: ' ' } });
    fireEvent.click(form.getByRole('button', { name: 'Save' }));
    expect(await form.findByText('Some fields need your attention')).toBeTruthy();
    expect(section.getByText('This field is required')).toBeTruthy();

    fireEvent.change(prompt, { target: { value: 'Shout this: {{text}}' } });
    fireEvent.click(form.getByRole('button', { name: 'Save' }));
    expect(await form.findByText('Settings saved', undefined, { timeout: UI_TIMEOUT_MS })).toBeTruthy();
    expect(capabilityInstanceGetAll().find((r) => r.capabilityInstanceRefKey === processRef)?.values).toEqual({ prompt: 'Shout this: {{text}}' });
    // The instance's own values are untouched by it.
    expect(instanceGetAll().find((i) => i.instanceId === instanceId)?.values).toEqual({ preset: 'custom', baseUrl: `${stub.url}/v1`, model: 'tiny' });
    await run();
    expect(lastPrompt()).toBe('Shout this: quiet words');

    fireEvent.click(section.getByRole('button', { name: 'Restore the defaults of Polish' }));
    expect((section.getByLabelText('Prompt') as HTMLTextAreaElement).value).toBe(template.values.prompt);
    expect(form.queryByText('Settings saved')).toBeNull();
    fireEvent.click(form.getByRole('button', { name: 'Save' }));
    expect(await form.findByText('Settings saved', undefined, { timeout: UI_TIMEOUT_MS })).toBeTruthy();
    expect(capabilityInstanceGetAll().find((r) => r.capabilityInstanceRefKey === processRef)?.values).toEqual({});
    await run();
    expect(lastPrompt()).toBe(String(template.values.prompt).replace('{{text}}', 'quiet words'));
  }, RUN_TIMEOUT_MS);
});
