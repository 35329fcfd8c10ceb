// The page's record of failed store steps (opening, migrating, saving). The
// main window shows the list so that the user learns that settings may be off.

export type MigrationFailureKind = 'kv' | 'sqlite';

export interface MigrationFailure {
  kind: MigrationFailureKind;
  storeName: string;
  stepId: string;
  message: string;
  /** ISO 8601 time of the failure. */
  at: string;
}

export interface MigrationHealth {
  ok: boolean;
  failures: MigrationFailure[];
}

type Listener = (health: MigrationHealth) => void;

const failures: MigrationFailure[] = [];
const listeners = new Set<Listener>();

export function getMigrationHealth(): MigrationHealth {
  return { ok: failures.length === 0, failures: failures.map((f) => ({ ...f })) };
}

export function subscribeMigrationHealth(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export function recordMigrationFailure(
  kind: MigrationFailureKind,
  storeName: string,
  stepId: string,
  error: unknown,
): void {
  failures.push({ kind, storeName, stepId, message: messageOf(error), at: new Date().toISOString() });
  const health = getMigrationHealth();
  for (const listener of [...listeners]) {
    try {
      listener(health);
    } catch (listenerError) {
      console.error('[migration] health listener failed:', listenerError);
    }
  }
}

/** Empties the list and the listeners; for tests. */
export function resetMigrationHealthForTests(): void {
  failures.length = 0;
  listeners.clear();
}
