// One line describing the light window's geometry after a size or show
// request: what was asked for against what the window really measures.
import { currentWindow } from '../host';

export interface Size {
  width: number;
  height: number;
}

export type GeometryLevel = 'debug' | 'info';

const one = (n: number) => n.toFixed(1);

/** The line's text; a warning when the window is off the request by 1 logical pixel or more. */
export function geometryLine(
  tag: string,
  phase: string,
  content: Size,
  requested: Size,
  physical: Size,
  scale: number,
  pos: { x: number; y: number },
  extra: string[] = [],
): { line: string; warn: boolean } {
  const s = scale > 0 ? scale : 1;
  const actual = { width: physical.width / s, height: physical.height / s };
  const delta = { width: actual.width - requested.width, height: actual.height - requested.height };
  const parts = [
    `[${tag}]`,
    `phase=${phase}`,
    `content=${one(content.width)}x${one(content.height)}`,
    `requested=${one(requested.width)}x${one(requested.height)}`,
    `actual=${one(actual.width)}x${one(actual.height)} logical (${physical.width}x${physical.height} @${s.toFixed(2)})`,
    `delta=${one(delta.width)}x${one(delta.height)}`,
    `pos=${one(pos.x / s)},${one(pos.y / s)}`,
    ...extra,
  ];
  return { line: parts.join(' | '), warn: Math.abs(delta.width) >= 1 || Math.abs(delta.height) >= 1 };
}

export async function logWindowGeometry(tag: string, phase: string, content: Size, requested: Size, level: GeometryLevel = 'debug', extra: string[] = []): Promise<void> {
  try {
    const window = currentWindow();
    const [scale, size, pos] = await Promise.all([window.scaleFactor(), window.innerSize(), window.outerPosition()]);
    const { line, warn } = geometryLine(tag, phase, content, requested, size, scale, pos, extra);
    if (warn) console.warn(line);
    else if (level === 'info') console.info(line);
    else console.debug(line);
  } catch (error) {
    console.warn(`[${tag}] phase=${phase} failed to read window metrics:`, error);
  }
}
