// Loads fresh copies of the stores (their state is per module) bound to a
// memory KV layer and a memory host.
import { vi } from 'vitest';

import { MemoryHost, MemoryLayer } from './memoryKv';

export async function loadStores(layer = new MemoryLayer(), host = new MemoryHost()) {
  vi.resetModules();
  const hostApi = await import('../../../host');
  hostApi.setTransport(host);
  const kv = await import('../kvLayer');
  kv.setKvLayer(layer);
  const stores = await import('../index');
  return { layer, host, stores };
}
