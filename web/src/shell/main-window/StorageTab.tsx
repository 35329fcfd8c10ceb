// Settings › Storage: what the program keeps and how much room it takes.
import { Database, ExternalLink, HardDrive, ScanText, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { AppButton, IconButton, SettingRow, SettingsCard, cn } from '../components';
import { useAppTranslation } from '../i18n';
import { toast } from '../notify';
import { useHistoryVersion, requestNavigation } from './navigation-store';
import { ConfirmDialog } from './ConfirmDialog';
import { useMainWindowIntegrations, type HistoryUsageCapability, type ServiceStorageUsage } from './integrations';
import {
  barSegments,
  formatBytes,
  groupHistoryByOwner,
  formatOcrHistoryBytes,
  readOcrHistorySize,
  totalServiceBytes,
  type OcrHistorySize,
} from './storage-usage';

interface Usage {
  history: HistoryUsageCapability[];
  ocr: OcrHistorySize;
  services: ServiceStorageUsage[];
}

type PendingConfirm =
  | { kind: 'history'; item: HistoryUsageCapability }
  | { kind: 'ocr' }
  | { kind: 'service'; item: ServiceStorageUsage };

function useStorageUsage() {
  const { t } = useAppTranslation();
  const storage = useMainWindowIntegrations((state) => state.storage);
  const historyVersion = useHistoryVersion((state) => state.version);
  const [usage, setUsage] = useState<Usage | null>(null);

  // The card counts kept captures (rows), not files in the folder; when either
  // figure cannot be read the card keeps the ones it showed.
  const loadOcr = useCallback(async (): Promise<OcrHistorySize | null> => {
    try {
      const [folder, rows] = await Promise.all([readOcrHistorySize(), storage.ocrCaptureTotal?.() ?? Promise.resolve(null)]);
      return { count: rows ?? folder.count, bytes: folder.bytes };
    } catch (error) {
      console.warn('[ocr-storage] refresh failed:', error);
      return null;
    }
  }, [storage]);

  const load = useCallback(async () => {
    try {
      const [history, ocr, services] = await Promise.all([
        storage.historyUsage?.() ?? Promise.resolve([]),
        loadOcr(),
        storage.serviceStorageUsage?.() ?? Promise.resolve([]),
      ]);
      setUsage((previous) => ({ history, ocr: ocr ?? previous?.ocr ?? { count: 0, bytes: 0 }, services }));
    } catch (error) {
      console.error('[storage] failed to load usage:', error);
      toast.error(t('storage.management.loadFailed'));
      setUsage((previous) => previous ?? { history: [], ocr: { count: 0, bytes: 0 }, services: [] });
    }
  }, [storage, loadOcr, t]);

  useEffect(() => {
    void load();
  }, [load, historyVersion]);

  return { usage, reload: load, storage };
}

function SummaryCard({ usage }: { usage: Usage }) {
  const { t } = useAppTranslation();
  const historyBytes = usage.history.reduce((sum, item) => sum + item.bytes, 0);
  const historyEntries = usage.history.reduce((sum, item) => sum + item.entries, 0);
  const serviceBytes = totalServiceBytes(usage.services);
  const parts = [
    { key: 'translationHistory', bytes: historyBytes, count: t('storage.count.entries', { count: historyEntries }) },
    { key: 'ocrHistory', bytes: usage.ocr.bytes, count: t('storage.count.captures', { count: usage.ocr.count }) },
    { key: 'serviceStorage', bytes: serviceBytes, count: null },
  ];
  const segments = barSegments(parts);
  const total = historyBytes + usage.ocr.bytes + serviceBytes;

  return (
    <SettingsCard title={t('storage.summary.title')} icon={<HardDrive size={16} />} data-testid="storage-summary">
      {total === 0 ? (
        <p className="vl-muted">{t('storage.summary.noUsage')}</p>
      ) : (
        <>
          <div className="vl-usage-bar" role="img" aria-label={t('storage.summary.total', { size: formatBytes(total) })}>
            {segments.map((segment) => (
              <span key={segment.key} className="vl-usage-bar__segment" style={{ width: `${segment.percent}%`, background: segment.color }} />
            ))}
          </div>
          <ul className="vl-usage-legend">
            {parts.map((part, index) => (
              <li key={part.key}>
                <span className="vl-usage-legend__swatch" style={{ background: segments[index].color }} />
                <span>{t(`storage.summary.${part.key}`)}</span>
                <span className="vl-muted">
                  {formatBytes(part.bytes)}
                  {part.count ? ` · ${part.count}` : ''}
                </span>
              </li>
            ))}
          </ul>
          <p className="vl-usage-total">{t('storage.summary.total', { size: formatBytes(total) })}</p>
        </>
      )}
    </SettingsCard>
  );
}

function ownerLabel(t: (key: string, options?: Record<string, unknown>) => string, kind: string, name: string) {
  if (kind === 'host') return t('storage.management.ownerHost');
  if (kind === 'workflow') return t('storage.management.ownerWorkflow', { name });
  return name;
}

export function StorageTab() {
  const { t } = useAppTranslation();
  const { usage, reload, storage } = useStorageUsage();
  const [pending, setPending] = useState<PendingConfirm | null>(null);

  const runClear = async (confirm: PendingConfirm) => {
    setPending(null);
    try {
      if (confirm.kind === 'history') await storage.clearCapabilityHistory?.(confirm.item);
      if (confirm.kind === 'ocr') await storage.clearOcrHistory?.();
      if (confirm.kind === 'service') await storage.clearServiceStorage?.(confirm.item);
      toast.success(t('storage.clear.success'));
    } catch (error) {
      console.error(confirm.kind === 'ocr' ? '[ocr-storage] clearAll failed:' : '[storage] clear failed:', error);
      toast.error(t('storage.clear.failed'));
    }
    await reload();
  };

  if (!usage) return <div className="vl-muted">{t('common.status.loading')}</div>;
  const groups = groupHistoryByOwner(usage.history);

  const confirmText =
    pending?.kind === 'history'
      ? t('storage.clear.historyConfirm', { name: `${pending.item.ownerName} · ${pending.item.capabilityLabel}` })
      : pending?.kind === 'ocr'
        ? t('storage.management.ocrHistoryConfirm')
        : pending?.kind === 'service'
          ? t('storage.management.clearExtensionConfirm', { name: pending.item.ownerName })
          : '';

  return (
    <div className="vl-settings-stack">
      <SummaryCard usage={usage} />

      <SettingsCard
        title={t('storage.management.historyTitle')}
        description={t('storage.management.historyDescription')}
        icon={<Database size={16} />}
        headerRight={
          <AppButton size="xs" variant="ghost" onClick={() => requestNavigation('translation', 'settings')}>
            {t('storage.management.goToTranslationHistory')}
          </AppButton>
        }
      >
        {groups.length === 0 && <p className="vl-muted">{t('storage.management.noHistories')}</p>}
        {groups.map((group) => (
          <div key={group.key} className="vl-storage-group">
            <div className="vl-storage-group__header">
              <span>{ownerLabel(t, group.ownerKind, group.ownerName)}</span>
              <span className="vl-muted">
                {formatBytes(group.bytes)} · {t('storage.count.entries', { count: group.entries })}
              </span>
            </div>
            {group.capabilities.map((item) => (
              <SettingRow
                key={item.capability}
                label={item.capabilityLabel}
                description={`${formatBytes(item.bytes)} · ${t('storage.count.entries', { count: item.entries })}`}
                control={
                  <span className="vl-row-actions">
                    {item.configInstanceId && (
                      <IconButton
                        title={t('storage.management.openHistorySettings')}
                        onClick={() =>
                          requestNavigation('services', null, {
                            configInstanceId: item.configInstanceId,
                            openCapabilityHistorySettingsId: item.capability,
                          })
                        }
                      >
                        <ExternalLink size={14} />
                      </IconButton>
                    )}
                    <IconButton title={t('common.action.delete')} tone="danger" onClick={() => setPending({ kind: 'history', item })}>
                      <Trash2 size={14} />
                    </IconButton>
                  </span>
                }
              />
            ))}
          </div>
        ))}
      </SettingsCard>

      <div data-feature-id="ocr-history-storage">
      <SettingsCard
        title={t('storage.management.ocrTitle')}
        description={t('storage.management.ocrDescription')}
        icon={<ScanText size={16} />}
        headerRight={
          <AppButton size="xs" variant="ghost" onClick={() => requestNavigation('ocr', 'settings', { highlightFeatureId: 'ocr-history-settings' })}>
            {t('storage.management.goToOcrHistory')}
          </AppButton>
        }
      >
        {usage.ocr.count === 0 ? (
          <p className="vl-muted">{t('storage.management.noHistories')}</p>
        ) : (
          <SettingRow
            label={t('storage.count.captures', { count: usage.ocr.count })}
            description={usage.ocr.bytes > 0 ? `· ${formatOcrHistoryBytes(usage.ocr.bytes)}` : undefined}
            control={
              <AppButton variant="destructive" disabled={!storage.clearOcrHistory} onClick={() => setPending({ kind: 'ocr' })}>
                {t('storage.management.clearAll')}
              </AppButton>
            }
          />
        )}
      </SettingsCard>
      </div>

      <SettingsCard title={t('storage.management.serviceTitle')} description={t('storage.management.serviceDescription')} icon={<HardDrive size={16} />}>
        {usage.services.length === 0 && <p className="vl-muted">{t('storage.summary.noUsage')}</p>}
        {usage.services.map((item) => (
          <SettingRow
            key={item.namespace}
            className={cn(item.removed && 'vl-dimmed')}
            label={
              <>
                {item.ownerName}
                {item.removed && <span className="vl-badge">{t('common.status.deleted')}</span>}
              </>
            }
            description={formatBytes(item.bytes)}
            control={
              <span className="vl-row-actions">
                {item.extensionId && !item.removed && (
                  <IconButton
                    title={t('storage.management.openOwner')}
                    onClick={() => requestNavigation('extensions', null, { selectExtensionId: item.extensionId })}
                  >
                    <ExternalLink size={14} />
                  </IconButton>
                )}
                <IconButton title={t('common.action.delete')} tone="danger" onClick={() => setPending({ kind: 'service', item })}>
                  <Trash2 size={14} />
                </IconButton>
              </span>
            }
          />
        ))}
      </SettingsCard>

      <ConfirmDialog
        open={pending !== null}
        title={confirmText}
        destructive
        confirmLabel={t('common.action.delete')}
        onConfirm={() => pending && void runClear(pending)}
        onCancel={() => setPending(null)}
      />
    </div>
  );
}
