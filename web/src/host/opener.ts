// The host's opener service (`plugin:opener|…`): URLs and files go to the
// desktop's default handlers, never into a page.
import { transport } from './transport';

/** Opens a mailto, tel, http or https URL (and "ms-settings:privacy") with the default handler. */
export function openUrl(url: string): Promise<void> {
  return transport().invoke<void>('plugin:opener|open_url', { url });
}

/** Shows one or more existing files or folders (absolute paths) selected in the file manager. */
export function revealItemInDir(path: string | readonly string[]): Promise<void> {
  const paths = typeof path === 'string' ? [path] : [...path];
  return transport().invoke<void>('plugin:opener|reveal_item_in_dir', { paths });
}
