// Update checks of the installed extensions, run as tasks the pages and the
// local command server poll by id.
import { compareVersions, type InstallSource } from './manifest';
import { finalizeInstall, confirmationOf, prepareUrlInstall, type InstallContext, type InstalledExtension, type PendingInstall } from './installs';

export type UpdateTaskStatus = 'queued' | 'running' | 'succeeded' | 'failed';

export interface UpdateOutcome {
  localId: string;
  status: 'up-to-date' | 'updated' | 'confirmation-required' | 'failed' | 'skipped';
  currentVersion: string;
  latestVersion?: string;
  error?: string;
}

export interface ExtensionUpdateTask {
  taskId: string;
  scope: 'single' | 'all';
  localId?: string;
  status: UpdateTaskStatus;
  startedAt: number;
  updatedAt: number;
  finishedAt?: number;
  checkedCount: number;
  updatedCount: number;
  error?: string;
  results: UpdateOutcome[];
}

export const FINISHED_TASK_TTL_MS = 600_000;
export const FINISHED_TASK_LIMIT = 100;

export interface UpdateTaskDeps {
  /** The installed extensions to look at. */
  installed(): InstalledExtension[];
  checkOne(extension: InstalledExtension): Promise<UpdateOutcome>;
  now?: () => number;
  newId?: () => string;
}

function summary(task: ExtensionUpdateTask): Pick<ExtensionUpdateTask, 'taskId' | 'status' | 'scope'> {
  return { taskId: task.taskId, status: task.status, scope: task.scope };
}

export class ExtensionUpdateTasks {
  private readonly active = new Map<string, ExtensionUpdateTask>();
  /** Finished tasks, least recently used first (Map order). */
  private readonly finished = new Map<string, ExtensionUpdateTask>();
  private readonly now: () => number;
  private readonly newId: () => string;

  constructor(private readonly deps: UpdateTaskDeps) {
    this.now = deps.now ?? Date.now;
    this.newId = deps.newId ?? (() => crypto.randomUUID());
  }

  startAll(): Pick<ExtensionUpdateTask, 'taskId' | 'status' | 'scope'> {
    const running = [...this.active.values()];
    const all = running.find((t) => t.scope === 'all');
    if (all) return summary(all);
    const single = running.find((t) => t.scope === 'single');
    if (single) {
      const failed = this.create('all');
      this.finish(failed, 'failed', `Update check already running for ${single.localId}`);
      return summary(failed);
    }
    return summary(this.launch(this.create('all'), this.deps.installed()));
  }

  startSingle(localId: string): Pick<ExtensionUpdateTask, 'taskId' | 'status' | 'scope'> {
    const covering = [...this.active.values()].find((t) => t.scope === 'all' || t.localId === localId);
    if (covering) return summary(covering);
    const task = this.create('single', localId);
    const target = this.deps.installed().filter((e) => e.localId === localId);
    if (target.length === 0) {
      this.finish(task, 'failed', `Extension not installed: ${localId}`);
      return summary(task);
    }
    return summary(this.launch(task, target));
  }

  /** A copy of the task, or null when it is unknown or expired. */
  getStatus(taskId: string): ExtensionUpdateTask | null {
    const active = this.active.get(taskId);
    if (active) return structuredClone(active);
    this.expire();
    const done = this.finished.get(taskId);
    if (!done) return null;
    this.finished.delete(taskId);
    this.finished.set(taskId, done);
    return structuredClone(done);
  }

  private create(scope: 'single' | 'all', localId?: string): ExtensionUpdateTask {
    const at = this.now();
    return {
      taskId: this.newId(),
      scope,
      ...(localId !== undefined ? { localId } : {}),
      status: 'queued',
      startedAt: at,
      updatedAt: at,
      checkedCount: 0,
      updatedCount: 0,
      results: [],
    };
  }

  private launch(task: ExtensionUpdateTask, targets: InstalledExtension[]): ExtensionUpdateTask {
    this.active.set(task.taskId, task);
    void this.run(task, targets);
    return task;
  }

  private async run(task: ExtensionUpdateTask, targets: InstalledExtension[]): Promise<void> {
    await Promise.resolve();
    this.touch(task, { status: 'running' });
    const failures: string[] = [];
    for (const extension of targets) {
      let outcome: UpdateOutcome;
      try {
        outcome = await this.deps.checkOne(extension);
      } catch (error) {
        outcome = { localId: extension.localId, status: 'failed', currentVersion: extension.version, error: error instanceof Error ? error.message : String(error) };
      }
      task.results.push(outcome);
      if (outcome.status === 'failed') failures.push(`${extension.localId}: ${outcome.error ?? 'failed'}`);
      this.touch(task, {
        checkedCount: task.checkedCount + 1,
        updatedCount: task.updatedCount + (outcome.status === 'updated' ? 1 : 0),
      });
    }
    if (task.scope === 'single' && failures.length > 0) this.finish(task, 'failed', task.results[0]?.error ?? failures[0]);
    else this.finish(task, 'succeeded', failures.length > 0 ? failures.join('; ') : undefined);
  }

  private touch(task: ExtensionUpdateTask, changes: Partial<ExtensionUpdateTask>): void {
    Object.assign(task, changes, { updatedAt: this.now() });
  }

  private finish(task: ExtensionUpdateTask, status: 'succeeded' | 'failed', error?: string): void {
    this.touch(task, { status, finishedAt: this.now(), ...(error !== undefined ? { error } : {}) });
    this.active.delete(task.taskId);
    this.finished.set(task.taskId, task);
    this.expire();
  }

  private expire(): void {
    const cutoff = this.now() - FINISHED_TASK_TTL_MS;
    for (const [id, task] of this.finished) if ((task.finishedAt ?? 0) <= cutoff) this.finished.delete(id);
    while (this.finished.size > FINISHED_TASK_LIMIT) this.finished.delete(this.finished.keys().next().value as string);
  }
}

/** What a repository lists for the newest version of a package. */
export interface RepositoryRelease {
  id: string;
  version: string;
  downloadUrl: string;
  sha256: string;
}

function parseRelease(value: unknown): RepositoryRelease {
  const r = value as Partial<RepositoryRelease> | null;
  if (!r || typeof r.id !== 'string' || typeof r.version !== 'string' || typeof r.downloadUrl !== 'string' || typeof r.sha256 !== 'string') {
    throw new Error('Extension repository answered an invalid release record');
  }
  return { id: r.id, version: r.version, downloadUrl: r.downloadUrl, sha256: r.sha256 };
}

/** Fetches the package a repository lists, with its listed SHA-256, id and version checked; nothing is installed yet. */
export async function prepareReleaseInstall(release: unknown, context: InstallContext, source: InstallSource): Promise<PendingInstall> {
  const latest = parseRelease(release);
  const pending = await prepareUrlInstall(latest.downloadUrl, context, { sha256: latest.sha256, localId: latest.id, source });
  if (pending.manifest.version !== latest.version) {
    throw new Error(`Extension package version ${pending.manifest.version} differs from the listed ${latest.version}`);
  }
  return pending;
}

/**
 * Checks one extension against its repository. A newer release is fetched with
 * its listed SHA-256, must carry the same id and a newer version, and is
 * installed at once only when it asks for no new permission.
 */
export async function checkExtensionUpdate(
  extension: InstalledExtension,
  release: unknown,
  context: InstallContext,
): Promise<UpdateOutcome> {
  const latest = parseRelease(release);
  const base = { localId: extension.localId, currentVersion: extension.version, latestVersion: latest.version };
  if (latest.id !== extension.localId) throw new Error(`Extension repository lists "${latest.id}" for "${extension.localId}"`);
  if (compareVersions(latest.version, extension.version) <= 0) return { ...base, status: 'up-to-date' };
  const pending = await prepareReleaseInstall(latest, context, extension.origin === 'official' ? 'official-source' : 'url');
  const widened = pending.manifest.permissions.some((p) => !extension.permissions.includes(p));
  if (widened) return { ...base, status: 'confirmation-required' };
  await finalizeInstall(pending, confirmationOf(pending));
  return { ...base, status: 'updated' };
}
