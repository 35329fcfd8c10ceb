// The workflow prompt surface: the light window shows the form with which a
// running workflow asks for a value, next to where the workflow was triggered.
import { invoke } from '../host';
import { surfaceCoordinator } from './coordinator';
import { lightWindowMachine } from './machine';
import { calcPromptPosition, PROMPT_HEIGHT, PROMPT_WIDTH, type CursorInfo, type Point } from './placement';

export interface PromptSurfaceRequest {
  sessionId: string;
  triggerPoint?: Point | null;
}

let remembered: PromptSurfaceRequest | null = null;
let hiding = false;

export function rememberedPromptRequest(): PromptSurfaceRequest | null {
  return remembered;
}

/** Where the form goes for a trigger point in screen pixels (logical pixels, inside the work area). */
export async function promptPlacement(trigger: Point): Promise<Point> {
  let info: CursorInfo | null = null;
  try {
    info = await invoke<CursorInfo | null>('get_cursor_info_for_point', { x: Math.round(trigger.x), y: Math.round(trigger.y) });
  } catch (error) {
    console.warn('[workflow-prompt] monitor lookup failed:', error);
  }
  const workArea = info ? { x: info.monitor_x, y: info.monitor_y, width: info.monitor_width, height: info.monitor_height } : null;
  return calcPromptPosition(trigger, info?.dpi_scale ?? 1, workArea);
}

async function place(request: PromptSurfaceRequest): Promise<void> {
  if (request.triggerPoint) {
    const { x, y } = await promptPlacement(request.triggerPoint);
    // Closed or replaced while the monitor was looked up: that form is no longer wanted.
    if (remembered !== request || lightWindowMachine.state !== 'workflow-prompt') return;
    await invoke('position_and_show_light_window', { label: 'capsule', width: PROMPT_WIDTH, height: PROMPT_HEIGHT, x, y });
  } else {
    await invoke('show_window_no_activate', { label: 'capsule', topmost: true });
  }
}

export async function openPromptSurface(request: PromptSurfaceRequest): Promise<void> {
  remembered = request;
  const token = surfaceCoordinator.newToken(request.triggerPoint ? 'pointer' : 'programmatic');
  surfaceCoordinator.dispatch({ eventType: 'replaceSurface', surface: 'workflow-prompt', token });
  if (lightWindowMachine.state !== 'workflow-prompt' && !lightWindowMachine.to('workflow-prompt')) {
    lightWindowMachine.to('idle');
    lightWindowMachine.to('workflow-prompt');
  }
  if (!hiding) await place(request);
}

export async function closePromptSurface(sessionId: string): Promise<void> {
  if (!remembered || remembered.sessionId !== sessionId) return;
  remembered = null;
  surfaceCoordinator.dispatch({ eventType: 'closeSurface', surface: 'workflow-prompt', token: surfaceCoordinator.newToken(), reason: 'explicit-close' });
  if (lightWindowMachine.state === 'workflow-prompt') lightWindowMachine.to('idle');
  hiding = true;
  try {
    await invoke('hide_window', { label: 'capsule' });
  } finally {
    hiding = false;
  }
  // A new prompt asked for while the window was hiding.
  if (remembered) await place(remembered);
}

export function resetPromptSurfaceForTests(): void {
  remembered = null;
  hiding = false;
}
