// What the service and language menus of the OCR window offer.
import { rememberDefaultMember, validateDefaultSet } from '../../extension-host/defaultSets';
import { getLanguageLabel } from '../../shell/settings/languages';
import { storeGet, storeSet } from '../../shell/store/settings-store';
import { buildHostProviderRefKey } from '../../shell/instances/refs';
import { ocrConstants, OCR_SETTINGS } from '../constants';
import type { OcrService } from '../registry/registry';

export const NO_OCR_SERVICE = '__no_ocr_service__';

export interface MenuOption {
  value: string;
  label: string;
  isDefault?: boolean;
}

export function serviceOptions(services: OcrService[], defaultId: string | null, noServiceLabel: string): MenuOption[] {
  if (services.length === 0) return [{ value: NO_OCR_SERVICE, label: noServiceLabel }];
  return services.map((s) => ({ value: s.id, label: s.name, isDefault: s.id === defaultId }));
}

/** The service shown: the store's when known, else the default one. */
export function shownServiceId(services: OcrService[], storeServiceId: string | null, defaultId: string | null): string {
  if (services.length === 0) return NO_OCR_SERVICE;
  if (storeServiceId && services.some((s) => s.id === storeServiceId)) return storeServiceId;
  return defaultId ?? services[0].id;
}

export function languageOptions(service: OcrService | undefined, autoLabel: string): MenuOption[] {
  if (!service) return [];
  const options: MenuOption[] = [];
  if (service.supportedLanguages.some((l) => l.code === 'auto')) options.push({ value: 'auto', label: autoLabel });
  for (const l of service.supportedLanguages) {
    if (l.code === 'auto') continue;
    const named = getLanguageLabel(l.code);
    options.push({ value: l.code, label: named !== l.code ? named : l.label });
  }
  return options;
}

/** Makes the service the first member of the OCR default set (strategy "primary"). */
export async function rememberDefaultService(serviceId: string): Promise<void> {
  const key = serviceId === ocrConstants.NATIVE_WINDOWS_OCR_ID ? buildHostProviderRefKey(ocrConstants.NATIVE_HOST_PROVIDER_ID) : serviceId;
  const stored = validateDefaultSet(storeGet(OCR_SETTINGS.defaultSet), 'ocr') ?? { capability: 'ocr', strategy: 'primary', members: [] };
  await storeSet(OCR_SETTINGS.defaultSet, rememberDefaultMember(stored, key));
}
