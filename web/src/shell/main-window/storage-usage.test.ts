import { describe, expect, it } from 'vitest';
import { formatOcrHistoryBytes } from './storage-usage';

describe('OCR history size', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2 + 1024 ** 2 / 4, '5.3 MB'],
    [3 * 1024 ** 3, '3.00 GB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatOcrHistoryBytes(bytes)).toBe(text);
  });
});
