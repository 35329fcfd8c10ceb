// Build-time switches of the workflow editor. They decide only what the editor
// offers; the stored format, the checks and the engine support all of it.
export interface WorkflowFeatures {
  controlNodes: boolean;
  workflowConditions: boolean;
  stepConditions: boolean;
  paramExpressions: boolean;
}

export const WORKFLOW_FEATURES: Readonly<WorkflowFeatures> = Object.freeze({
  controlNodes: false,
  workflowConditions: false,
  stepConditions: false,
  paramExpressions: false,
});
