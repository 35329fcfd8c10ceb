// The detail layout of a saved text or a history group: languages, the source
// text and one block per service with its results.
import type { ReactNode } from 'react';
import { ExtensionIcon } from '../extension-host/pages/ExtensionIcon';
import { catalog, useExtensionInstanceStore } from '../extension-host/service';
import { useAppTranslation } from '../shell/i18n';
import { getLanguageLabel } from '../shell/settings/languages';
import { ResultContent } from '../translation-panel/results/ResultContent';
import type { ResultItem } from '../translation-panel/panel-store';

export interface DetailService {
  id: string;
  instanceId: string;
  capabilityDisplayName: string;
  results: unknown[];
}

export interface EntryDetailViewProps {
  sourceLang: string | null;
  targetLang: string | null;
  sourceText: string;
  headerExtras?: ReactNode;
  actionBar?: ReactNode;
  isLoading: boolean;
  services: DetailService[];
  emptyLabel: ReactNode;
}

function useDescriptor(instanceId: string) {
  const instance = useExtensionInstanceStore((state) => state.instances.all.find((i) => i.instanceId === instanceId));
  const extensionId = (instance as { extensionId?: string } | undefined)?.extensionId;
  return extensionId ? catalog.resolveDescriptor(extensionId) : null;
}

function ServiceBlock({ service, queryWord }: { service: DetailService; queryWord: string }) {
  const descriptor = useDescriptor(service.instanceId);
  return (
    <section className="vl-detail-service" aria-label={service.capabilityDisplayName}>
      <header className="vl-detail-service__header">
        <ExtensionIcon icon={(descriptor as { icon?: string } | null)?.icon} fallbackName={service.capabilityDisplayName} alt="" size={16} />
        <span>{service.capabilityDisplayName}</span>
      </header>
      <ResultContent model={{ items: service.results as ResultItem[], isLoading: false, queryWord }} />
    </section>
  );
}

export function EntryDetailView({ sourceLang, targetLang, sourceText, headerExtras, actionBar, isLoading, services, emptyLabel }: EntryDetailViewProps) {
  const { t } = useAppTranslation();
  return (
    <div className="vl-entry-detail">
      <div className="vl-entry-detail__actions">{actionBar}</div>
      <div className="vl-entry-detail__langs">
        <span>{sourceLang ? getLanguageLabel(sourceLang) : t('translation.auto')}</span>
        <span aria-hidden> → </span>
        <span>{targetLang ? getLanguageLabel(targetLang) : ''}</span>
        {headerExtras}
      </div>
      <div className="vl-entry-detail__source" style={{ whiteSpace: 'pre-wrap' }}>
        {sourceText}
      </div>
      {isLoading ? (
        <div className="vl-spinner" role="status" aria-label={t('common.status.loading')} />
      ) : services.length === 0 ? (
        <div className="vl-muted">{emptyLabel}</div>
      ) : (
        services.map((service) => <ServiceBlock key={service.id} service={service} queryWord={sourceText} />)
      )}
    </div>
  );
}
