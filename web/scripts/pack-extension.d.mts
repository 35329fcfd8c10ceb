export function packExtension(name: string): Promise<Buffer>;
