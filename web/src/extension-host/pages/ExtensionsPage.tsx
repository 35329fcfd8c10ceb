// The extensions section: the built-in and installed extensions, installs
// from a link or a file (shown for confirmation first), uninstalls, the
// switch that turns an installed one off, and the update check.
import { useEffect, useState } from 'react';

import { dialog } from '../../host';
import { AppButton, AppSwitch, PageHeader, SettingRow, SettingsCard, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { ConfirmDialog } from '../../shell/main-window/ConfirmDialog';
import type { SectionPageProps } from '../../shell/main-window/integrations';
import type { ExtensionInstallRequest } from '../../shell/main-window/navigation-store';
import { useLocalValue } from '../../shell/store';
import { DISABLED_EXTENSIONS_KEY, type CatalogEntry } from '../catalog';
import { localizedText } from '../capabilityIndex';
import { useExtensionInstallStore, type InstallActions } from '../installStore';
import { confirmationOf, type PendingInstall } from '../installs';
import { catalog, extensionInstalls, extensionUpdateTasks, setExtensionEnabled } from '../service';
import type { ExtensionUpdateTask } from '../updates';
import { ExtensionIcon } from './ExtensionIcon';

const PERMISSION_TEXT_KEYS: Record<string, string> = {
  network: 'extensions.permission.network',
  'open-url': 'extensions.permission.openUrl',
  audio: 'extensions.permission.audio',
  storage: 'extensions.permission.storage',
  files: 'extensions.permission.files',
  database: 'extensions.permission.database',
  tts: 'extensions.permission.tts',
};

function useCatalog(): CatalogEntry[] {
  const [entries, setEntries] = useState(() => catalog.all());
  useEffect(() => catalog.subscribe(() => setEntries(catalog.all())), []);
  return entries;
}

/** The switch of an installed extension: off, none of its services runs until it is on again. */
function EnabledRow({ entry, name }: { entry: CatalogEntry; name: string }) {
  const { t } = useAppTranslation();
  const disabled = useLocalValue<string[]>(DISABLED_EXTENSIONS_KEY) ?? [];
  const [error, setError] = useState<string | null>(null);
  const on = !disabled.includes(entry.extensionId);
  const change = (next: boolean) =>
    void setExtensionEnabled(entry.extensionId, next).then(
      () => setError(null),
      (failure: unknown) => setError(failure instanceof Error ? failure.message : String(failure)),
    );
  return (
    <>
      <SettingRow
        label={t('extensions.useExtension')}
        description={on ? undefined : t('extensions.turnedOff')}
        control={<AppSwitch checked={on} aria-label={t('extensions.enable', { name })} onCheckedChange={change} />}
      />
      {error && <StatusMessage level="error" message={t('extensions.switchFailed', { error })} />}
    </>
  );
}

function PermissionList({ permissions }: { permissions: readonly string[] }) {
  const { t } = useAppTranslation();
  if (permissions.length === 0) return <p>{t('extensions.noPermissions')}</p>;
  return (
    <ul className="vl-permission-list">
      {permissions.map((p) => (
        <li key={p}>{PERMISSION_TEXT_KEYS[p] ? t(PERMISSION_TEXT_KEYS[p]) : p}</li>
      ))}
    </ul>
  );
}

function InstallConfirmation({ pending, actions }: { pending: PendingInstall; actions: InstallActions }) {
  const { t, i18n } = useAppTranslation();
  const shown = confirmationOf(pending);
  const name = localizedText(pending.manifest.name, i18n.language);
  return (
    <ConfirmDialog
      open
      title={pending.isUpdate ? t('extensions.confirmUpdateTitle', { name, version: shown.version }) : t('extensions.confirmTitle', { name })}
      description={
        <>
          <p>{t('extensions.confirmVersion', { version: shown.version })}</p>
          {pending.manifest.permissions.length > 0 && <p>{t('extensions.confirmPermissions')}</p>}
          <PermissionList permissions={shown.permissions} />
          <code className="vl-hash">{t('extensions.confirmHash', { hash: shown.packageHash })}</code>
        </>
      }
      confirmLabel={t('extensions.install')}
      onConfirm={() => void actions.confirm(shown)}
      onCancel={actions.cancel}
    />
  );
}

export function ExtensionsPage({ meta, requestSerial }: SectionPageProps) {
  const { t, i18n } = useAppTranslation();
  const entries = useCatalog();
  const actions = extensionInstalls;
  const { busy, pending, error } = useExtensionInstallStore();
  const [url, setUrl] = useState('');
  const [removing, setRemoving] = useState<CatalogEntry | null>(null);
  const [updateTaskId, setUpdateTaskId] = useState<string | null>(null);
  const updateTask = useUpdateTask(updateTaskId);

  // An install request from a deep link, a file association or another page:
  // acted on once per navigation request, hence keyed on its serial alone.
  useEffect(() => {
    const request = meta?.extensionInstallRequest as ExtensionInstallRequest | undefined;
    if (!request) return;
    if (request.kind === 'url') void actions.requestUrl(request.url);
    else void actions.requestFile(request.filePath);
  }, [requestSerial]);

  const chooseFile = async () => {
    const path = await dialog.open({ multiple: false, title: t('extensions.installFromFile'), filters: [{ name: t('extensions.fileFilter'), extensions: ['velnorext'] }] });
    if (typeof path === 'string') await actions.requestFile(path);
  };

  return (
    <div className="vl-page">
      <PageHeader
        title={t('extensions.title')}
        action={
          <AppButton variant="secondary" onClick={() => setUpdateTaskId(extensionUpdateTasks.startAll().taskId)}>
            {t('extensions.checkUpdates')}
          </AppButton>
        }
      />
      {updateTask && <UpdateStatus task={updateTask} />}
      <SettingsCard title={t('extensions.installFromUrl')}>
        <form
          className="vl-inline-form"
          onSubmit={(event) => {
            event.preventDefault();
            if (url.trim()) void actions.requestUrl(url.trim());
          }}
        >
          <input type="url" value={url} placeholder={t('extensions.urlPlaceholder')} aria-label={t('extensions.installFromUrl')} onChange={(e) => setUrl(e.target.value)} />
          <AppButton type="submit" disabled={busy || !url.trim()}>
            {t('extensions.install')}
          </AppButton>
          <AppButton type="button" variant="secondary" disabled={busy} onClick={() => void chooseFile()}>
            {t('extensions.installFromFile')}
          </AppButton>
        </form>
        {error && <StatusMessage level="error" message={t('extensions.installFailed', { error })} />}
      </SettingsCard>
      {entries.map((entry) => {
        const name = localizedText(entry.manifest.name, i18n.language);
        return (
          <SettingsCard
            key={entry.extensionId}
            title={name}
            icon={<ExtensionIcon icon={entry.manifest.icon} fallbackName={name} />}
            className={meta?.selectExtensionId === entry.extensionId ? 'vl-highlight' : undefined}
            headerRight={
              entry.builtin ? (
                <span className="vl-badge">{t('extensions.builtin')}</span>
              ) : (
                <AppButton variant="secondary" onClick={() => setRemoving(entry)}>
                  {t('extensions.uninstall')}
                </AppButton>
              )
            }
          >
            <SettingRow
              label={t('extensions.version', { version: entry.manifest.version })}
              // The id tells an installed package from the built-in it was packed from, which shares its name.
              description={`${entry.origin === 'official' ? t('extensions.official') : t('extensions.community')} · ${entry.extensionId}`}
            />
            {!entry.builtin && <EnabledRow entry={entry} name={name} />}
            <SettingRow label={t('extensions.permissions')} description={<PermissionList permissions={entry.manifest.permissions} />} />
          </SettingsCard>
        );
      })}
      {pending && <InstallConfirmation pending={pending} actions={actions} />}
      <ConfirmDialog
        open={removing !== null}
        destructive
        title={removing ? t('extensions.uninstallTitle', { name: localizedText(removing.manifest.name, i18n.language) }) : ''}
        description={t('extensions.uninstallDescription')}
        confirmLabel={t('extensions.uninstall')}
        onConfirm={() => {
          if (removing) void actions.uninstall(removing.extensionId);
          setRemoving(null);
        }}
        onCancel={() => setRemoving(null)}
      />
    </div>
  );
}

function useUpdateTask(taskId: string | null): ExtensionUpdateTask | null {
  const [task, setTask] = useState<ExtensionUpdateTask | null>(null);
  useEffect(() => {
    if (!taskId) return;
    const poll = () => setTask(extensionUpdateTasks.getStatus(taskId));
    poll();
    const timer = setInterval(poll, 500);
    return () => clearInterval(timer);
  }, [taskId]);
  return task;
}

function UpdateStatus({ task }: { task: ExtensionUpdateTask }) {
  const { t } = useAppTranslation();
  if (task.status === 'queued' || task.status === 'running') return <StatusMessage level="info" message={t('extensions.updateChecking')} />;
  if (task.status === 'failed') return <StatusMessage level="error" message={t('extensions.updateFailed', { error: task.error ?? '' })} />;
  return <StatusMessage level={task.error ? 'warning' : 'success'} message={t('extensions.updateDone', { checked: task.checkedCount, updated: task.updatedCount })} />;
}
