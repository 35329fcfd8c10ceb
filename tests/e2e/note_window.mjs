// A plain X note (xmessage) with black text on white, for the capture tests
// and benchmarks to recognise.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

/**
 * Shows `text` in a note (its top-left corner at `at`, (700, 300) unless given)
 * and waits until it is mapped; answers the note's process.
 */
export async function showNote(wd, text, at = { x: 700, y: 300 }) {
  const note = spawn('xmessage', ['-geometry', `+${at.x}+${at.y}`, '-bg', 'white', '-fg', 'black', text], { stdio: 'ignore' });
  try {
    await wd.waitFor('the note on screen', () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'Xmessage']).toString().trim().length > 0;
      } catch {
        return false;
      }
    }, 30000);
  } catch (error) {
    note.kill();
    throw error;
  }
  return note;
}

const rootPixel = join(dirname(fileURLToPath(import.meta.url)), 'root_pixel.py');

/** Whether no other shown window lies over the note (with or without a window manager). */
export function noteOnTop() {
  try {
    const notes = execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'Xmessage']).toString().trim().split('\n');
    return notes.some((id) => spawnSync('/usr/bin/python3', [rootPixel, 'top', id], { timeout: 30_000 }).status === 0);
  } catch {
    return false;
  }
}
