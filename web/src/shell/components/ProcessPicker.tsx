// Picks process names (for block and allow lists, activation conditions): type
// one, choose one of the running applications with its icon, or browse to an
// executable. Linux executables have no extension, so browsing filters nothing.
import { AppWindow, X } from 'lucide-react';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { dialog, invoke } from '../../host';
import { useAppTranslation } from '../i18n';
import { AppButton } from './AppButton';

export interface RunningProcessInfo {
  name: string;
  exe_path?: string;
}

export interface ProcessPickerProps {
  tags: string[];
  onChange: (tags: string[]) => void;
  placeholder?: string;
  addLabel?: string;
  emptyLabel?: string;
}

const matches = (entry: RunningProcessInfo, query: string) => entry.name.toLowerCase().includes(query.toLowerCase());

/** The last path segment after "/" or "\", lower-cased. */
export function executableName(path: string): string {
  const parts = path.split(/[\\/]/);
  return (parts[parts.length - 1] ?? '').toLowerCase();
}

export function ProcessPicker({ tags, onChange, placeholder, addLabel, emptyLabel }: ProcessPickerProps) {
  const { t } = useAppTranslation();
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const [processes, setProcesses] = useState<RunningProcessInfo[]>([]);
  const [icons, setIcons] = useState<Record<string, string>>({});
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(false);
  const generation = useRef(0);
  const searchField = useRef<HTMLInputElement>(null);

  const add = (name: string) => {
    if (name && !tags.includes(name)) onChange([...tags, name]);
  };
  const addTyped = () => {
    add(text.trim());
    setText('');
  };

  // Loads icons one at a time; a newer loop (or closing the dialog) stops this one.
  const loadIcons = async (list: RunningProcessInfo[], query: string) => {
    const mine = ++generation.current;
    for (const entry of list) {
      if (!entry.exe_path || !matches(entry, query)) continue;
      if (generation.current !== mine) return;
      const path = entry.exe_path;
      try {
        const icon = await invoke<string | null>('get_process_icon', { path });
        if (generation.current !== mine) return;
        if (icon) setIcons((known) => ({ ...known, [path]: icon }));
      } catch {
        if (generation.current !== mine) return;
      }
    }
  };

  const openRunning = async () => {
    setSearch('');
    setIcons({});
    setOpen(true);
    setLoading(true);
    try {
      const list = await invoke<RunningProcessInfo[]>('list_running_processes');
      setProcesses(list);
      setLoading(false);
      void loadIcons(list, '');
    } catch {
      setLoading(false);
    }
  };

  const close = () => {
    generation.current += 1;
    setOpen(false);
  };

  const browse = async () => {
    try {
      const path = await dialog.open({ multiple: false, directory: false, title: t('common.processPicker.title') });
      if (typeof path === 'string') add(executableName(path));
    } catch {
      // a failed dialog changes nothing
    }
  };

  useEffect(() => {
    if (open) searchField.current?.focus();
  }, [open]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      addTyped();
    }
  };

  const shown = processes.filter((entry) => matches(entry, search));

  return (
    <div className="vl-process-picker">
      <div className="vl-process-picker__input-row">
        <input
          className="vl-input"
          value={text}
          placeholder={placeholder ?? t('common.processPicker.placeholder')}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <AppButton disabled={text.trim() === ''} onClick={addTyped}>
          {addLabel ?? t('common.action.add')}
        </AppButton>
        <AppButton onClick={() => void openRunning()}>{t('common.processPicker.pickFromRunning')}</AppButton>
        <AppButton onClick={() => void browse()}>{t('common.processPicker.browseExe')}</AppButton>
      </div>
      {tags.length === 0 ? (
        emptyLabel ? <p className="vl-process-picker__empty">{emptyLabel}</p> : null
      ) : (
        <ul className="vl-process-picker__chips">
          {tags.map((tag, index) => (
            <li key={`${tag}-${index}`}>
              <span>{tag}</span>
              <button
                type="button"
                aria-label={`${t('common.action.delete')} ${tag}`}
                onClick={() => onChange(tags.filter((other) => other !== tag))}
              >
                <X size={12} />
              </button>
            </li>
          ))}
        </ul>
      )}
      {open ? (
        <div className="vl-dialog-overlay" data-no-drag onMouseDown={(event) => event.target === event.currentTarget && close()} onKeyDown={(event) => event.key === 'Escape' && close()}>
        <div role="dialog" aria-modal="true" aria-label={t('common.processPicker.runningAppsTitle')} className="vl-process-picker__dialog">
          <header>
            <h2>{t('common.processPicker.runningAppsTitle')}</h2>
            <button type="button" aria-label={t('common.action.close')} onClick={close}>
              <X size={14} />
            </button>
          </header>
          <input
            ref={searchField}
            className="vl-input"
            value={search}
            placeholder={t('common.processPicker.search')}
            onChange={(event) => {
              setSearch(event.target.value);
              void loadIcons(processes, event.target.value);
            }}
          />
          <div className="vl-process-picker__list">
            {loading ? (
              <p>…</p>
            ) : shown.length === 0 ? (
              <p>{t('common.processPicker.empty')}</p>
            ) : (
              shown.map((entry) => {
                const icon = entry.exe_path ? icons[entry.exe_path] : undefined;
                return (
                  <button
                    type="button"
                    key={entry.name}
                    onClick={() => {
                      add(entry.name);
                      close();
                    }}
                  >
                    {icon ? (
                      <img alt="" width={16} height={16} src={`data:image/png;base64,${icon}`} />
                    ) : (
                      <AppWindow size={16} aria-hidden="true" />
                    )}
                    <span>{entry.name}</span>
                  </button>
                );
              })
            )}
          </div>
        </div>
        </div>
      ) : null}
    </div>
  );
}
