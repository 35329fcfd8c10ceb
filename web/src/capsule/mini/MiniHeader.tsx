// The mini panel's header: the source switcher, the editable source text,
// the input actions and "Open in Translation Panel".
import { useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type ReactElement } from 'react';
import { useStore } from 'zustand';

import { ExecutableBar } from '../../executables/ui/ExecutableBar';
import { ExecutableIcon, NamedIconView } from '../../executables/ui/ExecutableIcon';
import { useAppTranslation } from '../../shell/i18n';
import { MISSING_PROVIDER_LABEL } from '../../translation-engine/sources';
import { miniInputActions } from './mini-actions';
import { collapsedCaret, collapseLineBreaks, pasteAsOneLine, setMiniEditDraft } from './mini-edit';
import { expandMiniToTranslationPanel } from './mini-expand';
import { retranslateMini } from './mini-run';
import { miniStore, type MiniPanelState } from './mini-store';

/** The sources the switcher offers and the one it shows. */
export function switcherSources(state: Pick<MiniPanelState, 'switchableSourceIds' | 'candidateIds' | 'selectedSourceId' | 'activeSourceId'>): { ids: string[]; current: string | null } {
  const ids = state.switchableSourceIds.length > 0 ? state.switchableSourceIds : state.candidateIds;
  return { ids, current: state.selectedSourceId ?? state.activeSourceId ?? ids[0] ?? null };
}

/** A static panel session still loading cannot switch its source (the panel's own runs can). */
export const switcherDisabled = (state: Pick<MiniPanelState, 'panelSessionId' | 'panelSessionMode' | 'sourceStatus' | 'correlationId'>) =>
  state.panelSessionId !== null &&
  state.correlationId === state.panelSessionId &&
  state.panelSessionMode === 'static' &&
  (state.sourceStatus === 'loading' || state.sourceStatus === 'idle');

/** Chooses a source: another one translates the text again with only that source. */
export function chooseMiniSource(id: string): boolean {
  const state = miniStore.getState();
  if (switcherDisabled(state) || id === switcherSources(state).current) return false;
  void retranslateMini(state.inputText, [id]);
  return true;
}

export function useSourceName(): (id: string | null) => string {
  const { t } = useAppTranslation();
  const names = useStore(miniStore, (s) => s.sourceDisplayNames);
  return (id) => (id && names[id]) || t(MISSING_PROVIDER_LABEL, { defaultValue: 'Unavailable service' });
}

function SourceSwitcher(): ReactElement | null {
  const { t } = useAppTranslation();
  const state = useStore(miniStore);
  const name = useSourceName();
  const [open, setOpen] = useState(false);
  const { ids, current } = switcherSources(state);
  const disabled = switcherDisabled(state);
  useEffect(() => setOpen(false), [state.showKey]);
  if (ids.length === 0 && !current) return null;
  const icon = (id: string | null) => (id && state.sourceIcons[id] ? <ExecutableIcon icon={state.sourceIcons[id]} size={14} /> : null);
  return (
    <div className="mini-source-switcher" style={{ position: 'relative' }}>
      <button
        type="button"
        className="mini-source-name"
        aria-label={t('translation.miniSourceSwitch', { defaultValue: 'Switch translation source' })}
        aria-haspopup="listbox"
        aria-expanded={open}
        disabled={disabled || ids.length < 2}
        onClick={() => setOpen((o) => !o)}
      >
        {icon(current)}
        <span>{name(current)}</span>
      </button>
      {open && !disabled && (
        <ul className="mini-source-list" role="listbox" data-capsule-portal style={{ position: 'absolute', top: '100%', left: 0, zIndex: 10 }}>
          {ids.map((id) => (
            <li
              key={id}
              role="option"
              aria-selected={id === current}
              onClick={() => {
                setOpen(false);
                chooseMiniSource(id);
              }}
            >
              {icon(id)}
              <span>{name(id)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function SourceText(): ReactElement {
  const { t } = useAppTranslation();
  const inputText = useStore(miniStore, (s) => s.inputText);
  const isEditing = useStore(miniStore, (s) => s.isEditing);
  const [draft, setDraft] = useState(inputText);
  const before = useRef(inputText);
  const field = useRef<HTMLTextAreaElement>(null);
  const caret = useRef<number | null>(null);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  // Outside editing the field shows the panel's text.
  useEffect(() => {
    if (!isEditing) setDraft(inputText);
  }, [inputText, isEditing]);
  useEffect(() => {
    if (!isEditing) return;
    setMiniEditDraft(() => draftRef.current);
    return () => setMiniEditDraft(null);
  }, [isEditing]);
  useLayoutEffect(() => {
    if (caret.current === null || !field.current) return;
    field.current.setSelectionRange(caret.current, caret.current);
    caret.current = null;
  });
  const startEditing = () => {
    if (miniStore.getState().isEditing) return;
    before.current = miniStore.getState().inputText;
    miniStore.setState({ isEditing: true });
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
      event.preventDefault();
      const committed = collapseLineBreaks(draft);
      caret.current = collapsedCaret(draft, event.currentTarget.selectionStart);
      setDraft(committed);
      before.current = committed;
      void retranslateMini(committed);
      return;
    }
    if (event.key === 'Escape') {
      // The panel's own Escape would close it: this one only leaves the edit.
      event.stopPropagation();
      setDraft(before.current);
      miniStore.setState({ inputText: before.current, isEditing: false });
      field.current?.blur();
    }
  };
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = event.clipboardData.getData('text');
    if (!/[\r\n]/.test(pasted)) return;
    event.preventDefault();
    const target = event.currentTarget;
    const next = pasteAsOneLine(draft, target.selectionStart, target.selectionEnd, pasted);
    caret.current = next.caret;
    setDraft(next.value);
  };
  return (
    <textarea
      ref={field}
      className="mini-input-text"
      value={draft}
      readOnly={!isEditing}
      rows={1}
      title={t('translation.miniEditHint', { defaultValue: 'Edit the text, then press Enter to translate again' })}
      onFocus={startEditing}
      onPointerDown={startEditing}
      onChange={(event) => setDraft(event.target.value)}
      onKeyDown={onKeyDown}
      onPaste={onPaste}
      onBlur={() => {
        if (!miniStore.getState().isEditing) return;
        miniStore.setState({ inputText: collapseLineBreaks(draftRef.current), isEditing: false });
      }}
    />
  );
}

function InputActions(): ReactElement {
  const inputText = useStore(miniStore, (s) => s.inputText);
  const showKey = useStore(miniStore, (s) => s.showKey);
  const { builtin, extension } = miniInputActions(inputText, showKey);
  return <ExecutableBar key={showKey} builtinExecutables={builtin} extensionExecutables={extension} size="md" autoCollapse />;
}

export function MiniHeader(): ReactElement {
  const { t } = useAppTranslation();
  const label = t('history.openInPanel', { defaultValue: 'Open in Translation Panel' });
  return (
    <header className="mini-header">
      <div className="mini-header-row" style={{ display: 'flex', alignItems: 'center', gap: 4 }}>
        <SourceSwitcher />
        <InputActions />
        <button type="button" className="mini-open-in-panel" aria-label={label} title={label} onClick={() => void expandMiniToTranslationPanel()}>
          <NamedIconView name="ExternalLink" size={14} />
        </button>
      </div>
      <SourceText />
    </header>
  );
}
