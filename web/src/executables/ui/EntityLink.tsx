// A link from an entry to the place where its service, capability, workflow
// or extension is configured, in the main window.
import { useState, type ReactElement, type ReactNode } from 'react';
import { ArrowUpRight } from 'lucide-react';

import { commandBus } from '../../command-bus';
import { invoke } from '../../host';
import { AppTooltip, type TooltipSide } from '../../shell/components/tooltip';
import { useAppTranslation } from '../../shell/i18n';

export type EntityLinkTarget =
  | { type: 'service'; instanceId: string }
  | { type: 'capability'; instanceId: string; capabilityInstanceRefKey: string }
  | { type: 'workflow'; workflowId: string }
  | { type: 'extension'; extensionId: string };

/** The command and arguments that open a target. */
export function entityLinkCommand(target: EntityLinkTarget): [string, Record<string, string>] {
  switch (target.type) {
    case 'service':
      return ['window.openExtensionSettings', { instanceId: target.instanceId }];
    case 'capability':
      return ['window.openExtensionSettings', { instanceId: target.instanceId, highlightCapabilityRef: target.capabilityInstanceRefKey }];
    case 'workflow':
      return ['window.openWorkflowSettings', { workflowId: target.workflowId }];
    case 'extension':
      return ['window.openExtensionDetails', { extensionId: target.extensionId }];
  }
}

export async function openEntityLink(target: EntityLinkTarget): Promise<void> {
  const [command, args] = entityLinkCommand(target);
  await commandBus.execute(command, args);
  await invoke('show_main_window');
}

export interface EntityLinkProps {
  target: EntityLinkTarget;
  tooltipSide?: TooltipSide;
  externalIndicator?: boolean;
  stopPropagation?: boolean;
  children: ReactNode;
}

export function EntityLink({ target, tooltipSide = 'top', externalIndicator = false, stopPropagation = false, children }: EntityLinkProps): ReactElement {
  const { t } = useAppTranslation();
  const [pointed, setPointed] = useState(false);
  const tooltip =
    target.type === 'workflow'
      ? t('workflow.goToWorkflow', { defaultValue: 'Go to workflow' })
      : target.type === 'extension'
        ? t('extensions.goToExtension', { defaultValue: 'Go to extension details' })
        : t('services.goToService', { defaultValue: 'Go to service config' });
  return (
    <AppTooltip content={tooltip} side={tooltipSide}>
      <button
        type="button"
        className="entity-link vl-link-button"
        onPointerEnter={() => setPointed(true)}
        onPointerLeave={() => setPointed(false)}
        onFocus={() => setPointed(true)}
        onBlur={() => setPointed(false)}
        onClick={(event) => {
          if (stopPropagation) event.stopPropagation();
          void openEntityLink(target).catch((error) => console.warn('[entity-link] open failed:', error));
        }}
      >
        {children}
        {externalIndicator && pointed && <ArrowUpRight size={12} aria-hidden="true" data-external-indicator />}
      </button>
    </AppTooltip>
  );
}
