// QR codes of an image, through the host; an empty list when detection fails.
import { invoke } from '../../host';
import type { QrCodeResult } from '../types';

export async function detectQrCodes(imagePath: string): Promise<QrCodeResult[]> {
  try {
    const codes = await invoke<QrCodeResult[]>('qr_detect', { imagePath });
    return Array.isArray(codes) ? codes : [];
  } catch (error) {
    console.warn('[ocr] qr_detect failed (non-fatal):', error);
    return [];
  }
}
