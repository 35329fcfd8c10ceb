// What a slot button says about an entry that cannot run.
import { i18n } from '../../shell/i18n';
import type { CatalogEntry } from '../types';

export const slotText = (key: string) => (i18n?.isInitialized ? String(i18n.t(key, { defaultValue: key })) : key);

/** The entry's status text; empty for a ready one. */
export const slotStatusText = (entry: CatalogEntry): string => (entry.status === 'ready' ? '' : slotText(`settings.shortcut.status.${entry.status}`));
