// A registry definition as the capsule runs it.
import type { ExecutableDefinition } from '../executables';
import type { CapsuleExecutable } from './run-executable';

export function asRunnable(definition: ExecutableDefinition): CapsuleExecutable {
  return {
    id: definition.id,
    label: definition.label,
    icon: definition.icon,
    input: definition.input,
    output: definition.output,
    displayOutput: definition.displayOutput,
    execute: (context, options) =>
      definition.execute({
        ...context,
        signal: options.signal,
        surfaceInteraction: options.surfaceInteraction ? { ...options.surfaceInteraction, nativePrehide: options.nativePrehide === true } : undefined,
      }),
  };
}
