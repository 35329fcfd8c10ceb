// The executable catalog as a React value that follows its changes.
import { useEffect, useState } from 'react';

import { executableCatalog } from '../index';
import type { CatalogEntry } from '../types';

export function useCatalogEntries(): CatalogEntry[] {
  const [entries, setEntries] = useState(() => executableCatalog.list());
  useEffect(() => executableCatalog.subscribe(() => setEntries(executableCatalog.list())), []);
  return entries;
}
