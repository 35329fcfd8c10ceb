// What the workflow page tests share: a DOM with texts, a shell host, and the
// built-ins and workflow nodes in the window's catalog.
import { cleanup } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach } from 'vitest';
import { registerBuiltinsInto } from '../../executables/builtins';
import { executableCatalog, executableMap } from '../../executables/registry';
import { initI18n } from '../../shell/i18n';
import { storeGet } from '../../shell/store';
import { stubElementMethods, stubMatchMedia, stubPointerEvent } from '../../shell/testing/dom-stubs';
import { startShellHost } from '../../shell/testing/shell-host';
import { registerWorkflowNodes } from '../registration';

export function useWorkflowPageSetup(): void {
  beforeAll(async () => {
    stubMatchMedia();
    stubPointerEvent();
    stubElementMethods();
    await initI18n('en');
  });

  beforeEach(async () => {
    const host = await startShellHost();
    host.handle('get_cursor_info', () => ({ x: 0, y: 0 }));
    registerBuiltinsInto(executableMap, executableCatalog, storeGet);
    registerWorkflowNodes();
    await Promise.resolve();
  });

  afterEach(cleanup);
}
