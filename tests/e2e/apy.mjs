// An Apertium APy for end-to-end tests: the one answering on 127.0.0.1:2737
// (Debian's service or another test's), else one started for the test (on
// 127.0.0.1 only), which the test stops by its pid.
import { spawn } from 'node:child_process';
import { join } from 'node:path';

export const APY = 'http://127.0.0.1:2737';
const launcher = join(process.env.VELNOR_SOURCE ?? join(import.meta.dirname, '../..'), 'scripts/apertium-apy-loopback');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function apyAnswers() {
  try {
    return (await fetch(`${APY}/listPairs`, { signal: AbortSignal.timeout(5000) })).ok;
  } catch {
    return false;
  }
}

/** Makes sure an APy answers on 127.0.0.1:2737; answers the child started for it, if any. */
export async function ensureApy() {
  if (await apyAnswers()) return null;
  const child = spawn(launcher, ['-p', '2737', '/usr/share/apertium/modes'], { stdio: 'ignore' });
  const deadline = Date.now() + 90_000;
  while (Date.now() < deadline) {
    if (await apyAnswers()) return child;
    // Another test may have taken the port meanwhile: its APy serves as well.
    if (child.exitCode !== null && (await apyAnswers())) return null;
    await sleep(250);
  }
  throw new Error('no Apertium APy answered on 127.0.0.1:2737');
}

/** Stops the APy `ensureApy` started, if it started one. */
export async function stopApy(child) {
  if (!child || child.exitCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  process.kill(child.pid, 'SIGTERM');
  await gone;
}
