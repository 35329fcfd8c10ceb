// The services that command handlers reach in other areas. An area plugs
// its service in with provideCommandServices (as the start steps do in
// shell/bootstrap/start-services.ts); until it does, its commands reject
// with "{id}: {area} is not available yet".

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type ServiceFunction = (...args: any[]) => unknown;
export type AreaService = Record<string, ServiceFunction>;

export type ServiceArea =
  | 'translationPanel'
  | 'translationEngine'
  | 'history'
  | 'library'
  | 'extensionStore'
  | 'extensionInstall'
  | 'extensionUpdates'
  | 'extensionRuntime'
  | 'executableCatalog'
  | 'gestureRegistry'
  | 'credentialStore'
  | 'capabilityRouting'
  | 'refIntegrity'
  | 'capsule'
  | 'surface'
  | 'workflow'
  | 'ocr'
  | 'screenshot'
  | 'audio'
  | 'account'
  | 'accountScenarios'
  | 'panelSession'
  | 'analytics'
  | 'navigation'
  | 'toast'
  | 'deepLinks'
  | 'updater';

let provided: Partial<Record<ServiceArea, AreaService>> = {};

/** Makes areas' services available; later calls add to or replace earlier ones. */
export function provideCommandServices(services: Partial<Record<ServiceArea, AreaService>>): void {
  const next = { ...provided };
  for (const [area, service] of Object.entries(services) as Array<[ServiceArea, AreaService]>) next[area] = { ...next[area], ...service };
  provided = next;
}

export function resetCommandServicesForTests(): void {
  provided = {};
}

/** The area's function `name`, or the not-available error for command `id`. */
export function serviceFunction(id: string, area: ServiceArea, name: string): ServiceFunction {
  const fn = provided[area]?.[name];
  if (typeof fn !== 'function') throw new Error(`${id}: ${area} is not available yet`);
  return fn;
}

/** Calls an area's function on behalf of command `id`. */
export async function callService(id: string, area: ServiceArea, name: string, ...args: unknown[]): Promise<unknown> {
  return serviceFunction(id, area, name)(...args);
}
