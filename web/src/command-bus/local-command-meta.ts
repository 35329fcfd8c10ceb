// The `localCommand` entry of a registration: it offers the command to the
// local command server's catalogue.
import type { LocalCommandMeta } from './types';

export function localCommandMeta(
  domain: string,
  kind: LocalCommandMeta['kind'],
  labels?: string[],
  options: Partial<LocalCommandMeta> = {},
): LocalCommandMeta {
  return { domain, kind, labels, ...options };
}
