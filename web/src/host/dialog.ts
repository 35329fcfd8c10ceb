// Native dialogs through the host's dialog service (`plugin:dialog|…`). Each
// call resolves when the user closes the dialog, which is modal to this window.
import { transport } from './transport';

export type MessageKind = 'info' | 'warning' | 'error';
/** A preset, or one to three labels of your own (left to right). */
export type MessageButtons =
  | 'Ok'
  | 'OkCancel'
  | 'YesNo'
  | 'YesNoCancel'
  | [string]
  | [string, string]
  | [string, string, string];

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  buttons?: MessageButtons;
}

/**
 * Shows a message and resolves with the chosen button: 'Ok', 'Cancel', 'Yes', 'No' or
 * the chosen custom label. A dialog closed without a button gives 'Cancel' (OkCancel,
 * YesNoCancel), 'No' (YesNo), 'Ok' (Ok), or null (custom labels).
 */
export function message(text: string, options: MessageOptions = {}): Promise<string | null> {
  return transport().invoke<string | null>('plugin:dialog|message', { message: text, ...options });
}

/** A Yes/No question: true for Yes. */
export async function ask(text: string, options: Omit<MessageOptions, 'buttons'> = {}): Promise<boolean> {
  return (await message(text, { ...options, buttons: 'YesNo' })) === 'Yes';
}

/** An OK/Cancel question: true for OK. */
export async function confirm(text: string, options: Omit<MessageOptions, 'buttons'> = {}): Promise<boolean> {
  return (await message(text, { ...options, buttons: 'OkCancel' })) === 'Ok';
}

export interface DialogFilter {
  name: string;
  /** Without the dot: ['png', 'jpg']; '*' matches every file. */
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  /** A folder to start in, or a file to preselect. */
  defaultPath?: string;
  /** Accepted for compatibility; it has no effect (no file-system scope exists). */
  recursive?: boolean;
}

export interface SaveOptions {
  title?: string;
  filters?: DialogFilter[];
  /** A folder to start in, or a file whose name is proposed. */
  defaultPath?: string;
}

export type OpenResult<T extends OpenOptions> = T['multiple'] extends true ? string[] | null : string | null;

/** Lets the user pick files or folders: null when cancelled, a list when `multiple`. */
export function open<T extends OpenOptions>(options: T = {} as T): Promise<OpenResult<T>> {
  return transport().invoke<OpenResult<T>>('plugin:dialog|open', { ...(options as OpenOptions) });
}

/** Lets the user choose where to save: the path, or null when cancelled. */
export function save(options: SaveOptions = {}): Promise<string | null> {
  return transport().invoke<string | null>('plugin:dialog|save', { ...options });
}
