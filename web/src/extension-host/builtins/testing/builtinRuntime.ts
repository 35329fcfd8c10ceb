// Test harness: a built-in extension run by the real extension runtime and
// sandbox (QuickJS), registered through the catalogue like at start-up.
import { buildCapabilityRefKey } from '../../../shell/instances/refs';
import { ExtensionCatalog } from '../../catalog';
import { ExtensionRuntime } from '../../runtime';
import { channelEndpoint } from '../../sandbox/endpoints';
import { RpcDispatcher, registerHttpHandlers, type RpcMethod } from '../../sandbox/rpc';
import { BUILTIN_EXTENSIONS } from '..';
import { loopbackHttpHandlers } from './loopbackHttp';

const CAPABILITY_INSTANCE_ID = 'cap-01jfb00000000000000000test';

export interface BuiltinUnderTest {
  runtime: ExtensionRuntime;
  instanceId: string;
  /** The reference of the instance's one capability instance. */
  refKey: string;
  /** Every line the runtime logged for the instance. */
  logLines: string[];
  configure(values: Record<string, unknown>, secrets?: string[]): Promise<void>;
}

/** `methods` stands in for host methods the test watches (openURL, audio.play…). */
export function startBuiltin(name: string, methods: Record<string, RpcMethod> = {}): BuiltinUnderTest {
  const catalog = new ExtensionCatalog();
  catalog.loadBundled(BUILTIN_EXTENSIONS.filter((e) => e.name === name));
  const entry = catalog.all()[0];
  if (!entry) throw new Error(`No built-in extension ${name}`);
  const dispatcher = new RpcDispatcher();
  registerHttpHandlers(dispatcher, loopbackHttpHandlers());
  dispatcher.registerMethods(methods);
  const logLines: string[] = [];
  let secrets: string[] = [];
  const runtime = new ExtensionRuntime({
    dispatcher,
    createEndpoint: () => channelEndpoint(),
    loadInstance: async () => ({ extensionId: entry.extensionId, manifest: entry.manifest, code: await catalog.codeOf(entry.extensionId) }),
    secretValuesOf: () => secrets,
    emit: (event, payload) => logLines.push(`${event} ${JSON.stringify(payload)}`),
  });
  const instanceId = `${entry.extensionId}#test`;
  return {
    runtime,
    instanceId,
    logLines,
    refKey: buildCapabilityRefKey('service', instanceId, CAPABILITY_INSTANCE_ID),
    async configure(values, secretValues = []) {
      secrets = secretValues;
      (await runtime.hostFor(instanceId)).updateConfig(values);
    },
  };
}
