// The workflows section: the user's workflows, and the editor of one at a time.
import { useMemo, useState, useSyncExternalStore } from 'react';

import './workflows.css';

import { executableCatalog } from '../../executables/registry';
import type { CatalogEntry } from '../../executables/types';
import { getKeybinding } from '../../shortcuts';
import { AppButton, AppCheckbox, PageHeader, SettingsCard, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { ConfirmDialog } from '../../shell/main-window/ConfirmDialog';
import type { SectionPageProps } from '../../shell/main-window/integrations';
import { useStoreValue } from '../../shell/store/settings-store';
import { showToast } from '../../executables/cursor';
import { PRESET_WORKFLOWS } from '../presets';
import { renewNodeIds } from '../store';
import { workflowStore } from '../service';
import { newWorkflowId, isStep, type Workflow } from '../types';
import { WorkflowEditor } from './WorkflowEditor';

export function useCatalogEntries(): CatalogEntry[] {
  const version = useSyncExternalStore(
    (listener) => executableCatalog.subscribe(listener),
    () => executableCatalog.version,
  );
  return useMemo(() => executableCatalog.list(), [version]);
}

export function newWorkflow(): Workflow {
  return { id: newWorkflowId(), label: '', icon: 'Sparkles', startMode: 'none', nodes: [] };
}

export function fromTemplate(template: Workflow, translate: (key: string) => string): Workflow {
  const nodes = structuredClone(template.nodes);
  renewNodeIds(nodes);
  return {
    id: newWorkflowId(),
    label: translate(template.label),
    i18nKey: template.label,
    icon: template.icon ?? 'Sparkles',
    startMode: template.startMode,
    nodes,
  };
}

function useNotify() {
  const { t } = useAppTranslation();
  return (key: string, level: 'info' | 'error' = 'info', params?: Record<string, unknown>) => void showToast({ message: t(key, params), level });
}

export function WorkflowsPage({ meta }: SectionPageProps) {
  const { t } = useAppTranslation();
  const stored = useStoreValue<Workflow[]>('workflows.definitions');
  const workflows = Array.isArray(stored) ? stored : [];
  const entries = useCatalogEntries();
  const [editing, setEditing] = useState<{ workflow: Workflow; isNew: boolean } | null>(() => {
    const template = typeof meta?.templateId === 'string' ? PRESET_WORKFLOWS.find((p) => p.id === meta.templateId) : undefined;
    return template ? { workflow: fromTemplate(template, (k) => t(k)), isNew: true } : null;
  });
  if (editing) {
    return <WorkflowEditor key={editing.workflow.id} initial={editing.workflow} isNew={editing.isNew} entries={entries} onClose={() => setEditing(null)} />;
  }
  return (
    <WorkflowList
      workflows={workflows}
      entries={entries}
      onEdit={(workflow) => setEditing({ workflow: structuredClone(workflow), isNew: false })}
      onCreate={(workflow) => setEditing({ workflow, isNew: true })}
    />
  );
}

interface ListProps {
  workflows: Workflow[];
  entries: CatalogEntry[];
  onEdit(workflow: Workflow): void;
  onCreate(workflow: Workflow): void;
}

function StepSummary({ workflow, entries }: { workflow: Workflow; entries: CatalogEntry[] }) {
  const { t } = useAppTranslation();
  const parts = workflow.nodes.map((node, index) => {
    if (!isStep(node)) return <span key={index}>{t(`workflow.control.${node.nodeType}`)}</span>;
    const entry = entries.find((e) => e.id === node.executableId);
    const label = entry ? t(entry.label, { defaultValue: entry.label }) : node.executableId;
    const status = entry && entry.status !== 'ready' ? ` (${t(`settings.shortcut.status.${entry.status}`)})` : '';
    return (
      <span key={index}>
        {label}
        {status}
      </span>
    );
  });
  return <div className="vl-workflow-summary">{parts.flatMap((part, i) => (i ? [<span key={`arrow-${i}`}> → </span>, part] : [part]))}</div>;
}

function WorkflowList({ workflows, entries, onEdit, onCreate }: ListProps) {
  const { t } = useAppTranslation();
  const notify = useNotify();
  const [manage, setManage] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [confirm, setConfirm] = useState<{ ids: string[]; batch: boolean } | null>(null);
  const [templates, setTemplates] = useState(false);

  const copy = async (ids: string[], batch: boolean) => {
    try {
      const copies = await workflowStore.batchCopy(ids);
      if (batch) notify('workflow.batch.batchProcessSuccess', 'info', { action: t('workflow.batch.copied'), count: copies.length });
      else notify('workflow.toast.copied');
    } catch (error) {
      console.error(batch ? '[workflow-settings] batch copy failed' : '[workflow-settings] copy failed', error);
      notify(error instanceof Error ? error.message : String(error), 'error');
    }
  };
  const remove = async (ids: string[], batch: boolean) => {
    try {
      const removed = await workflowStore.batchDelete(ids);
      setSelected(new Set());
      if (batch) notify('workflow.batch.batchProcessSuccess', 'info', { action: t('workflow.batch.deleted'), count: removed.length });
      else notify('workflow.toast.deleted');
    } catch (error) {
      console.error(batch ? '[workflow-settings] batch delete failed' : '[workflow-settings] delete failed', error);
      notify(error instanceof Error ? error.message : String(error), 'error');
    }
  };
  const toggle = (id: string) => setSelected((current) => {
    const next = new Set(current);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return next;
  });
  const groups = ['ocr', 'translation', 'cursor-word', 'text'].map((group) => ({ group, presets: PRESET_WORKFLOWS.filter((p) => p.shortcutGroup === group) }));

  return (
    <div className="vl-page">
      <PageHeader
        title={t('workflow.title')}
        action={
          <div className="vl-row-actions">
            <AppButton data-testid="workflow-new" onClick={() => onCreate(newWorkflow())}>
              {t('workflow.editor.newWorkflow')}
            </AppButton>
            <AppButton variant="outline" onClick={() => setTemplates((v) => !v)}>
              {t('workflow.template.pageTitle')}
            </AppButton>
            <AppButton variant="ghost" onClick={() => setManage((v) => !v)}>
              {t(manage ? 'workflow.batch.done' : 'workflow.batch.manage')}
            </AppButton>
          </div>
        }
      />
      {templates &&
        groups.map(({ group, presets }) => (
          <SettingsCard key={group} title={t(`settings.shortcut.group.${group}`)}>
            {presets.map((preset) => (
              <div className="vl-workflow-row" key={preset.id}>
                <span>{t(preset.label)}</span>
                <AppButton variant="outline" onClick={() => onCreate(fromTemplate(preset, (k) => t(k)))}>
                  {t('workflow.template.use')}
                </AppButton>
              </div>
            ))}
          </SettingsCard>
        ))}
      {manage && (
        <div className="vl-row-actions">
          <AppButton variant="outline" onClick={() => setSelected(new Set(workflows.map((w) => w.id)))}>
            {t('workflow.batch.selectAll')}
          </AppButton>
          <AppButton variant="outline" disabled={!selected.size} onClick={() => void copy([...selected], true)}>
            {t('workflow.batch.copy')}
          </AppButton>
          <AppButton variant="destructive" disabled={!selected.size} onClick={() => setConfirm({ ids: [...selected], batch: true })}>
            {t('workflow.batch.delete')}
          </AppButton>
        </div>
      )}
      {workflows.length === 0 && <StatusMessage level="info" message={t('workflow.empty')} />}
      {workflows.map((workflow) => (
        <div className="vl-workflow-row" key={workflow.id} data-testid="workflow-row" data-workflow-id={workflow.id}>
          {manage && <AppCheckbox checked={selected.has(workflow.id)} onCheckedChange={() => toggle(workflow.id)} aria-label={workflow.label} />}
          <div className="vl-workflow-row__text">
            <strong>{workflow.label || t('workflow.editor.untitled')}</strong>
            <StepSummary workflow={workflow} entries={entries} />
            {getKeybinding(workflow.id) && <span className="vl-workflow-shortcut">{getKeybinding(workflow.id)}</span>}
          </div>
          <div className="vl-row-actions">
            <AppButton variant="ghost" onClick={() => onEdit(workflow)}>
              {t('workflow.editor.edit')}
            </AppButton>
            <AppButton variant="ghost" onClick={() => void copy([workflow.id], false)}>
              {t('workflow.editor.copy')}
            </AppButton>
            <AppButton variant="ghost" onClick={() => setConfirm({ ids: [workflow.id], batch: false })}>
              {t('workflow.editor.delete')}
            </AppButton>
          </div>
        </div>
      ))}
      <ConfirmDialog
        open={!!confirm}
        destructive
        title={confirm?.batch ? t('workflow.batch.batchDeleteConfirm', { count: confirm.ids.length }) : t('workflow.editor.deleteConfirmTitle')}
        description={t('workflow.editor.deleteConfirmDesc')}
        onCancel={() => setConfirm(null)}
        onConfirm={() => {
          const target = confirm!;
          setConfirm(null);
          void remove(target.ids, target.batch);
        }}
      />
    </div>
  );
}

