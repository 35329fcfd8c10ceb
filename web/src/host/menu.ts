// Menus of the host's menu service (`plugin:menu|…`): popups, a window's
// menu bar, and tray icon menus. Choosing an item reaches the page as the
// event "menu-event" {id}; an item's `action` runs then.
import { imageArgument, type ImageInput } from './image';
import { Resource } from './resources';
import { transport } from './transport';
import type { Position } from './window';

export type ItemKind = 'MenuItem' | 'Submenu' | 'Check' | 'Icon' | 'Predefined';
export type MenuKind = 'Menu' | ItemKind;

/** Predefined items GTK can carry out; the host refuses the others. */
export type PredefinedItem =
  | 'Separator'
  | 'Copy'
  | 'Cut'
  | 'Paste'
  | 'SelectAll'
  | 'Undo'
  | 'Redo'
  | 'CloseWindow'
  | 'Quit'
  | 'Minimize'
  | 'Maximize'
  | 'Hide'
  | 'About';

export const MENU_EVENT = 'menu-event';

interface ItemBaseOptions {
  id?: string;
  text?: string;
  enabled?: boolean;
  action?: (id: string) => void;
}
export interface MenuItemOptions extends ItemBaseOptions {
  accelerator?: string;
}
export interface CheckMenuItemOptions extends MenuItemOptions {
  checked?: boolean;
}
export interface IconMenuItemOptions extends MenuItemOptions {
  icon?: ImageInput;
}
export interface PredefinedMenuItemOptions {
  item: PredefinedItem;
  text?: string;
}
/** An existing item, or the options of a new one (`kind` defaults from the options given). */
export type MenuItemInput =
  | MenuItemBase
  | (CheckMenuItemOptions & { kind?: ItemKind; items?: MenuItemInput[]; icon?: ImageInput; item?: PredefinedItem });
export interface SubmenuOptions extends ItemBaseOptions {
  items?: MenuItemInput[];
}
export interface MenuOptions {
  id?: string;
  items?: MenuItemInput[];
}

// One subscription to "menu-event" serves every action of the page.
const actions = new Map<string, (id: string) => void>();
let subscription: Promise<() => void> | null = null;

function registerAction(id: string, action: ((id: string) => void) | undefined): void {
  if (!action) return;
  actions.set(id, action);
  subscription ??= transport().listen<{ id: string }>(MENU_EVENT, (event) => {
    actions.get(event.payload.id)?.(event.payload.id);
  });
}

/** Forgets the page's item actions (tests, or a page that starts over). */
export function resetMenuActions(): void {
  actions.clear();
  void subscription?.then((stop) => stop());
  subscription = null;
}

function optionsForHost(options: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(options)) {
    if (key === 'action' || value === undefined) continue;
    if (key === 'icon') out.icon = imageArgument(value as ImageInput);
    else if (key === 'items') out.items = (value as MenuItemInput[]).map(itemForHost);
    else out[key] = value;
  }
  return out;
}

function itemForHost(item: MenuItemInput): unknown {
  if (item instanceof MenuItemBase) return [item.rid, item.kind];
  return optionsForHost(item as Record<string, unknown>);
}

// Nested items made from options get their actions once the host named them.
function registerNestedActions(items: MenuItemInput[] | undefined): void {
  for (const item of items ?? []) {
    if (item instanceof MenuItemBase) continue;
    if (item.id) registerAction(item.id, item.action);
    registerNestedActions(item.items);
  }
}

async function create(kind: MenuKind, options: Record<string, unknown>): Promise<[number, string]> {
  const [rid, id] = await transport().invoke<[number, string]>('plugin:menu|new', {
    kind,
    options: optionsForHost(options),
  });
  registerAction(id, options.action as ((id: string) => void) | undefined);
  registerNestedActions(options.items as MenuItemInput[] | undefined);
  return [rid, id];
}

function call<T>(command: string, args: Record<string, unknown>): Promise<T> {
  return transport().invoke<T>(`plugin:menu|${command}`, args);
}

export class MenuItemBase extends Resource {
  constructor(
    rid: number,
    readonly id: string,
    readonly kind: MenuKind,
  ) {
    super(rid);
  }
  protected call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return call<T>(command, { rid: this.rid, kind: this.kind, ...args });
  }
}

class TextItem extends MenuItemBase {
  text(): Promise<string> {
    return this.call('text');
  }
  setText(text: string): Promise<void> {
    return this.call('set_text', { text });
  }
}

class ActionItem extends TextItem {
  isEnabled(): Promise<boolean> {
    return this.call('is_enabled');
  }
  setEnabled(enabled: boolean): Promise<void> {
    return this.call('set_enabled', { enabled });
  }
  /** e.g. "CmdOrCtrl+Shift+K"; null removes it. The host checks it. */
  setAccelerator(accelerator: string | null): Promise<void> {
    return this.call('set_accelerator', { accelerator });
  }
}

export class MenuItem extends ActionItem {
  static async new(options: MenuItemOptions): Promise<MenuItem> {
    const [rid, id] = await create('MenuItem', { ...options });
    return new MenuItem(rid, id, 'MenuItem');
  }
}

export class CheckMenuItem extends ActionItem {
  static async new(options: CheckMenuItemOptions): Promise<CheckMenuItem> {
    const [rid, id] = await create('Check', { ...options });
    return new CheckMenuItem(rid, id, 'Check');
  }
  isChecked(): Promise<boolean> {
    return this.call('is_checked');
  }
  setChecked(checked: boolean): Promise<void> {
    return this.call('set_checked', { checked });
  }
}

export class IconMenuItem extends ActionItem {
  static async new(options: IconMenuItemOptions): Promise<IconMenuItem> {
    const [rid, id] = await create('Icon', { ...options });
    return new IconMenuItem(rid, id, 'Icon');
  }
  setIcon(icon: ImageInput | null): Promise<void> {
    return this.call('set_icon', { icon: imageArgument(icon) });
  }
}

export class PredefinedMenuItem extends TextItem {
  static async new(options: PredefinedMenuItemOptions): Promise<PredefinedMenuItem> {
    const [rid, id] = await create('Predefined', { ...options });
    return new PredefinedMenuItem(rid, id, 'Predefined');
  }
}

/** The handle of an item the host reported as [rid, id, kind]. */
export function itemFromHost([rid, id, kind]: [number, string, MenuKind]): MenuItemBase {
  switch (kind) {
    case 'Submenu':
      return new Submenu(rid, id, kind);
    case 'Check':
      return new CheckMenuItem(rid, id, kind);
    case 'Icon':
      return new IconMenuItem(rid, id, kind);
    case 'Predefined':
      return new PredefinedMenuItem(rid, id, kind);
    case 'Menu':
      return new Menu(rid, id, kind);
    default:
      return new MenuItem(rid, id, kind);
  }
}

// What Menu and Submenu share.
class Container extends MenuItemBase {
  append(items: MenuItemInput | MenuItemInput[]): Promise<void> {
    const list = Array.isArray(items) ? items : [items];
    registerNestedActions(list);
    return this.call('append', { items: list.map(itemForHost) });
  }
  prepend(items: MenuItemInput | MenuItemInput[]): Promise<void> {
    const list = Array.isArray(items) ? items : [items];
    registerNestedActions(list);
    return this.call('prepend', { items: list.map(itemForHost) });
  }
  insert(items: MenuItemInput | MenuItemInput[], position: number): Promise<void> {
    const list = Array.isArray(items) ? items : [items];
    registerNestedActions(list);
    return this.call('insert', { items: list.map(itemForHost), position });
  }
  remove(item: MenuItemBase): Promise<void> {
    return this.call('remove', { item: [item.rid, item.kind] });
  }
  async removeAt(position: number): Promise<MenuItemBase | null> {
    const taken = await this.call<[number, string, MenuKind] | null>('remove_at', { position });
    return taken ? itemFromHost(taken) : null;
  }
  async items(): Promise<MenuItemBase[]> {
    return (await this.call<Array<[number, string, MenuKind]>>('items')).map(itemFromHost);
  }
  async get(id: string): Promise<MenuItemBase | null> {
    const found = await this.call<[number, string, MenuKind] | null>('get', { id });
    return found ? itemFromHost(found) : null;
  }
  /** Shows the menu at `at` (physical pixels in the window) or at the cursor. */
  popup(at?: Position, window?: string): Promise<void> {
    return this.call('popup', { at: at ?? null, window: window ?? null });
  }
}

export class Submenu extends Container {
  static async new(options: SubmenuOptions): Promise<Submenu> {
    const [rid, id] = await create('Submenu', { ...options });
    return new Submenu(rid, id, 'Submenu');
  }
  text(): Promise<string> {
    return this.call('text');
  }
  setText(text: string): Promise<void> {
    return this.call('set_text', { text });
  }
  isEnabled(): Promise<boolean> {
    return this.call('is_enabled');
  }
  setEnabled(enabled: boolean): Promise<void> {
    return this.call('set_enabled', { enabled });
  }
}

export class Menu extends Container {
  static async new(options: MenuOptions = {}): Promise<Menu> {
    const [rid, id] = await create('Menu', { ...options });
    return new Menu(rid, id, 'Menu');
  }
  /** File, Edit and Window menus of predefined items. */
  static async default(): Promise<Menu> {
    const [rid, id] = await call<[number, string]>('create_default', {});
    return new Menu(rid, id, 'Menu');
  }
  /** The menu bar of every window without a menu of its own; answers the previous one. */
  async setAsAppMenu(): Promise<Menu | null> {
    const previous = await this.call<[number, string] | null>('set_as_app_menu');
    return previous ? new Menu(previous[0], previous[1], 'Menu') : null;
  }
  /** The menu bar of `window` (this page's window by default); answers the previous one. */
  async setAsWindowMenu(window?: string): Promise<Menu | null> {
    const previous = await this.call<[number, string] | null>('set_as_window_menu', { window: window ?? transport().windowLabel() });
    return previous ? new Menu(previous[0], previous[1], 'Menu') : null;
  }
}
