// What every part of the workflow editor reads: the draft, the catalog, the
// switches and the issues to show at a node.
import { createContext, useContext, type PointerEvent as ReactPointerEvent } from 'react';

import type { CatalogEntry } from '../../executables/types';
import type { WorkflowFeatures } from '../features';
import type { Workflow } from '../types';
import type { EditorIssue } from '../validation';

export interface EditorEnv {
  workflow: Workflow;
  entries: CatalogEntry[];
  lookup(id: string): CatalogEntry | undefined;
  features: WorkflowFeatures;
  /** Whether every issue shows now (after the first save attempt), not only those shown at once. */
  issuesVisible: boolean;
  /** The issues shown now on the node at this path. */
  issuesAt(nodePath: string): EditorIssue[];
  issueText(issue: EditorIssue): string;
  isError(issue: EditorIssue): boolean;
  startDrag(listPath: string, from: number, event: ReactPointerEvent, onMove: (from: number, to: number) => void): void;
}

export const EditorEnvContext = createContext<EditorEnv | null>(null);

export function useEditorEnv(): EditorEnv {
  const env = useContext(EditorEnvContext);
  if (!env) throw new Error('workflow editor parts need the editor around them');
  return env;
}
