// Desktop notifications through the host's notification service
// (`plugin:notification|…`, the session's notification server on Linux).
//
// Events, delivered to windows that subscribed with onAction/onClosed
// (the host's `register_listener`):
//   'notification://action' {id, actionId, actionTypeId?}: an action was clicked
//     ('default' is the notification's body on servers that report it);
//   'notification://closed' {id, reason: 'expired' | 'dismissed' | 'closed' | 'unknown'}.
import { transport } from './transport';

export const NOTIFICATION_ACTION_EVENT = 'notification://action';
export const NOTIFICATION_CLOSED_EVENT = 'notification://closed';

/** 'granted' exactly when a notification server answers; Linux has no prompt. */
export type PermissionState = 'granted' | 'denied';

export interface NotificationAction {
  id: string;
  title: string;
}

export interface NotificationOptions {
  title: string;
  body?: string;
  /** Icon name of the theme, file path or file:// URI. */
  icon?: string;
  /** Your own number; sending an id that is shown replaces that notification. */
  id?: number;
  channelId?: string;
  /** Actions registered with registerActionTypes, added after `actions`. */
  actionTypeId?: string;
  actions?: NotificationAction[];
  silent?: boolean;
  /** A freedesktop sound name. */
  sound?: string;
  /** Stays until the user closes it. */
  ongoing?: boolean;
  /** Shows it at this time instead of now (until then it is pending). */
  schedule?: { at: number | Date };
}

/** A shown or pending notification: its options with its id. */
export type ActiveNotification = NotificationOptions & { id: number };

export interface Channel {
  id: string;
  name: string;
  description?: string;
  /** 0 none, 1 min, 2 low (quiet), 3 default, 4 high, 5 max. */
  importance?: number;
  sound?: string;
}

export interface ActionType {
  id: string;
  actions: NotificationAction[];
}

export interface ActionEvent {
  id: number;
  actionId: string;
  actionTypeId?: string;
}

export interface ClosedEvent {
  id: number;
  reason: 'expired' | 'dismissed' | 'closed' | 'unknown';
}

const call = <T>(command: string, args: Record<string, unknown> = {}) =>
  transport().invoke<T>(`plugin:notification|${command}`, args);

function wire(options: NotificationOptions): Record<string, unknown> {
  const { schedule, ...rest } = options;
  if (!schedule) return rest;
  const at = schedule.at instanceof Date ? schedule.at.getTime() : schedule.at;
  return { ...rest, schedule: { at } };
}

export const isPermissionGranted = () => call<boolean>('is_permission_granted');
export const requestPermission = () => call<PermissionState>('request_permission');
export const permissionState = () => call<PermissionState>('permission_state');
export const checkPermissions = () => call<PermissionState>('check_permissions');

/** Sends a notification (a bare string is its title); resolves with its id. */
export function sendNotification(options: NotificationOptions | string): Promise<number> {
  return call<number>('notify', wire(typeof options === 'string' ? { title: options } : options));
}

export function show(options: NotificationOptions): Promise<number> {
  return call<number>('show', wire(options));
}

/** Sends several; none is sent when one of them is invalid. */
export function batch(notifications: NotificationOptions[]): Promise<number[]> {
  return call<number[]>('batch', { notifications: notifications.map(wire) });
}

/** Drops pending notifications and closes shown ones. */
export const cancel = (ids: number[]) => call<null>('cancel', { ids }).then(() => undefined);
/** Closes shown notifications; all of this program's without ids. */
export const removeActive = (ids?: number[]) =>
  call<null>('remove_active', ids ? { ids } : {}).then(() => undefined);
export const getActive = () => call<ActiveNotification[]>('get_active');
export const getPending = () => call<ActiveNotification[]>('get_pending');

export const createChannel = (channel: Channel) =>
  call<null>('create_channel', { ...channel }).then(() => undefined);
export const removeChannel = (id: string) => call<null>('delete_channel', { id }).then(() => undefined);
export const channels = () => call<Channel[]>('list_channels');

export const registerActionTypes = (types: ActionType[]) =>
  call<null>('register_action_types', { types }).then(() => undefined);

async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  await call<null>('register_listener');
  return transport().listen<T>(event, (e) => handler(e.payload));
}

/** Calls `handler` for every clicked action; resolves to the unsubscribe function. */
export function onAction(handler: (event: ActionEvent) => void): Promise<() => void> {
  return subscribe(NOTIFICATION_ACTION_EVENT, handler);
}

/** Calls `handler` whenever one of this program's notifications closes. */
export function onClosed(handler: (event: ClosedEvent) => void): Promise<() => void> {
  return subscribe(NOTIFICATION_CLOSED_EVENT, handler);
}
