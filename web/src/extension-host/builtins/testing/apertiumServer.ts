// Test harness: a real Apertium APy server on a free loopback port, started
// for the tests and stopped by its process id.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';

export const APY_MODES = '/usr/share/apertium/modes';
/**
 * Debian's apertium-apy, listening on 127.0.0.1 only: the checkout's launcher,
 * found upwards from here (benchmarks run this file from a bundle elsewhere).
 */
function apyLauncher(): string {
  for (let dir = import.meta.dirname; dir !== dirname(dir); dir = dirname(dir)) {
    const launcher = join(dir, 'scripts/apertium-apy-loopback');
    if (existsSync(launcher)) return launcher;
  }
  throw new Error('scripts/apertium-apy-loopback not found above ' + import.meta.dirname);
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

/** A loopback port that nothing listens on (it was free a moment ago). */
export const closedPort = freePort;

export interface ApyServer {
  url: string;
  stop(): Promise<void>;
}

/** Starts apertium-apy and waits until it lists its pairs; fails when it cannot. */
export async function startApy(timeoutMs = 60_000): Promise<ApyServer> {
  const port = await freePort();
  const child: ChildProcess = spawn(apyLauncher(), ['-p', String(port), APY_MODES], { stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  child.stderr?.on('data', (chunk) => (output += String(chunk)));
  const exited = new Promise<never>((_, reject) => {
    child.once('error', (error) => reject(new Error(`apertium-apy could not start: ${error.message}`)));
    child.once('exit', (code) => reject(new Error(`apertium-apy exited with ${code}: ${output.slice(-2000)}`)));
  });
  exited.catch(() => undefined); // a later stop() also ends it
  const url = `http://127.0.0.1:${port}`;
  const stop = async () => {
    if (child.exitCode !== null || child.pid === undefined) return;
    const gone = new Promise((resolve) => child.once('exit', resolve));
    process.kill(child.pid, 'SIGTERM');
    await gone;
  };
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const ready = await Promise.race([fetch(`${url}/listPairs`).then((r) => r.ok), exited]);
      if (ready) return { url, stop };
    } catch (error) {
      if (child.exitCode !== null || (error as Error).message.startsWith('apertium-apy')) throw error;
    }
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`apertium-apy did not answer on ${url} within ${timeoutMs} ms`);
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}
