// The account state as the main window's title bar shows it.
import type { AccountStatus } from '../shell/main-window/integrations';
import { selectAccountDisplayUser, useAccountStore } from './store';
import { useShallow } from 'zustand/react/shallow';

export function useAccountStatus(): AccountStatus {
  return useAccountStore(
    useShallow((state) => {
      const user = selectAccountDisplayUser(state);
      return {
        signedIn: state.status === 'signedIn',
        status: state.status,
        userId: user?.id,
        displayName: user?.name || undefined,
        email: user?.email,
        image: user?.image ?? null,
      };
    }),
  );
}
