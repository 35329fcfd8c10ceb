// Effects of the main window shell: navigation requests, analytics screen
// views, layout variables, migration-health warnings and start-up work.
import { useEffect, useRef } from 'react';
import { getMigrationHealth, subscribeMigrationHealth } from '../bridge/store';
import { i18n } from '../i18n';
import { toast } from '../notify';
import { useMainWindowIntegrations } from './integrations';
import { applyLayoutVariables, removeLayoutVariables } from './layout';
import { useNavigationRequest } from './navigation-store';
import { screenViewOf, type SectionId } from './sections';
import { switchSection, useShellStore } from './shell-store';

export const DEGRADED_TOAST_MS = 8_000;

/** Turns every navigation request into a guarded section switch. */
export function useNavigationRequests(): void {
  useEffect(() => {
    const take = () => {
      const { pendingSection, pendingTab, pendingMeta, clear } = useNavigationRequest.getState();
      if (!pendingSection) return;
      clear();
      switchSection(pendingSection, pendingTab, pendingMeta);
    };
    take();
    return useNavigationRequest.subscribe(take);
  }, []);
}

function tabOf(section: SectionId): string | undefined {
  const { tabs } = useShellStore.getState();
  if (section === 'translation' || section === 'ocr' || section === 'settings') return tabs[section];
  return undefined;
}

/** A screen view per section or tab change; statistics and history start loading on entry. */
export function useScreenViews(): void {
  const section = useShellStore((state) => state.section);
  const tabs = useShellStore((state) => state.tabs);
  const tab = tabOf(section);
  useEffect(() => {
    const { analytics, preloadStatistics, preloadHistory } = useMainWindowIntegrations.getState();
    if (section === 'statistics') preloadStatistics?.();
    if (section === 'translation' && tab === 'history') preloadHistory?.();
    const view = screenViewOf(section, tab);
    Promise.resolve()
      .then(() => analytics.trackScreenView?.(view.screen, view.params))
      .catch((error: unknown) => console.error('[analytics] screen_view failed', error));
  }, [section, tab, tabs]);
}

export function useLayoutVariables(navWidth: number): void {
  useEffect(() => {
    const apply = () => applyLayoutVariables(navWidth);
    apply();
    window.addEventListener('resize', apply);
    return () => window.removeEventListener('resize', apply);
  }, [navWidth]);
  useEffect(() => () => removeLayoutVariables(), []);
}

function showDegraded(): void {
  toast.error(i18n.t('migration.degradedState'), { duration: DEGRADED_TOAST_MS, id: 'migration-degraded' });
}

/** Warns once for every new failure recorded by the store layer. */
export function useMigrationHealthNotice(): void {
  const known = useRef(0);
  useEffect(() => {
    const check = () => {
      try {
        const { failures } = getMigrationHealth();
        if (failures.length > known.current) {
          console.error('[migration] degraded state:', failures);
          showDegraded();
        }
        known.current = failures.length;
      } catch (error) {
        console.error('[migration] failed to read migration health:', error);
        showDegraded();
      }
    };
    check();
    return subscribeMigrationHealth(check);
  }, []);
}

export function useStartupEffects(): void {
  useEffect(() => {
    const cleanups: Array<() => void> = [];
    for (const effect of useMainWindowIntegrations.getState().startupEffects ?? []) {
      try {
        const cleanup = effect();
        if (typeof cleanup === 'function') cleanups.push(cleanup);
      } catch (error) {
        console.error('[main] start-up effect failed', error);
      }
    }
    return () => cleanups.forEach((cleanup) => cleanup());
  }, []);
}
