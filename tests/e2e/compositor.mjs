// A compositing manager (xcompmgr) for end-to-end scripts, started and
// stopped by its own process, and whether one composites the screen.
import { spawn, spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const probe = join(dirname(fileURLToPath(import.meta.url)), 'root_pixel.py');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const compositing = () => spawnSync('python3', [probe, 'compositing']).status === 0;

export const startCompositor = () => spawn('xcompmgr', [], { stdio: 'ignore' });

// Ends the compositor and waits until nothing composites the screen (the
// next step, or the next program, must find it so).
export async function stopCompositor(compositor) {
  if (!compositor || compositor.exitCode !== null || compositor.signalCode !== null) return;
  const exited = new Promise((resolve) => compositor.once('exit', resolve));
  compositor.kill();
  await exited;
  const deadline = Date.now() + 60000;
  while (compositing() && Date.now() < deadline) await sleep(100);
}
