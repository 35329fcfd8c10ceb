// The main window's update state: the running version, the manual check, and
// the decision handed to the update dialog.
import { create } from 'zustand';
import type { UpdateDecision } from './update-policy';

export interface UpdaterPageState {
  currentVersion: string;
  manualCheckRunning: boolean;
  /** Each increase from -1 starts a manual check in the dialog. */
  checkTrigger: number;
  seeded: { trigger: number; decision: UpdateDecision } | null;
  dialogOpen: boolean;
  degradedShown: boolean;
}

export const initialUpdaterPageState: UpdaterPageState = {
  currentVersion: '',
  manualCheckRunning: false,
  checkTrigger: -1,
  seeded: null,
  dialogOpen: false,
  degradedShown: false,
};

export const useUpdaterPage = create<UpdaterPageState>(() => ({ ...initialUpdaterPageState }));
