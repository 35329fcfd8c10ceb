// The data-file fields of a service instance on the services page: what each
// field holds (nothing yet, a download under way or paused, a file, a failure)
// and the actions that fill it (download, import) or empty it (remove).
import { useMemo, useState, useSyncExternalStore } from 'react';

import { dialog } from '../../host';
import { AppButton, SettingRow, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { formatBytes } from '../../shell/main-window/storage-usage';
import type { DataFileDownloadState, DataFileResource } from '../dataFiles';
import type { PreferenceField } from '../manifest';
import { dataFiles, useExtensionInstanceStore } from '../service';
import { fieldTexts } from './preferenceTexts';

type Translate = ReturnType<typeof useAppTranslation>['t'];

interface FieldView {
  value: string | null;
  download: DataFileDownloadState;
  resources: DataFileResource[];
}

/** The field's state, read again whenever a download moves or the field's files or value change. */
function useFieldView(instanceId: string, fieldKey: string): FieldView | null {
  const revision = useSyncExternalStore(
    (listener) => dataFiles.subscribe(listener),
    () => dataFiles.revision,
  );
  const instances = useExtensionInstanceStore((s) => s._raw);
  return useMemo(() => {
    try {
      return dataFiles.fieldState(instanceId, fieldKey);
    } catch {
      // The instance or its field is gone.
      return null;
    }
  }, [revision, instances, instanceId, fieldKey]);
}

function isPathOutsideFolder(path: string): boolean {
  return path.startsWith('/') || path.startsWith('\\') || /^[A-Za-z]:/.test(path) || path.split(/[\\/]/).includes('..');
}

function baseName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

function button(label: string, onClick: () => Promise<unknown>, disabled = false) {
  return (
    <AppButton variant="secondary" disabled={disabled} onClick={() => void onClick()}>
      {label}
    </AppButton>
  );
}

/** What a stopped download was told when it stopped; pausing and cancelling are no failures to show. */
function isStopNotice(message: string): boolean {
  return message.startsWith('Data file download paused:') || message.startsWith('Data file download cancelled:');
}

function DownloadProgress({ state, title, t }: { state: DataFileDownloadState; title: string; t: Translate }) {
  const total = state.totalBytes ?? 0;
  const percent = total > 0 ? Math.min(100, Math.round((state.receivedBytes / total) * 100)) : null;
  const received = formatBytes(state.receivedBytes);
  const text =
    state.status === 'paused'
      ? t('services.dataFile.paused', { received })
      : percent !== null
        ? t('services.dataFile.downloading', { percent })
        : t('services.dataFile.downloadingBytes', { received });
  return (
    <span className="vl-data-file__progress">
      <span>{text}</span>
      {total > 0 && (
        <>
          <progress max={total} value={state.receivedBytes} aria-label={t('services.dataFile.progressLabel', { title })} />
          <span>{`${received} / ${formatBytes(total)}`}</span>
        </>
      )}
    </span>
  );
}

function stateText(view: FieldView, t: Translate): { level: 'info' | 'success' | 'error'; text: string } | null {
  const resource = view.resources[0];
  if (resource) return { level: 'success', text: t('services.dataFile.ready', { name: resource.filename, size: formatBytes(resource.size) }) };
  if (view.value && isPathOutsideFolder(view.value)) return { level: 'error', text: t('services.dataFile.outsideFolder', { path: view.value }) };
  if (view.value) return { level: 'success', text: t('services.dataFile.readyNoSize', { name: baseName(view.value) }) };
  return { level: 'info', text: t('services.dataFile.empty') };
}

export function DataFileFieldRow({ instanceId, extensionId, field }: { instanceId: string; extensionId: string; field: PreferenceField }) {
  const { t, i18n } = useAppTranslation();
  const view = useFieldView(instanceId, field.key);
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  if (!view) return null;
  const { title, description } = fieldTexts(extensionId, field, i18n.language);
  const status = view.download.status;
  const running = status === 'downloading';
  const paused = status === 'paused';
  const failed = status === 'failed';
  const idle = !running && !paused && !failed;

  const act = async (action: () => Promise<unknown>, errorKey: string | null) => {
    setBusy(true);
    setActionError(null);
    try {
      await action();
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      // A download's own failure shows through its state; other failures show here.
      if (errorKey && !isStopNotice(message)) setActionError(t(errorKey, { error: message }));
    } finally {
      setBusy(false);
    }
  };
  const download = () =>
    act(async () => {
      const before = dataFiles.downloadState(instanceId, field.key).taskId;
      try {
        await dataFiles.download(instanceId, field.key, { downloadUrl: field.downloadUrl! });
      } catch (error) {
        // Failures of the started download are in its state already.
        if (dataFiles.downloadState(instanceId, field.key).taskId === before) throw error;
      }
    }, 'services.dataFile.failed');
  const resume = () =>
    act(async () => {
      try {
        await dataFiles.resume(instanceId, field.key);
      } catch (error) {
        if (dataFiles.downloadState(instanceId, field.key).status !== 'failed') throw error;
      }
    }, 'services.dataFile.failed');
  const importFile = () =>
    act(async () => {
      const filters = field.fileExtensions?.length
        ? [
            { name: title, extensions: field.fileExtensions },
            { name: t('services.dataFile.allFiles'), extensions: ['*'] },
          ]
        : undefined;
      const path = await dialog.open({ multiple: false, title, ...(filters ? { filters } : {}), ...(field.importFolder ? { defaultPath: field.importFolder } : {}) });
      if (typeof path === 'string') await dataFiles.importFile(instanceId, field.key, path);
    }, 'services.dataFile.importFailed');
  const remove = () => act(() => dataFiles.removeFiles(instanceId, field.key, { clearValue: true }), 'services.dataFile.removeFailed');

  const shown = stateText(view, t);
  const filled = view.resources.length > 0 || !!view.value;
  const shownState = running ? 'downloading' : paused ? 'paused' : failed || shown?.level === 'error' ? 'error' : filled ? 'ready' : 'empty';
  return (
    <div className="vl-data-file" data-testid={`data-file-${field.key}`} data-state={shownState}>
      <SettingRow
        label={title}
        description={description || undefined}
        control={
          <>
            {running && button(t('services.dataFile.pause'), () => act(() => dataFiles.pause(instanceId, field.key), 'services.dataFile.failed'))}
            {paused && button(t('services.dataFile.resume'), resume, busy)}
            {(running || paused) && button(t('common.action.cancel'), () => act(() => dataFiles.cancel(instanceId, field.key), 'services.dataFile.failed'))}
            {failed && button(t('common.action.retry'), resume, busy)}
            {idle && field.downloadUrl && button(t('services.dataFile.download'), download, busy)}
            {!running && !paused && button(t('services.dataFile.import'), importFile, busy)}
            {!running && !paused && filled && button(t('common.action.remove'), remove, busy)}
          </>
        }
      />
      {(running || paused) && <DownloadProgress state={view.download} title={title} t={t} />}
      {failed && <StatusMessage level="error" message={t('services.dataFile.failed', { error: view.download.error ?? '' })} />}
      {!running && !paused && shown && <StatusMessage level={shown.level} message={shown.text} />}
      {actionError && <StatusMessage level="error" message={actionError} />}
    </div>
  );
}
