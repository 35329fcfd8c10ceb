// The web UI's side of application updates: the build's channel, when to
// look for a new version, how the host's check is combined with the maker's
// update policy, and the download and installation of a chosen update.
import type { DirectUpdaterCheckRequest, DownloadEvent } from '../../host/updater';
import type { ReleaseSettings } from '../build-settings';
import {
  BLOCKED_FALLBACK_REASON,
  contentLocaleOf,
  validatePolicy,
  type PolicyLevel,
  type PolicyResult,
  type UpdatePolicy,
} from './policy';

export const AUTO_CHECK_COOLDOWN_MS = 86_400_000;
export const CHECK_TIMEOUT_MS = 15_000;
export const DIALOG_RETRY_MS = 60_000;
export const DEGRADED_AFTER_FAILURES = 3;
export const HEARTBEAT_MS = 3_600_000;
export const EMERGENCY_CHECK_THROTTLE_MS = 3_600_000;
export const POLICY_FETCH_TIMEOUT_MS = 10_000;

export type Track = 'stable' | 'beta';
export type Trigger = 'auto' | 'manual' | 'heartbeat';

export interface UpdaterEnvironment {
  channel: 'direct' | 'msstore';
  appPlatform: 'win32' | 'darwin' | 'linux';
  updaterPlatform: 'windows' | 'macos' | 'linux';
  showUpdaterUI: boolean;
  updaterAvailable: boolean;
}

export function updaterEnvironment(channel: 'direct' | 'msstore', platform: string): UpdaterEnvironment {
  const name = platform.toLowerCase();
  const appPlatform = name === 'win32' || name === 'windows' ? 'win32' : name === 'darwin' || name === 'macos' || name === 'mac' ? 'darwin' : 'linux';
  return {
    channel,
    appPlatform,
    updaterPlatform: appPlatform === 'win32' ? 'windows' : appPlatform === 'darwin' ? 'macos' : 'linux',
    showUpdaterUI: channel !== 'msstore',
    updaterAvailable: channel === 'direct',
  };
}

/** What the host hands back for an offered update (the host API's `Update`). */
export interface DirectUpdateLike {
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown>;
  download(onEvent?: (event: DownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
}

export interface UpdateInfo {
  version: string;
  date?: string;
  body?: string;
  notesI18n?: Partial<Record<'zh-hans' | 'zh-hant' | 'ja' | 'ko', string>>;
  artifactUrl?: string;
}

export type UpdateDecision = (
  | { status: 'up-to-date' }
  | { status: 'available'; update: UpdateInfo; policy?: UpdatePolicy }
  | { status: 'skipped'; update: UpdateInfo; skippedVersion: string }
  | { status: 'required'; update: UpdateInfo; policy?: UpdatePolicy }
  | { status: 'blocked'; reason: string; manualUrl?: string; policy?: UpdatePolicy }
  | { status: 'error'; error: string; degraded: boolean }
) & { track?: Track };

export interface AutoCheckEligibility {
  eligible: boolean;
  autoCheckEnabled: true;
  cooldownElapsed: boolean;
  lastAutoCheckAt: number | null;
  nextAutoCheckAt: number | null;
  reason: 'unavailable' | 'cooldown' | 'dialog-active' | 'eligible';
}

export interface InstallAttempt {
  status: 'running' | 'succeeded' | 'failed';
  phase: 'download' | 'install' | 'relaunch';
  version: string;
  artifactUrl: string | null;
  manualUrl: string;
  startedAt: string;
  completedAt: string | null;
  contentLength: number | null;
  downloadedBytes: number;
  error: string | null;
}

export interface InstallProgress {
  event: 'Started' | 'Progress' | 'Finished';
  data: { contentLength?: number; downloaded: number };
}

export class UpdaterInstallError extends Error {
  readonly details: InstallAttempt;
  constructor(message: string, attempt: InstallAttempt, cause: unknown) {
    super(message, { cause });
    this.name = 'UpdaterInstallError';
    this.details = attempt;
  }
}

export interface UpdaterDeps {
  environment: UpdaterEnvironment;
  settings: ReleaseSettings;
  directCheck(request: DirectUpdaterCheckRequest): Promise<DirectUpdateLike | null>;
  appVersion(): Promise<string>;
  localGet(key: string): unknown;
  localSet(key: string, value: unknown): Promise<void>;
  fetch(url: string, init: RequestInit): Promise<Response>;
  relaunch(): Promise<void>;
  now?: () => number;
  setTimeout?: (callback: () => void, ms: number) => unknown;
  clearTimeout?: (handle: unknown) => void;
}

// A decision's level: its policy's for offers and blocks, else "normal".
export function decisionLevel(decision: UpdateDecision): PolicyLevel {
  if (decision.status === 'available' || decision.status === 'required' || decision.status === 'blocked') return decision.policy?.level ?? 'normal';
  return 'normal';
}

export function isOrdinaryOffer(decision: UpdateDecision): boolean {
  return decision.status === 'available' && decisionLevel(decision) === 'normal';
}

/** The release notes of an offered update for an interface language. */
export function releaseNotesFor(update: UpdateInfo, language: string | null | undefined): string | undefined {
  const locale = contentLocaleOf(language);
  if (locale !== 'en') {
    const localized = update.notesI18n?.[locale]?.trim();
    if (localized) return localized;
  }
  const body = update.body?.trim();
  return body || undefined;
}

export function installAttemptOf(error: unknown): InstallAttempt | null {
  return error instanceof UpdaterInstallError ? error.details : null;
}

function updateInfoOf(update: DirectUpdateLike): UpdateInfo {
  const info: UpdateInfo = { version: update.version };
  if (update.date) info.date = update.date;
  if (update.body) info.body = update.body;
  const notes = update.rawJson?.notes_i18n;
  if (notes && typeof notes === 'object' && !Array.isArray(notes)) {
    const picked: NonNullable<UpdateInfo['notesI18n']> = {};
    for (const locale of ['zh-hans', 'zh-hant', 'ja', 'ko'] as const) {
      const text = (notes as Record<string, unknown>)[locale];
      if (typeof text === 'string' && text.trim() !== '') picked[locale] = text;
    }
    if (Object.keys(picked).length > 0) info.notesI18n = picked;
  }
  const url = update.rawJson?.url;
  if (typeof url === 'string' && url !== '') {
    info.artifactUrl = url;
  } else {
    const platforms = update.rawJson?.platforms;
    if (platforms && typeof platforms === 'object') {
      for (const entry of Object.values(platforms as Record<string, unknown>)) {
        const candidate = (entry as { url?: unknown } | null)?.url;
        if (typeof candidate === 'string' && candidate !== '') {
          info.artifactUrl = candidate;
          break;
        }
      }
    }
  }
  return info;
}

/** Decides what to offer from an update, the skipped version and a policy. */
export function decideUpdate(update: UpdateInfo | null, skippedVersion: string | null, policy: UpdatePolicy | null): UpdateDecision {
  if (!update) return { status: 'up-to-date' };
  const applies = policy && (policy.targetVersion === undefined || policy.targetVersion === update.version) ? policy : null;
  const level = applies?.level ?? 'normal';
  const withPolicy = applies ? { policy: applies } : {};
  if (level === 'blocked') {
    return {
      status: 'blocked',
      reason: applies?.message?.en ?? BLOCKED_FALLBACK_REASON,
      ...(applies?.manualUrl ? { manualUrl: applies.manualUrl } : {}),
      ...withPolicy,
    };
  }
  if (level === 'required') return { status: 'required', update, ...withPolicy };
  if (skippedVersion !== null && skippedVersion === update.version && level === 'normal') {
    return { status: 'skipped', update, skippedVersion };
  }
  return { status: 'available', update, ...withPolicy };
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // plain text below
  }
  return String(error);
}

function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout>;
  return Promise.race([
    promise,
    new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(message)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

export function createUpdater(deps: UpdaterDeps) {
  const env = deps.environment;
  const now = deps.now ?? (() => Date.now());
  const schedule = deps.setTimeout ?? ((callback: () => void, ms: number) => setTimeout(callback, ms));
  const cancel = deps.clearTimeout ?? ((handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>));
  const updates = new WeakMap<UpdateInfo, DirectUpdateLike>();
  const state = {
    lastCheckStatus: null as string | null,
    lastCheckTime: null as string | null,
    lastCheckTriggerSource: null as Trigger | null,
    lastDecision: null as UpdateDecision | null,
    lastAutoCheckEligibility: null as AutoCheckEligibility | null,
    lastPolicyUrl: null as string | null,
    lastPolicyStatus: null as string | null,
    lastPolicyLevel: null as string | null,
    lastPolicyError: null as string | null,
    lastPolicyCheckTime: null as string | null,
    nextPolicyCheckAt: null as string | null,
    degradedToastShown: false,
    lastInstallAttempt: null as InstallAttempt | null,
    lastEmergencyCheckAt: 0,
  };
  const iso = (ms = now()) => new Date(ms).toISOString();

  function currentTrack(): Track {
    return deps.localGet('local.updater.track') === 'beta' ? 'beta' : 'stable';
  }

  function base(track: Track): string {
    return `${deps.settings.releaseHost.replace(/\/+$/, '')}/updates/${env.updaterPlatform}/${env.channel}/${track}`;
  }

  function endpoints(track: Track): [string, string] {
    return [`${base(track)}/from/{{current_version}}.json`, `${base(track)}/latest.json`];
  }

  function policyAddresses(track: Track, version: string): [string, string] {
    return [`${base(track)}/policies/from/${version}.json`, `${base(track)}/policies/latest.json`];
  }

  function isCurrentTrack(decision: { track?: string }): boolean {
    return decision.track === undefined || decision.track === currentTrack();
  }

  async function fetchPolicy(version: string, track: Track): Promise<PolicyResult> {
    const addresses = policyAddresses(track, version);
    for (const url of addresses) {
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(), POLICY_FETCH_TIMEOUT_MS);
      try {
        const response = await deps.fetch(url, { cache: 'no-store', signal: controller.signal });
        if (response.status === 404) continue;
        if (!response.ok) return { status: 'failed', url, policy: null, error: `HTTP ${response.status}` };
        const raw: unknown = await response.json();
        return validatePolicy(raw, url, new Date(now()), deps.settings);
      } catch (error) {
        return { status: 'failed', url, policy: null, error: messageOf(error) };
      } finally {
        clearTimeout(timer);
      }
    }
    return { status: 'missing', url: addresses[1], policy: null, error: null };
  }

  function recordPolicy(result: PolicyResult): void {
    state.lastPolicyUrl = result.url;
    state.lastPolicyStatus = result.status;
    state.lastPolicyLevel = result.policy?.level ?? null;
    state.lastPolicyError = result.error;
    state.lastPolicyCheckTime = iso();
  }

  async function storeOrWarn(key: string, value: unknown, warning: string): Promise<void> {
    try {
      await deps.localSet(key, value);
    } catch (error) {
      console.warn(warning, error);
    }
  }

  function record(trigger: Trigger, decision: UpdateDecision): UpdateDecision {
    state.lastCheckTriggerSource = trigger;
    state.lastCheckStatus = decision.status;
    state.lastCheckTime = iso();
    state.lastDecision = decision;
    return decision;
  }

  async function checkForUpdates(options: { manual?: boolean; trigger?: Trigger; policyOverride?: UpdatePolicy | null } = {}): Promise<UpdateDecision> {
    const track = currentTrack();
    if (!env.updaterAvailable) return { status: 'up-to-date', track };
    const trigger: Trigger = options.trigger ?? (options.manual ? 'manual' : 'auto');
    try {
      const update = await withTimeout(
        deps.directCheck({ platform: env.updaterPlatform, track, endpoints: endpoints(track) }),
        CHECK_TIMEOUT_MS,
        `Updater check timed out after ${CHECK_TIMEOUT_MS}ms`,
      );
      if (trigger === 'auto') await storeOrWarn('local.updater.autoFailureStreak', 0, '[updater] failed to reset auto failure streak:');
      let info: UpdateInfo | null = null;
      if (update) {
        info = updateInfoOf(update);
        updates.set(info, update);
      }
      let policy: UpdatePolicy | null = null;
      if (info) {
        if (options.policyOverride !== undefined && options.policyOverride !== null) {
          policy = options.policyOverride;
        } else {
          const result = await fetchPolicy(await deps.appVersion(), track);
          recordPolicy(result);
          policy = result.policy;
        }
      }
      const skipped = options.manual ? null : (deps.localGet('local.updater.skippedVersion') as string | null) ?? null;
      return record(trigger, { ...decideUpdate(info, skipped, policy), track });
    } catch (error) {
      let streak = 0;
      if (trigger === 'auto') {
        const stored = Number(deps.localGet('local.updater.autoFailureStreak'));
        streak = (Number.isFinite(stored) ? stored : 0) + 1;
        await storeOrWarn('local.updater.autoFailureStreak', streak, '[updater] failed to persist auto failure streak:');
      }
      console.error('Failed to check for updates:', error);
      return record(trigger, { status: 'error', error: messageOf(error), degraded: trigger === 'auto' && streak >= DEGRADED_AFTER_FAILURES, track });
    }
  }

  function eligibility(isDialogActive: () => boolean): AutoCheckEligibility {
    const stored = deps.localGet('local.updater.lastAutoCheckAt');
    const last = typeof stored === 'number' ? stored : null;
    const next = last === null ? null : last + AUTO_CHECK_COOLDOWN_MS;
    const cooldownElapsed = next === null || now() >= next;
    const reason: AutoCheckEligibility['reason'] = !env.updaterAvailable
      ? 'unavailable'
      : !cooldownElapsed
        ? 'cooldown'
        : isDialogActive()
          ? 'dialog-active'
          : 'eligible';
    return { eligible: reason === 'eligible', autoCheckEnabled: true, cooldownElapsed, lastAutoCheckAt: last, nextAutoCheckAt: next, reason };
  }

  function startAutoUpdateCheck(onResult: (decision: UpdateDecision) => void, options: { isDialogActive?: () => boolean } = {}): () => void {
    const isDialogActive = options.isDialogActive ?? (() => false);
    let stopped = false;
    let timer: unknown = null;
    const plan = () => {
      if (stopped) return;
      const e = eligibility(isDialogActive);
      state.lastAutoCheckEligibility = e;
      if (e.reason === 'unavailable') return;
      const delay = e.eligible ? 0 : e.reason === 'dialog-active' ? DIALOG_RETRY_MS : Math.max(1_000, (e.nextAutoCheckAt ?? 0) - now());
      timer = schedule(() => void run(), delay);
    };
    const run = async () => {
      timer = null;
      const e = eligibility(isDialogActive);
      state.lastAutoCheckEligibility = e;
      if (!e.eligible) return plan();
      const decision = await checkForUpdates({ trigger: 'auto' });
      await storeOrWarn('local.updater.lastAutoCheckAt', now(), '[updater] failed to persist last auto check timestamp:');
      if (stopped) return;
      onResult(decision);
      if (decision.status !== 'required' && decision.status !== 'blocked') plan();
    };
    plan();
    return () => {
      stopped = true;
      if (timer !== null) cancel(timer);
      timer = null;
    };
  }

  function startUpdatePolicyHeartbeat(onResult: (decision: UpdateDecision) => void, options: { isDialogActive?: () => boolean } = {}): () => void {
    const isDialogActive = options.isDialogActive ?? (() => false);
    let stopped = false;
    let timer: unknown = null;
    const later = (ms: number) => {
      if (stopped) return;
      timer = schedule(() => void run(), ms);
    };
    const run = async (): Promise<void> => {
      timer = null;
      if (stopped) return;
      if (!env.updaterAvailable) {
        recordPolicy({ status: 'skipped', url: null, policy: null, error: null });
        state.nextPolicyCheckAt = null;
        return;
      }
      if (isDialogActive()) return later(DIALOG_RETRY_MS);
      const track = currentTrack();
      const result = { ...(await fetchPolicy(await deps.appVersion(), track)), track };
      if (stopped) return;
      recordPolicy(result);
      if (currentTrack() !== track) return later(0);
      const policy = result.policy;
      if (policy?.level === 'blocked') {
        onResult(
          record('heartbeat', {
            status: 'blocked',
            reason: policy.message?.en ?? BLOCKED_FALLBACK_REASON,
            manualUrl: policy.manualUrl ?? deps.settings.pages.download,
            policy,
            track,
          }),
        );
      } else if ((policy?.level === 'security' || policy?.level === 'required') && now() - state.lastEmergencyCheckAt >= EMERGENCY_CHECK_THROTTLE_MS) {
        state.lastEmergencyCheckAt = now();
        const decision = await checkForUpdates({ trigger: 'heartbeat', policyOverride: policy });
        if (stopped) return;
        onResult(decision);
      }
      const wait = policy?.checkAfterMs ?? HEARTBEAT_MS;
      state.nextPolicyCheckAt = iso(now() + wait);
      later(wait);
    };
    later(0);
    return () => {
      stopped = true;
      if (timer !== null) cancel(timer);
      timer = null;
    };
  }

  async function installUpdate(info: UpdateInfo, onProgress?: (progress: InstallProgress) => void): Promise<void> {
    const update = updates.get(info);
    if (!update) throw new Error('Update object not registered (was checkForUpdates() called?)');
    const attempt: InstallAttempt = {
      status: 'running',
      phase: 'download',
      version: info.version,
      artifactUrl: info.artifactUrl ?? null,
      manualUrl: deps.settings.pages.download,
      startedAt: iso(),
      completedAt: null,
      contentLength: null,
      downloadedBytes: 0,
      error: null,
    };
    state.lastInstallAttempt = { ...attempt };
    const artifact = attempt.artifactUrl ?? 'n/a';
    const length = () => (attempt.contentLength === null ? 'unknown' : String(attempt.contentLength));
    console.info(`[updater] install start version=${attempt.version} phase=${attempt.phase} artifactUrl=${artifact} manualUrl=${attempt.manualUrl}`);
    try {
      await update.download((event) => {
        if (event.event === 'Started') {
          attempt.contentLength = event.data.contentLength ?? null;
          onProgress?.({ event: 'Started', data: { ...(attempt.contentLength !== null ? { contentLength: attempt.contentLength } : {}), downloaded: 0 } });
        } else if (event.event === 'Progress') {
          attempt.downloadedBytes += event.data.chunkLength;
          onProgress?.({ event: 'Progress', data: { ...(attempt.contentLength !== null ? { contentLength: attempt.contentLength } : {}), downloaded: attempt.downloadedBytes } });
        } else {
          onProgress?.({ event: 'Finished', data: { ...(attempt.contentLength !== null ? { contentLength: attempt.contentLength } : {}), downloaded: attempt.downloadedBytes } });
        }
        state.lastInstallAttempt = { ...attempt };
      });
      console.info(`[updater] download finished version=${attempt.version} downloadedBytes=${attempt.downloadedBytes} contentLength=${length()}`);
      attempt.phase = 'install';
      state.lastInstallAttempt = { ...attempt };
      console.info(`[updater] install package version=${attempt.version} phase=${attempt.phase}`);
      await update.install();
      attempt.phase = 'relaunch';
      attempt.status = 'succeeded';
      attempt.completedAt = iso();
      state.lastInstallAttempt = { ...attempt };
      console.info(`[updater] install succeeded version=${attempt.version} phase=${attempt.phase}`);
      await deps.relaunch();
    } catch (error) {
      attempt.status = 'failed';
      attempt.completedAt = iso();
      attempt.error = messageOf(error);
      state.lastInstallAttempt = { ...attempt };
      console.error(
        `[updater] install failed phase=${attempt.phase} version=${attempt.version} downloadedBytes=${attempt.downloadedBytes} contentLength=${length()} artifactUrl=${artifact} manualUrl=${attempt.manualUrl}`,
        error,
      );
      throw new UpdaterInstallError(attempt.error || 'Updater install failed', { ...attempt }, error);
    }
  }

  async function skipUpdateVersion(version: string): Promise<void> {
    await deps.localSet('local.updater.skippedVersion', version);
  }

  function getUpdaterStatus() {
    const track = currentTrack();
    const stored = deps.localGet('local.updater.lastAutoCheckAt');
    const last = typeof stored === 'number' ? stored : null;
    return {
      channel: env.channel,
      platform: env.updaterPlatform,
      track,
      endpoints: endpoints(track),
      lastCheckStatus: state.lastCheckStatus,
      lastCheckTime: state.lastCheckTime,
      lastCheckTriggerSource: state.lastCheckTriggerSource,
      lastDecision: state.lastDecision,
      autoCheckEnabled: true,
      lastAutoCheckAt: last,
      skippedVersion: (deps.localGet('local.updater.skippedVersion') as string | null) ?? null,
      autoCheckCooldownMs: AUTO_CHECK_COOLDOWN_MS,
      autoCheckCooldownElapsed: last === null || now() >= last + AUTO_CHECK_COOLDOWN_MS,
      nextAutoCheckAt: last === null ? null : last + AUTO_CHECK_COOLDOWN_MS,
      lastAutoCheckEligibility: state.lastAutoCheckEligibility,
      lastPolicyUrl: state.lastPolicyUrl,
      lastPolicyStatus: state.lastPolicyStatus,
      lastPolicyLevel: state.lastPolicyLevel,
      lastPolicyError: state.lastPolicyError,
      lastPolicyCheckTime: state.lastPolicyCheckTime,
      nextPolicyCheckAt: state.nextPolicyCheckAt,
      degradedToastShown: state.degradedToastShown,
      lastInstallAttempt: state.lastInstallAttempt,
    };
  }

  return {
    environment: env,
    currentTrack,
    isCurrentTrack,
    endpoints,
    fetchPolicy,
    checkForUpdates,
    startAutoUpdateCheck,
    startUpdatePolicyHeartbeat,
    installUpdate,
    skipUpdateVersion,
    getUpdaterStatus,
    markDegradedToastShown: () => {
      state.degradedToastShown = true;
    },
  };
}

export type Updater = ReturnType<typeof createUpdater>;
