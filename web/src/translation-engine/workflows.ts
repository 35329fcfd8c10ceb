// What the engine needs of the user's workflows: the ones that declare a
// capability, running one, and the hash of its definition. The workflows
// area plugs its functions in; until it does, there are no workflow providers.
import type { WorkflowCapabilityProvider } from './targets';

export interface WorkflowOutput {
  type: string;
  value: unknown;
}

export interface WorkflowCapabilityServices {
  listWorkflowCapabilityProviders(): Promise<WorkflowCapabilityProvider[]>;
  executeWorkflowCapabilityProvider(
    ref: { source: 'workflow'; workflowId: string },
    options: { startInput: { type: 'text'; value: string }; signal: AbortSignal; sourceProcess?: string },
  ): Promise<WorkflowOutput>;
  resolveWorkflowCapabilityConfigHash(providerRefKey: string): Promise<string | null>;
}

const NO_WORKFLOWS: WorkflowCapabilityServices = {
  listWorkflowCapabilityProviders: async () => [],
  executeWorkflowCapabilityProvider: async () => {
    throw new Error('Workflows are not available');
  },
  resolveWorkflowCapabilityConfigHash: async () => null,
};

let services: WorkflowCapabilityServices = NO_WORKFLOWS;

export function setWorkflowCapabilityServices(next: WorkflowCapabilityServices | null): void {
  services = next ?? NO_WORKFLOWS;
}

export function workflowCapabilityServices(): WorkflowCapabilityServices {
  return services;
}
