// Host-side objects a page refers to by resource id (images, menus, tray
// icons). They belong to the page's window and go away with its page.
import { transport } from './transport';

/** Closes one of this window's resources. */
export async function closeResource(rid: number): Promise<void> {
  await transport().invoke('plugin:resources|close', { rid });
}

export class Resource {
  constructor(readonly rid: number) {}

  /** Frees the host-side object; the handle is unusable afterwards. */
  close(): Promise<void> {
    return closeResource(this.rid);
  }
}
