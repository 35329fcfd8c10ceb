// Local images as the page sees them: their natural size, read through the
// host's asset scheme (`convertFileSrc`).
import { convertFileSrc } from '../host/path';

/** The natural size of a local image, or 0 × 0 when it cannot be read. */
export function readImageSize(path: string): Promise<{ width: number; height: number }> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => {
      console.warn('[ocr-import] read image size failed:', new Error(`Failed to load image metadata: ${path}`));
      resolve({ width: 0, height: 0 });
    };
    image.src = convertFileSrc(path);
  });
}
