// RGBA images held by the host (`plugin:image|…`), for menu and tray icons.
// Bytes travel as arrays of numbers, the way the IPC carries them.
import { Resource } from './resources';
import { transport } from './transport';

export type Bytes = Uint8Array | ArrayBuffer | number[];

export function toByteArray(bytes: Bytes): number[] {
  if (Array.isArray(bytes)) return bytes;
  return Array.from(bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes);
}

export class Image extends Resource {
  /** An image from straight RGBA pixels (width * height * 4 bytes). */
  static async new(rgba: Bytes, width: number, height: number): Promise<Image> {
    const rid = await transport().invoke<number>('plugin:image|new', { rgba: toByteArray(rgba), width, height });
    return new Image(rid);
  }

  /** An image from the bytes of a PNG, ICO, JPEG or SVG file. */
  static async fromBytes(bytes: Bytes): Promise<Image> {
    const rid = await transport().invoke<number>('plugin:image|from_bytes', { bytes: toByteArray(bytes) });
    return new Image(rid);
  }

  /** An image from a file; the path must be absolute. */
  static async fromPath(path: string): Promise<Image> {
    const rid = await transport().invoke<number>('plugin:image|from_path', { path });
    return new Image(rid);
  }

  async rgba(): Promise<Uint8Array> {
    return new Uint8Array(await transport().invoke<number[]>('plugin:image|rgba', { rid: this.rid }));
  }

  size(): Promise<{ width: number; height: number }> {
    return transport().invoke('plugin:image|size', { rid: this.rid });
  }
}

/** What menus and tray icons take as an icon: a host image or image file bytes. */
export type ImageInput = Image | Bytes;

export function imageArgument(image: ImageInput | null | undefined): number | number[] | null | undefined {
  if (image === null || image === undefined) return image;
  return image instanceof Image ? image.rid : toByteArray(image);
}
