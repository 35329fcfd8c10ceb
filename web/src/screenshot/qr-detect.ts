// QR codes of an image through the host; a failure is never fatal.
import { invoke } from '../host';

export interface QrCodeResult {
  content: string;
  bbox: { x: number; y: number; width: number; height: number };
}

export async function detectQrCodes(imagePath: string): Promise<QrCodeResult[]> {
  try {
    return await invoke<QrCodeResult[]>('qr_detect', { imagePath });
  } catch (error) {
    console.warn('[ocr] qr_detect failed (non-fatal):', error);
    return [];
  }
}

export function isHttpUrl(content: string | null | undefined): boolean {
  if (!content) return false;
  return /^https?:\/\//i.test(content.trim());
}
