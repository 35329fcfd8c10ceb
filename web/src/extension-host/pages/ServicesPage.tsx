// The services section: every service instance with its capabilities, each
// switched on or off here; a capability whose configuration is incomplete says
// so. An instance whose extension keeps data files offers their controls here.
import { useMemo, useSyncExternalStore } from 'react';

import { AppSwitch, PageHeader, SettingRow, SettingsCard, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import type { SectionPageProps } from '../../shell/main-window/integrations';
import type { CapabilityIndexEntry } from '../capabilityIndex';
import { capabilityInstanceIndex, catalog, setCapabilityInstanceEnabled } from '../service';
import { InstanceDataFiles } from './DataFileFields';
import { ExtensionIcon } from './ExtensionIcon';

function useIndexEntries(): CapabilityIndexEntry[] {
  const revision = useSyncExternalStore(
    (listener) => capabilityInstanceIndex.subscribe(listener),
    () => capabilityInstanceIndex.projectionRevision,
  );
  return useMemo(() => capabilityInstanceIndex.all, [revision]);
}

export function ServicesPage({ meta }: SectionPageProps) {
  const { t } = useAppTranslation();
  const entries = useIndexEntries();
  const groups = useMemo(() => {
    const byInstance = new Map<string, CapabilityIndexEntry[]>();
    for (const entry of entries) byInstance.set(entry.instanceId, [...(byInstance.get(entry.instanceId) ?? []), entry]);
    return [...byInstance.values()];
  }, [entries]);
  const highlighted = typeof meta?.configInstanceId === 'string' ? meta.configInstanceId : null;

  return (
    <div className="vl-page">
      <PageHeader title={t('services.title')} />
      {groups.length === 0 && <StatusMessage level="info" message={t('services.empty')} />}
      {groups.map((group) => {
        const first = group[0];
        const descriptor = catalog.resolveDescriptor(first.extensionId);
        return (
          <SettingsCard
            key={first.instanceId}
            title={first.capabilityDisplayModel.serviceDisplayName}
            icon={<ExtensionIcon icon={descriptor?.icon} fallbackName={first.capabilityDisplayModel.serviceDisplayName} />}
            className={highlighted === first.instanceId ? 'vl-highlight' : undefined}
          >
            {group.map((entry) => (
              <SettingRow
                key={entry.capabilityInstanceRefKey}
                label={entry.capabilityDisplayModel.capabilityDisplayName}
                description={!entry.configReady ? t('services.needsSetup') : !entry.enabled ? t('services.disabled') : undefined}
                control={
                  <AppSwitch
                    checked={entry.enabled}
                    aria-label={t('services.enable', { name: entry.capabilityDisplayModel.qualifiedCapabilityDisplayName })}
                    onCheckedChange={(on) => setCapabilityInstanceEnabled(entry.capabilityInstanceRefKey, on)}
                  />
                }
              />
            ))}
            <InstanceDataFiles instanceId={first.instanceId} extensionId={first.extensionId} />
          </SettingsCard>
        );
      })}
    </div>
  );
}
