// The screenshot-permission guide: when a capture fails for lack of
// permission, the main window shows once per installation why. The link to
// the system's privacy page has no target on this desktop and is left out.
import { useEffect, useState } from 'react';
import { localGet, localSet } from '../bridge/store';
import { focusWindow, showWindow } from '../bridge/window';
import { AppButton } from '../components';
import { useAppTranslation } from '../i18n';

export const SCREENSHOT_PERMISSION_EVENT = 'velnor:onboarding:screenshot-permission-guide';
const GUIDE_SHOWN_KEY = 'local.app.screenshotPermissionGuideShownAt';

let requestedThisPage = false;

/** Asks the main window to show the guide; false when it was shown before. */
export function requestScreenshotPermissionGuide(message: string): boolean {
  if (typeof localGet(GUIDE_SHOWN_KEY) === 'number' || requestedThisPage) return false;
  requestedThisPage = true;
  localSet(GUIDE_SHOWN_KEY, Date.now()).catch((error: unknown) =>
    console.error('[onboarding] failed to persist screenshot permission guide marker:', error),
  );
  window.dispatchEvent(new CustomEvent(SCREENSHOT_PERMISSION_EVENT, { detail: { message } }));
  return true;
}

export function ScreenshotPermissionGuide() {
  const { t } = useAppTranslation();
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    const onRequest = (event: Event) => {
      const detail = (event as CustomEvent<{ message?: unknown }>).detail;
      setMessage(typeof detail?.message === 'string' ? detail.message : '');
      showWindow()
        .then(() => focusWindow())
        .catch((error: unknown) => console.error('[onboarding] failed to show main window:', error));
    };
    window.addEventListener(SCREENSHOT_PERMISSION_EVENT, onRequest);
    return () => window.removeEventListener(SCREENSHOT_PERMISSION_EVENT, onRequest);
  }, []);

  if (message === null) return null;
  return (
    <div className="vl-dialog-overlay" data-no-drag>
      <div role="alertdialog" aria-modal="true" className="vl-dialog">
        <h2 className="vl-dialog__title">{t('onboarding.screenshotPermission.title')}</h2>
        <p className="vl-dialog__description">{t('onboarding.screenshotPermission.description', { error: message })}</p>
        <div className="vl-dialog__actions">
          <AppButton onClick={() => setMessage(null)}>{t('common.action.close')}</AppButton>
        </div>
      </div>
    </div>
  );
}
