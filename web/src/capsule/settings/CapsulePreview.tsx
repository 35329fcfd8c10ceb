// A live capsule on the settings page: the current layout in the chosen
// theme, size and opacity, with quick menus for position, theme and size.
import { useSyncExternalStore, type ReactElement } from 'react';

import { executableCatalog } from '../../executables';
import { ExecutableIcon } from '../../executables/ui/ExecutableIcon';
import { MISSING_EXECUTABLE_ICON } from '../../executables/ui/icon-text';
import { useAppTranslation } from '../../shell/components';
import { useStoreValue } from '../../shell/store/settings-store';
import { CAPSULE_SIZES, resolveCapsuleTheme, type CapsuleConfig } from '../config';
import { normalizeCapsuleLayout } from '../layout';

const DARK_QUERY = '(prefers-color-scheme: dark)';
const systemDark = () => typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
const subscribeSystem = (fn: () => void) => {
  if (typeof window.matchMedia !== 'function') return () => {};
  const q = window.matchMedia(DARK_QUERY);
  q.addEventListener?.('change', fn);
  return () => q.removeEventListener?.('change', fn);
};

/** The theme the capsule resolves to on this machine now. */
export function useResolvedCapsuleTheme(config: CapsuleConfig): 'light' | 'dark' {
  const appThemeMode = useStoreValue('app.themeMode');
  const dark = useSyncExternalStore(subscribeSystem, systemDark);
  return resolveCapsuleTheme(config.capsuleTheme, appThemeMode, dark);
}

export interface CapsulePreviewProps {
  config: CapsuleConfig;
  /** The opacity being previewed while the slider moves. */
  opacity: number;
  quickMenus: ReactElement;
}

export function CapsulePreview({ config, opacity, quickMenus }: CapsulePreviewProps): ReactElement {
  const { t } = useAppTranslation();
  const layout = normalizeCapsuleLayout(useStoreValue('capsule.layout')).filter((i) => i.enabled !== false);
  const overrides = (useStoreValue<Record<string, string> | null>('capsule.builtinExecutableIconOverrides') ?? {}) as Record<string, string>;
  const theme = useResolvedCapsuleTheme(config);
  const size = CAPSULE_SIZES[config.capsuleSizePreset];
  const background = theme === 'dark' ? `rgba(28, 28, 30, ${opacity * 0.75})` : `rgba(255, 255, 255, ${opacity * 0.68})`;
  return (
    <div className="capsule-preview" data-theme={theme}>
      <div className="capsule-preview-sample">{t('capsuleSettings.preview.sample', { defaultValue: 'Select any text to see the capsule' })}</div>
      <div
        className={`capsule-preview-bar ${theme}`}
        data-testid="capsule-preview-bar"
        style={{ display: 'inline-flex', alignItems: 'center', gap: size.gapPx, padding: `${size.containerPaddingY}px ${size.containerPaddingX}px`, borderRadius: size.buttonPx, background, color: theme === 'dark' ? '#f5f5f5' : '#1c1c1e' }}
      >
        {layout.map((item, index) => {
          if (item.type === 'divider') {
            if (index === 0 || index === layout.length - 1) return null;
            return <span key={item.id} style={{ width: 1, height: size.dividerHeightPx, margin: '0 2px', background: 'currentColor', opacity: 0.3 }} />;
          }
          const icon = item.type === 'group' ? item.icon : overrides[item.executableId] ?? executableCatalog.get(item.executableId)?.icon ?? MISSING_EXECUTABLE_ICON;
          return (
            <span key={item.id} style={{ width: size.buttonPx, height: size.buttonPx, display: 'inline-flex', alignItems: 'center', justifyContent: 'center' }}>
              <ExecutableIcon icon={icon} size={size.iconPx} />
            </span>
          );
        })}
      </div>
      <div className="capsule-preview-menus" style={{ display: 'flex', gap: 8 }}>
        {quickMenus}
      </div>
    </div>
  );
}
