// Management mode's editor of the translation default set: which services
// the panel runs and how each card is displayed.
import { PlayCircle, Trash2 } from 'lucide-react';
import { useState } from 'react';
import { commandBus } from '../../command-bus/command-bus';
import { AppSwitch } from '../../shell/components/AppSwitch';
import { useAppTranslation } from '../../shell/i18n';
import { localSet, useLocalValue } from '../../shell/store';
import { parseCapabilityRefKey } from '../../shell/instances/refs';
import { usePanelStore, type DisplayMode } from '../panel-store';
import { useTranslationSlot } from '../slots';
import { removeMember, writeDisplayMode, writeEnabled } from './default-set-rows';
import type { DefaultSetRow } from './result-area-model';

const STATUS_KEYS: Record<string, string> = {
  'missing-provider': 'translation.manage.status.missingProvider',
  'missing-config': 'translation.manage.status.missingConfig',
  'service-disabled': 'translation.manage.status.serviceDisabled',
  'capability-disabled': 'translation.manage.status.capabilityDisabled',
  'extension-disabled': 'translation.manage.status.extensionDisabled',
  unavailable: 'translation.manage.status.unavailable',
};

const MODES: Array<{ id: DisplayMode; label: string }> = [
  { id: 'expanded', label: 'translation.manage.expanded' },
  { id: 'collapsed-lazy', label: 'translation.manage.collapsedLazy' },
  { id: 'collapsed-eager', label: 'translation.manage.collapsedEager' },
];

function statusKey(row: DefaultSetRow): string | null {
  if (row.status === 'ready') return null;
  if (row.status === 'unavailable') return STATUS_KEYS[row.unavailableReason ?? ''] ?? STATUS_KEYS.unavailable;
  return STATUS_KEYS[row.status];
}

export function DefaultSetEditor({ rows, onOpenSettings }: { rows: DefaultSetRow[]; onOpenSettings: (refKey: string) => void }) {
  const { t } = useAppTranslation();
  const markDirty = usePanelStore((s) => s.markManageDirty);
  const hintDismissed = useLocalValue<boolean>('local.translation.manageInteractionHintDismissed') === true;
  const [hintGone, setHintGone] = useState(false);
  const resultSlot = useTranslationSlot('builtin.translation/result-executables');
  const change = (apply: () => void) => {
    apply();
    markDirty();
  };
  const dismissHint = () => {
    setHintGone(true);
    localSet('local.translation.manageInteractionHintDismissed', true).catch((error) =>
      console.warn('[translation-manage] save interaction hint dismissal failed:', error),
    );
  };
  const effective = rows.filter((r) => r.effective);
  const inactive = rows.filter((r) => !r.effective);
  const rowView = (row: DefaultSetRow) => {
    const status = statusKey(row);
    return (
      <li key={row.refKey} className="vl-manage-row" data-tone={row.effective ? 'neutral' : 'amber'} style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <button type="button" className="vl-link-button" onClick={() => onOpenSettings(row.refKey)}>
          {t(row.label, { defaultValue: row.label })}
        </button>
        {status ? <span className="vl-chip vl-tone--warning">{t(status)}</span> : null}
        {row.status === 'unavailable' && row.unavailableReason === 'capability-disabled' && parseCapabilityRefKey(row.refKey)?.ownerType === 'service' ? (
          <button type="button" aria-label={t('translation.manage.enableCapability')} onClick={() => void commandBus.execute('extension.capabilityInstance.setEnabled', { enabled: true, refKey: row.refKey })}>
            <PlayCircle size={14} aria-hidden />
          </button>
        ) : null}
        {row.status === 'missing-provider' ? (
          <button type="button" aria-label={t('common.action.remove')} onClick={() => change(() => removeMember(row.refKey))}>
            <Trash2 size={14} aria-hidden />
          </button>
        ) : null}
        {row.enabled && row.provider ? (
          <select
            aria-label={t('translation.manage.display')}
            value={row.displayMode}
            onChange={(e) => change(() => writeDisplayMode(row.refKey, e.target.value as DisplayMode, row.status === 'ready' || row.status === 'missing-config', '[translation-manage] save default set failed:'))}
          >
            {MODES.map((mode) => (
              <option key={mode.id} value={mode.id}>
                {t(mode.label)}
              </option>
            ))}
          </select>
        ) : null}
        <AppSwitch
          checked={row.enabled}
          disabled={row.status === 'missing-provider'}
          aria-label={row.enabled ? t('common.action.disable') : t('common.action.enable')}
          onCheckedChange={(enabled: boolean) => change(() => writeEnabled(row.refKey, enabled))}
        />
      </li>
    );
  };
  return (
    <div className="vl-manage-editor">
      {!hintDismissed && !hintGone ? (
        <div className="vl-manage-hint">
          {t('translation.manage.interactionHint')}{' '}
          <button type="button" onClick={dismissHint}>
            {t('translation.manage.interactionHintDismiss')}
          </button>
        </div>
      ) : null}
      <section>
        <h3>{t('translation.manage.resultCardButtons')}</h3>
        {resultSlot?.Editor ? <resultSlot.Editor /> : null}
      </section>
      <section>
        <h3>{t('translation.manage.cards')}</h3>
        <ul>{effective.map(rowView)}</ul>
      </section>
      {inactive.length > 0 ? (
        <section>
          <h3>{t('translation.manage.inactiveSection')}</h3>
          <ul>{inactive.map(rowView)}</ul>
        </section>
      ) : null}
    </div>
  );
}
