export function packExtension(name: string, manifestChanges?: Record<string, unknown>): Promise<Buffer>;
export function packArguments(args: string[]): { name: string; id: string | null; output: string } | { error: string };
