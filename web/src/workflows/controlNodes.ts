// The control nodes the editor makes (branch, repeat, menu, parallel) and
// the changes it makes to their arms.
import { EXPRESSION_VERSION } from './expressions';
import { newNodeId, type BranchNode, type MenuNode, type ParallelNode, type RepeatNode, type WorkflowNode } from './types';

export type ControlKind = 'branch' | 'repeat' | 'menu' | 'parallel';
export const CONTROL_KINDS: readonly ControlKind[] = ['branch', 'repeat', 'menu', 'parallel'];

export function newControlNode(kind: ControlKind): BranchNode | RepeatNode | MenuNode | ParallelNode {
  switch (kind) {
    case 'branch':
      return { nodeType: 'branch', condition: {}, then: [], else: [] };
    case 'repeat':
      return { nodeType: 'repeat', nodeId: newNodeId(), source: { version: EXPRESSION_VERSION, expressionType: 'current-input' }, outputMode: 'list', body: [] };
    case 'menu':
      return {
        nodeType: 'menu',
        nodeId: newNodeId(),
        prompt: 'Pick one',
        outputMode: 'selected-output',
        options: [
          { optionId: newNodeId(), label: 'Option 1', nodes: [] },
          { optionId: newNodeId(), label: 'Option 2', nodes: [] },
        ],
      };
    case 'parallel':
      return {
        nodeType: 'parallel',
        nodeId: newNodeId(),
        join: 'all',
        outputMode: 'list',
        branches: [
          { branchId: newNodeId(), label: 'Left', nodes: [] },
          { branchId: newNodeId(), label: 'Right', nodes: [] },
        ],
      };
  }
}

export type ArmNode = MenuNode | ParallelNode;
type Arm = { label: string; nodes: WorkflowNode[] } & ({ optionId: string } | { branchId: string });

const armsOf = (node: ArmNode): Arm[] => (node.nodeType === 'menu' ? node.options : node.branches);

function withArms(node: ArmNode, arms: Arm[]): ArmNode {
  return node.nodeType === 'menu' ? { ...node, options: arms as MenuNode['options'] } : { ...node, branches: arms as ParallelNode['branches'] };
}

/** Appends an arm with a new id, labelled by `label` (given the new arm's number). */
export function addArm(node: ArmNode, label: (n: number) => string): ArmNode {
  const arms = armsOf(node);
  const id = newNodeId();
  const arm = node.nodeType === 'menu' ? { optionId: id, label: label(arms.length + 1), nodes: [] } : { branchId: id, label: label(arms.length + 1), nodes: [] };
  return withArms(node, [...arms, arm]);
}

export function removeArm(node: ArmNode, index: number): ArmNode {
  return withArms(
    node,
    armsOf(node).filter((_, i) => i !== index),
  );
}

export function updateArm(node: ArmNode, index: number, patch: Partial<Arm>): ArmNode {
  return withArms(
    node,
    armsOf(node).map((arm, i) => (i === index ? ({ ...arm, ...patch } as Arm) : arm)),
  );
}

export const armList = armsOf;
export const armId = (arm: Arm): string => ('optionId' in arm ? arm.optionId : arm.branchId);
