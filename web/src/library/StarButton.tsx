// The star toggle: whether a text with its languages is saved in the
// library; a click saves it with a snapshot of the services' results or
// deletes it (after a confirmation when it has a note); a right-click opens
// the library in the main window.
import { Star } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { libraryExecute } from './client';
import { invoke } from '../host';
import { IconButton } from '../shell/components/IconButton';
import { useAppTranslation } from '../shell/i18n';
import { ConfirmDialog } from '../shell/main-window/ConfirmDialog';
import { useLibraryVersion } from '../shell/main-window/navigation-store';
import { notifyUserError } from '../shell/notify/notify-user-error';
import type { LibraryEntry } from './library-entries';
import type { LibraryServiceItem } from './library';

export interface StarButtonProps {
  text: string;
  sourceLang: string | null;
  targetLang: string;
  mode: 'translate' | 'lookup';
  getServicesSnapshot: () => LibraryServiceItem[] | null;
  sourceId?: string | null;
  size?: 'md' | 'sm';
  className?: string;
  execute?: (id: string, args?: unknown) => Promise<unknown>;
}

export function StarButton({ text, sourceLang, targetLang, mode, getServicesSnapshot, sourceId = null, size = 'md', className, execute = libraryExecute }: StarButtonProps) {
  const { t } = useAppTranslation();
  const version = useLibraryVersion((s) => s.version);
  const [starred, setStarred] = useState(false);
  const [busy, setBusy] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [confirming, setConfirming] = useState<LibraryEntry | null>(null);
  const inFlight = useRef(false);
  const key = { text, sourceLang, targetLang };

  useEffect(() => {
    if (text.trim() === '') {
      setStarred(false);
      return;
    }
    let live = true;
    setLoadFailed(false);
    execute('library.isStarred', key)
      .then((value) => live && setStarred(value === true))
      .catch((error) => {
        console.error('[StarButton] isStarred failed:', error);
        if (!live) return;
        setLoadFailed(true);
        notifyUserError(t('library.error.loadFailed'), { dedupeKey: 'library.error.loadFailed' });
      });
    return () => {
      live = false;
    };
    // The key's parts and the library version decide the state.
  }, [text, sourceLang, targetLang, version]);

  const guarded = async (work: () => Promise<void>, failure: string, message: string) => {
    inFlight.current = true;
    setBusy(true);
    try {
      await work();
    } catch (error) {
      console.error(failure, error);
      notifyUserError(t(message), { dedupeKey: message });
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  };

  const remove = (entry: LibraryEntry) => guarded(() => execute('library.deleteEntry', { id: entry.id }).then(() => undefined), '[StarButton] delete failed:', 'library.error.deleteFailed');

  const click = (event: MouseEvent) => {
    event.stopPropagation();
    if (inFlight.current || text.trim() === '') return;
    if (loadFailed) {
      notifyUserError(t('library.error.loadFailed'), { dedupeKey: 'library.error.loadFailed' });
      return;
    }
    void guarded(
      async () => {
        if (starred) {
          const entry = (await execute('library.getEntryByText', key)) as LibraryEntry | null;
          if (!entry) return;
          if (entry.note && entry.note.trim() !== '') setConfirming(entry);
          else await execute('library.deleteEntry', { id: entry.id });
          return;
        }
        await execute('library.upsertEntry', { ...key, mode, snapshot: getServicesSnapshot(), addedBy: 'manual', sourceId });
      },
      '[StarButton] toggle failed:',
      'library.error.saveFailed',
    );
  };

  const contextMenu = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    execute('library.openInMain')
      .then(() => invoke('show_main_window'))
      .catch((error) => console.warn('[StarButton] openInMain failed:', error));
  };

  return (
    <>
      <IconButton
        size={size}
        className={className}
        title={starred ? t('library.action.unsave') : t('library.action.save')}
        active={starred}
        disabled={busy || loadFailed || text.trim() === '' || confirming !== null}
        onClick={click}
        onContextMenu={contextMenu}
      >
        <Star size={14} aria-hidden fill={starred ? '#f5c518' : 'none'} color={starred ? '#f5c518' : 'currentColor'} />
      </IconButton>
      <ConfirmDialog
        open={confirming !== null}
        title={t('library.confirmDelete.withNote')}
        confirmLabel={t('common.action.delete')}
        destructive
        onCancel={() => setConfirming(null)}
        onConfirm={() => {
          const entry = confirming;
          setConfirming(null);
          if (entry) void remove(entry);
        }}
      />
    </>
  );
}
