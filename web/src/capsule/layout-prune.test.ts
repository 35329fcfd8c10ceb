import { describe, expect, it } from 'vitest';
import { pruneOrphanLayoutEntries, type CapsuleLayoutItem } from './layout';

const ref = (instance: string, cap: string) => `capability-ref:v1:service:${encodeURIComponent(instance)}:${cap}`;
const KEPT = ref('extension:official/velnor.ai#kept000001', 'cap-01jzk7t9e5b9tk3d1z2e3h0ab1');
const GONE_INSTANCE = ref('extension:official/velnor.ai#gone000001', 'cap-01jzk7t9e5b9tk3d1z2e3h0ab2');
const GONE_REF = ref('extension:official/velnor.ai#kept000001', 'cap-01jzk7t9e5b9tk3d1z2e3h0ab3');
const exec = (executableId: string) => ({ id: executableId, type: 'executable' as const, executableId });
const layout: CapsuleLayoutItem[] = [
  exec('app:core/copy'),
  exec(KEPT),
  exec(GONE_INSTANCE),
  { id: 'g', type: 'group', groupRole: 'custom', label: 'G', icon: 'Folder', triggerMode: 'hover', presentation: 'arc', children: [exec(GONE_REF), exec('app:core/cut')] },
];

describe('the start-up clean-up of the capsule layout', () => {
  it.each([
    ['instances and references known', { instanceIds: new Set(['extension:official/velnor.ai#kept000001']), refKeys: new Set([KEPT]) }, [GONE_INSTANCE, GONE_REF]],
    ['references not judged', { instanceIds: new Set(['extension:official/velnor.ai#kept000001']), refKeys: null }, [GONE_INSTANCE]],
    ['no instance left', { instanceIds: new Set<string>(), refKeys: null }, [KEPT, GONE_INSTANCE, GONE_REF]],
  ])('%s', (_, orphans, removed) => {
    const pruned = pruneOrphanLayoutEntries(layout, orphans);
    expect(pruned.removed).toEqual(removed);
    const ids = JSON.stringify(pruned.layout);
    for (const id of removed) expect(ids).not.toContain(id);
    expect(ids).toContain('app:core/copy');
    expect(ids).toContain('app:core/cut');
  });
});
