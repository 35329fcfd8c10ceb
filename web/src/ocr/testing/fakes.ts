// Test doubles of the OCR area: a registry over services the test hands in,
// and a host transport that sends database commands to SQLite and answers
// the rest from a table.
import type { HostTransport } from '../../host';
import { pickDefaultService, RecognizeRegistry, type OcrService } from '../registry/registry';

export function fakeService(id: string, source: OcrService['source'], run: OcrService['run'], languages = ['auto']): OcrService {
  return {
    id,
    source,
    name: id,
    icon: null,
    supportedLanguages: languages.map((code) => ({ code, label: code })),
    defaultLanguage: languages[0],
    enabled: true,
    run,
  };
}

/** A registry whose services and default are the test's. */
export function registryOf(services: () => OcrService[], defaultIds: () => string[] = () => services().map((s) => s.id)): RecognizeRegistry {
  const registry = new RecognizeRegistry({
    invoke: async () => [],
    setting: () => undefined,
    defaultSetMembers: defaultIds,
    extensions: { services: () => services().filter((s) => s.source === 'extension'), subscribe: () => () => {} },
  });
  const list = () => services();
  Object.assign(registry, {
    // A registry of given services is filled from the start.
    whenInitialized: async () => {},
    list,
    getById: (id: string | null | undefined) => list().find((s) => s.id === id),
    getDefault: (preferred?: string | null) =>
      preferred ? pickDefaultService(list(), preferred) : (list().find((s) => defaultIds().includes(s.id)) ?? null),
  });
  return registry;
}

export type HostAnswer = (args: Record<string, unknown>) => unknown;

/** Commands in `answers` are recorded and answered there; the rest go to `inner` (or fail). */
export function hostWith(answers: Record<string, HostAnswer>, inner?: HostTransport, label = 'main') {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const transport: HostTransport = {
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      const answer = answers[cmd];
      if (answer) {
        calls.push({ cmd, args });
        return (await answer(args)) as T;
      }
      if (inner) return inner.invoke<T>(cmd, args);
      if (cmd.startsWith('plugin:window|')) return false as T;
      throw new Error(`unexpected host command ${cmd}`);
    },
    listen: async () => () => {},
    emit: async () => {},
    windowLabel: () => label,
  };
  return { transport, calls, commands: () => calls.map((c) => c.cmd) };
}
