// Editing one workflow: name, icon, start mode, shortcut, conditions and the
// node tree; validated on every change, written on save.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';

import { executableCatalog } from '../../executables/registry';
import type { CatalogEntry } from '../../executables/types';
import { clearKeybinding, convertToShortcut, findConflict, getKeybinding, pauseShortcuts, resumeShortcuts, setKeybinding } from '../../shortcuts';
import { ConflictNotice } from '../../shortcuts/page/ShortcutRecorder';
import { AppButton, PageHeader, SettingRow, SettingsCard, StatusMessage } from '../../shell/components';
import { useAppTranslation } from '../../shell/i18n';
import { ConfirmDialog } from '../../shell/main-window/ConfirmDialog';
import { showToast } from '../../executables/cursor';
import { WORKFLOW_FEATURES, type WorkflowFeatures } from '../features';
import { workflowStore } from '../service';
import { START_MODES, type StartMode, type Workflow, type WorkflowNode } from '../types';
import { validateWorkflow, type EditorIssue } from '../validation';
import { ConditionEditor } from './ConditionEditor';
import { conditionOrNone } from './editing';
import { EditorEnvContext, type EditorEnv } from './editorEnv';
import { NodeList } from './NodeListEditor';

export { moveNode, replaceExecutable, withParam } from './editing';

const SHOWN_AT_ONCE = new Set(['io-mismatch', 'missing-source-node', 'html-escape-disabled']);

interface Props {
  initial: Workflow;
  isNew: boolean;
  entries: CatalogEntry[];
  onClose(): void;
  /** The editor's switches; the build's constants unless a caller gives others. */
  features?: WorkflowFeatures;
}

const DRAG_THRESHOLD_PX = 5;

/** The card of `listPath` under the pointer: the innermost card whose list is that one. */
function cardAt(x: number, y: number, listPath: string): HTMLElement | null {
  let el = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-step-index]') ?? null;
  while (el && el.dataset.listPath !== listPath) el = el.parentElement?.closest<HTMLElement>('[data-step-index]') ?? null;
  return el;
}

/** Reordering within one list by dragging a card's handle: the drag starts after 5 px of movement. */
function startDrag(listPath: string, from: number, event: ReactPointerEvent, onMove: (from: number, to: number) => void): void {
  const startX = event.clientX;
  const startY = event.clientY;
  let dragging = false;
  const move = (e: PointerEvent) => {
    if (!dragging && Math.hypot(e.clientX - startX, e.clientY - startY) >= DRAG_THRESHOLD_PX) dragging = true;
  };
  const up = (e: PointerEvent) => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    if (!dragging) return;
    const to = Number(cardAt(e.clientX, e.clientY, listPath)?.dataset.stepIndex);
    if (Number.isInteger(to) && to !== from) onMove(from, to);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

export function WorkflowEditor({ initial, isNew, entries, onClose, features = WORKFLOW_FEATURES }: Props) {
  const { t } = useAppTranslation();
  const [draft, setDraft] = useState<Workflow>(initial);
  const [shortcut, setShortcut] = useState<string>(() => getKeybinding(initial.id) ?? '');
  const [attempted, setAttempted] = useState(false);
  // A chord another action holds is taken only after the user says so: the
  // other action loses its binding when this workflow is saved.
  const [conflict, setConflict] = useState<{ shortcut: string; other: string } | null>(null);
  const [takenOver, setTakenOver] = useState<string | null>(null);
  const [confirmLeave, setConfirmLeave] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const dirty = JSON.stringify(draft) !== JSON.stringify(initial) || shortcut !== (getKeybinding(initial.id) ?? '');
  const lookup = useMemo(() => {
    const byId = new Map(entries.map((e) => [e.id, e]));
    return (id: string) => byId.get(id);
  }, [entries]);
  const validation = useMemo(() => validateWorkflow(draft, lookup), [draft, lookup]);
  const update = (patch: Partial<Workflow>) => setDraft((current) => ({ ...current, ...patch }));
  const setNodes = (nodes: WorkflowNode[]) => update({ nodes });
  const notify = (message: string, level: 'info' | 'error' = 'info') => void showToast({ message, level });

  const save = async () => {
    if (validation.errors.length) {
      setAttempted(true);
      return;
    }
    const holder = shortcut && shortcut !== (getKeybinding(draft.id) ?? '') ? findConflict(shortcut, draft.id) : null;
    if (holder && takenOver !== shortcut) {
      setConflict({ shortcut, other: holder });
      return;
    }
    try {
      if (isNew) await workflowStore.add(draft);
      else await workflowStore.update(draft);
      const previous = getKeybinding(draft.id) ?? '';
      if (shortcut !== previous) {
        const error = shortcut ? await setKeybinding(draft.id, shortcut) : await clearKeybinding(draft.id);
        if (error) {
          notify(t(error), 'error');
          return;
        }
      }
      notify(t('workflow.toast.saveSuccess'));
      onClose();
    } catch (error) {
      console.error('[workflow-editor] save failed', error);
      notify(error instanceof Error ? error.message : String(error), 'error');
    }
  };

  const remove = async () => {
    try {
      await workflowStore.delete(draft.id);
      notify(t('workflow.toast.deleted'));
      onClose();
    } catch (error) {
      console.error('[workflow-editor] delete failed', error);
      notify(error instanceof Error ? error.message : String(error), 'error');
    }
  };

  const issueText = (i: EditorIssue) => t(i.message, { defaultValue: i.code });
  const shown = [...validation.errors, ...validation.warnings].filter((i) => attempted || SHOWN_AT_ONCE.has(i.code));
  const generalIssues = shown.filter((i) => i.nodePath === undefined && i.nodeIndex === undefined);
  const env: EditorEnv = {
    workflow: draft,
    entries,
    lookup,
    features,
    issuesVisible: attempted,
    issuesAt: (path) => shown.filter((i) => (i.nodePath ?? (i.nodeIndex !== undefined ? String(i.nodeIndex) : undefined)) === path),
    issueText,
    isError: (i) => validation.errors.includes(i),
    startDrag,
  };

  // While the field records, the global shortcuts are paused: otherwise the
  // keys pressed would run their actions instead of being recorded.
  const recording = useRef(false);
  const startRecording = () => {
    if (recording.current) return;
    recording.current = true;
    void pauseShortcuts().catch((error) => console.error('[workflow-editor] pausing shortcuts failed:', error));
  };
  const stopRecording = () => {
    if (!recording.current) return;
    recording.current = false;
    void resumeShortcuts().catch((error) => console.error('[workflow-editor] resuming shortcuts failed:', error));
  };
  useEffect(() => stopRecording, []);

  const shortcutField = useRef<HTMLInputElement>(null);
  const nameOf = (id: string) => {
    const entry = lookup(id) ?? executableCatalog.get(id);
    return entry ? t(entry.label, { defaultValue: entry.label }) : id;
  };
  const recordShortcut = (event: KeyboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    if (conflict) return;
    if (event.key === 'Backspace' || event.key === 'Delete') {
      setShortcut('');
      return;
    }
    const recorded = convertToShortcut(event);
    if (!recorded || recorded.endsWith('+') || ['Ctrl', 'Alt', 'Shift', 'Cmd'].includes(recorded.split('+').pop()!)) return;
    const other = findConflict(recorded, draft.id);
    if (other) setConflict({ shortcut: recorded, other });
    else setShortcut(recorded);
  };
  const reRecord = () => {
    setConflict(null);
    shortcutField.current?.focus();
  };
  const replace = () => {
    if (conflict) {
      setShortcut(conflict.shortcut);
      setTakenOver(conflict.shortcut);
    }
    setConflict(null);
  };

  return (
    <EditorEnvContext.Provider value={env}>
    <div className="vl-page">
      <PageHeader
        title={draft.label || t('workflow.editor.untitled')}
        action={
          <div className="vl-row-actions">
            <AppButton variant="ghost" data-testid="workflow-back" onClick={() => (dirty ? setConfirmLeave(true) : onClose())}>
              {t('workflow.editor.back')}
            </AppButton>
            {!isNew && (
              <AppButton variant="destructive" onClick={() => setConfirmDelete(true)}>
                {t('workflow.editor.delete')}
              </AppButton>
            )}
            <AppButton data-testid="workflow-save" onClick={() => void save()}>
              {t('workflow.editor.save')}
            </AppButton>
          </div>
        }
      />
      {generalIssues.map((i) => (
        <StatusMessage key={i.code} level={env.isError(i) ? 'error' : 'warning'} message={issueText(i)} />
      ))}
      <SettingsCard title={t('workflow.editor.details')}>
        <SettingRow
          label={t('workflow.editor.name')}
          control={
            <input
              className="vl-textarea"
              data-testid="workflow-name"
              value={draft.label}
              placeholder={t('workflow.editor.untitled')}
              onChange={(e) => {
                const { i18nKey: _renamed, ...rest } = draft;
                setDraft({ ...rest, label: e.target.value });
              }}
            />
          }
        />
        <SettingRow label={t('workflow.editor.icon')} control={<input className="vl-textarea" value={draft.icon ?? ''} onChange={(e) => update({ icon: e.target.value })} />} />
        <SettingRow
          label={t('workflow.editor.startModeLabel')}
          description={t(`workflow.startModeDesc.${draft.startMode}`)}
          control={
            <select className="vl-native-select" data-testid="workflow-start-mode" value={draft.startMode} onChange={(e) => update({ startMode: e.target.value as StartMode })}>
              {START_MODES.map((mode) => (
                <option key={mode} value={mode}>
                  {t(`workflow.startMode.${mode}`)}
                </option>
              ))}
            </select>
          }
        />
        <SettingRow
          label={t('workflow.editor.shortcut')}
          description={t('workflow.editor.shortcutHint')}
          control={
            <div>
              <input
                ref={shortcutField}
                className="vl-textarea"
                data-testid="workflow-shortcut"
                value={conflict?.shortcut ?? shortcut}
                placeholder={t('shortcutInput.placeholder')}
                onKeyDown={recordShortcut}
                onFocus={startRecording}
                onBlur={stopRecording}
                onChange={() => undefined}
              />
              {conflict ? <ConflictNotice name={nameOf(conflict.other)} onReRecord={reRecord} onReplace={replace} /> : null}
            </div>
          }
        />
      </SettingsCard>
      {features.workflowConditions && (
        <SettingsCard title={t('workflow.editor.workflowConditions')}>
          <ConditionEditor testId="workflow-when" value={draft.when} onChange={(when) => {
            const { when: _old, ...rest } = draft;
            const next = conditionOrNone(when);
            setDraft(next ? { ...rest, when: next } : rest);
          }} />
        </SettingsCard>
      )}
      <SettingsCard title={t('workflow.editor.steps')}>
        <NodeList nodes={draft.nodes} listPath="" onChange={setNodes} />
      </SettingsCard>
      <ConfirmDialog open={confirmLeave} title={t('workflow.editor.dirtyConfirm')} onCancel={() => setConfirmLeave(false)} onConfirm={onClose} />
      <ConfirmDialog
        open={confirmDelete}
        destructive
        title={t('workflow.editor.deleteConfirmTitle')}
        description={t('workflow.editor.deleteConfirmDesc')}
        onCancel={() => setConfirmDelete(false)}
        onConfirm={() => {
          setConfirmDelete(false);
          void remove();
        }}
      />
    </div>
    </EditorEnvContext.Provider>
  );
}
