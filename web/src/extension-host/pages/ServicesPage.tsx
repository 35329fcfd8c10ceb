// The services section: every service instance with its capabilities, each
// switched on or off here; a capability whose configuration is incomplete says
// so. Each instance opens a form for its name, preferences and data files; a
// navigation request naming an instance opens its form. "Add service" adds an
// instance of any installed extension and opens its form.
import { useEffect, useId, useMemo, useRef, useState, useSyncExternalStore } from 'react';

import { AppButton, AppDisclosureRow, AppSwitch, flashHighlight, PageHeader, scrollBehaviour, SettingRow, SettingsCard, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import type { SectionPageProps } from '../../shell/main-window/integrations';
import { localizedText, type CapabilityIndexEntry } from '../capabilityIndex';
import { capabilityInstanceIndex, catalog, createInstance, setCapabilityInstanceEnabled } from '../service';
import { ExtensionIcon } from './ExtensionIcon';
import { InstanceConfigForm } from './InstanceConfigForm';

function useIndexEntries(): CapabilityIndexEntry[] {
  const revision = useSyncExternalStore(
    (listener) => capabilityInstanceIndex.subscribe(listener),
    () => capabilityInstanceIndex.projectionRevision,
  );
  return useMemo(() => capabilityInstanceIndex.all, [revision]);
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** Which instances have their form open; a navigation request opens its instance's and brings it into view. */
function useOpenForms(meta: Record<string, unknown> | null, requestSerial: number) {
  const [open, setOpen] = useState<ReadonlySet<string>>(() => new Set());
  const page = useRef<HTMLDivElement>(null);
  const [request, setRequest] = useState<{ instanceId: string; capabilityRef: string | null } | null>(null);
  useEffect(() => {
    const instanceId = text(meta?.configInstanceId);
    if (!instanceId) return;
    setOpen((current) => new Set(current).add(instanceId));
    setRequest({ instanceId, capabilityRef: text(meta?.highlightCapabilityRef) });
  }, [meta, requestSerial]);
  useEffect(() => {
    if (!request) return;
    const nodes = [...(page.current?.querySelectorAll('[data-instance-id], [data-capability-ref]') ?? [])];
    const card = nodes.find((node) => node.getAttribute('data-instance-id') === request.instanceId);
    const row = request.capabilityRef ? nodes.find((node) => node.getAttribute('data-capability-ref') === request.capabilityRef) : undefined;
    if (card) card.scrollIntoView?.({ block: 'start', behavior: scrollBehaviour().behavior });
    if (row) flashHighlight(row);
  }, [request]);
  const toggle = (instanceId: string, on: boolean) =>
    setOpen((current) => {
      const next = new Set(current);
      if (on) next.add(instanceId);
      else next.delete(instanceId);
      return next;
    });
  /** Opens an instance's form and brings its card into view, as a navigation request does. */
  const show = (instanceId: string) => {
    setOpen((current) => new Set(current).add(instanceId));
    setRequest({ instanceId, capabilityRef: null });
  };
  return { open, toggle, show, page, highlighted: request?.instanceId ?? null };
}

/** The installed extensions by name in the interface language, following installs and removals. */
function useInstalledExtensions(language: string) {
  const [revision, setRevision] = useState(0);
  useEffect(() => catalog.subscribe(() => setRevision((r) => r + 1)), []);
  return useMemo(
    () =>
      catalog
        .all()
        .map((e) => ({ extensionId: e.extensionId, name: localizedText(e.manifest.name, language) || e.extensionId }))
        .sort((a, b) => a.name.localeCompare(b.name, language)),
    [language, revision],
  );
}

function AddServiceRow({ onAdded }: { onAdded: (instanceId: string) => void }) {
  const { t, i18n } = useAppTranslation();
  const extensions = useInstalledExtensions(i18n.language || 'en');
  const [chosen, setChosen] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const selectId = useId();
  const extensionId = extensions.some((e) => e.extensionId === chosen) ? chosen : (extensions[0]?.extensionId ?? '');
  const add = async () => {
    setBusy(true);
    setError(null);
    try {
      // No name of its own: the card shows the extension's name until the user gives one.
      const { instance } = await createInstance(extensionId, '');
      onAdded(instance.instanceId);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingsCard title={t('services.add')}>
      <SettingRow
        label={<label htmlFor={selectId}>{t('services.addLabel')}</label>}
        control={
          <span className="vl-add-service">
            <select id={selectId} className="vl-config-input" data-testid="add-service-choice" value={extensionId} onChange={(e) => setChosen(e.target.value)}>
              {extensions.map((e) => (
                <option key={e.extensionId} value={e.extensionId}>
                  {e.name}
                </option>
              ))}
            </select>
            <AppButton variant="secondary" data-testid="add-service" disabled={busy || !extensionId} onClick={() => void add()}>
              {t('services.add')}
            </AppButton>
          </span>
        }
      />
      {error && <StatusMessage level="error" message={t('services.addFailed', { error })} />}
    </SettingsCard>
  );
}

export function ServicesPage({ meta, requestSerial }: SectionPageProps) {
  const { t } = useAppTranslation();
  const entries = useIndexEntries();
  const groups = useMemo(() => {
    const byInstance = new Map<string, CapabilityIndexEntry[]>();
    for (const entry of entries) byInstance.set(entry.instanceId, [...(byInstance.get(entry.instanceId) ?? []), entry]);
    return [...byInstance.values()];
  }, [entries]);
  const forms = useOpenForms(meta, requestSerial);

  return (
    <div className="vl-page" ref={forms.page}>
      <PageHeader title={t('services.title')} />
      <AddServiceRow onAdded={forms.show} />
      {groups.length === 0 && <StatusMessage level="info" message={t('services.empty')} />}
      {groups.map((group) => {
        const first = group[0];
        const descriptor = catalog.resolveDescriptor(first.extensionId);
        const formOpen = forms.open.has(first.instanceId);
        const formId = `service-config-${first.instanceId}`;
        return (
          <div key={first.instanceId} data-instance-id={first.instanceId}>
            <SettingsCard
              title={first.capabilityDisplayModel.serviceDisplayName}
              icon={<ExtensionIcon icon={descriptor?.icon} fallbackName={first.capabilityDisplayModel.serviceDisplayName} />}
              className={forms.highlighted === first.instanceId ? 'vl-highlight' : undefined}
            >
              {group.map((entry) => (
                <div key={entry.capabilityInstanceRefKey} data-capability-ref={entry.capabilityInstanceRefKey}>
                  <SettingRow
                    label={entry.capabilityDisplayModel.capabilityDisplayName}
                    description={
                      entry.disabledReason === 'extension-disabled'
                        ? t('services.extensionDisabled')
                        : !entry.configReady
                          ? t('services.needsSetup')
                          : !entry.enabled
                            ? t('services.disabled')
                            : undefined
                    }
                    control={
                      <AppSwitch
                        checked={entry.enabled}
                        // Its own switch cannot bring it back while the whole extension is off.
                        disabled={entry.disabledReason === 'extension-disabled'}
                        aria-label={t('services.enable', { name: entry.capabilityDisplayModel.qualifiedCapabilityDisplayName })}
                        onCheckedChange={(on) => setCapabilityInstanceEnabled(entry.capabilityInstanceRefKey, on)}
                      />
                    }
                  />
                </div>
              ))}
              <AppDisclosureRow open={formOpen} onToggle={() => forms.toggle(first.instanceId, !formOpen)} controls={formOpen ? formId : undefined} size="sm">
                {t('services.config.configure')}
              </AppDisclosureRow>
              {formOpen && (
                <div id={formId}>
                  <InstanceConfigForm instanceId={first.instanceId} extensionId={first.extensionId} onClose={() => forms.toggle(first.instanceId, false)} />
                </div>
              )}
            </SettingsCard>
          </div>
        );
      })}
    </div>
  );
}
