// The one warning line logged before every hide of the light window that the
// page starts, with who owned the window and what the surfaces showed.
import { capsuleStore } from './capsule-store';
import { lightWindowMachine } from './machine';
import { miniStore } from './mini/mini-store';

export function logLightHide(reason: string, extra: Record<string, string | number | undefined> = {}): void {
  const capsule = capsuleStore.getState();
  const mini = miniStore.getState();
  const parts = [
    `[light-hide] reason=${reason}`,
    `owner=${lightWindowMachine.state}`,
    `capsuleVisible=${capsule.visible}`,
    `capsuleShowKey=${capsule.showKey}`,
    `miniVisible=${mini.visible}`,
    `miniPhase=${mini.windowPhase}`,
    `miniShowKey=${mini.showKey}`,
  ];
  const bounds = mini.windowBounds;
  if (bounds) parts.push(`miniBounds=${Math.round(bounds.x)},${Math.round(bounds.y)} ${bounds.width}x${bounds.height}@${bounds.dpiScale}`);
  for (const [key, value] of Object.entries(extra)) if (value !== undefined) parts.push(`${key}=${value}`);
  console.warn(parts.join(' '));
}
