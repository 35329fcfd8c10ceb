// The deep-link shell service (`plugin:deep-link|…`): the `velnor:` links the
// process was started with, and the links opened while it runs.
import { transport } from './transport';

export const DEEP_LINK_NEW_URL_EVENT = 'deep-link://new-url';

/** The links the program was started with (or the latest a second launch brought), or null. */
export async function getCurrent(): Promise<string[] | null> {
  const urls = await transport().invoke<unknown>('plugin:deep-link|get_current', {});
  return Array.isArray(urls) ? urls.filter((u): u is string => typeof u === 'string') : null;
}

/** Calls `handler` with the links of every later opening; resolves to the function that stops it. */
export function onOpenUrl(handler: (urls: string[]) => void): Promise<() => void> {
  return transport().listen<unknown>(DEEP_LINK_NEW_URL_EVENT, (event) => {
    const urls = Array.isArray(event.payload) ? event.payload.filter((u): u is string => typeof u === 'string') : [];
    handler(urls);
  });
}
