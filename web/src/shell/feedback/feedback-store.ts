// Whether the main window's feedback dialog is open.
import { create } from 'zustand';

export const useFeedbackDialogStore = create<{ open: boolean }>(() => ({ open: false }));

export function openFeedbackDialog(source?: string): void {
  if (source) console.info(`[user-report] feedback dialog opened from ${source}`);
  useFeedbackDialogStore.setState({ open: true });
}

export function closeFeedbackDialog(): void {
  useFeedbackDialogStore.setState({ open: false });
}
