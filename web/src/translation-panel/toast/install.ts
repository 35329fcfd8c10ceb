// The light window's part of toast routing: `window.showToast` lands in the
// toast store unless the mini panel takes it.
import { provideCommandServices } from '../../command-bus/registrations/services';
import { handleShowToast, type ToastPayload } from './toast-store';

export function installLightWindowToasts(): void {
  provideCommandServices({ toast: { show: (payload: ToastPayload) => handleShowToast(payload) } });
}
