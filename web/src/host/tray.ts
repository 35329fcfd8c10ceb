// Notification-area icons a page makes (`plugin:tray|…`). Their events reach
// the page as "tray-icon-event"; an icon's `action` gets its own.
import { imageArgument, type ImageInput } from './image';
import type { Menu, Submenu } from './menu';
import { Resource } from './resources';
import { transport } from './transport';

export const TRAY_ICON_EVENT = 'tray-icon-event';

export interface TrayIconEvent {
  id: string;
  rid: number;
  type: 'Click' | 'DoubleClick' | 'Enter' | 'Move' | 'Leave';
  button?: 'Left' | 'Right' | 'Middle';
  buttonState?: 'Up' | 'Down';
  position: { x: number; y: number };
}

export interface TrayIconOptions {
  id?: string;
  icon?: ImageInput;
  menu?: Menu | Submenu;
  tooltip?: string;
  title?: string;
  showMenuOnLeftClick?: boolean;
  /** macOS only: kept by the host, no effect here. */
  iconAsTemplate?: boolean;
  tempDirPath?: string;
  action?: (event: TrayIconEvent) => void;
}

function menuArgument(menu: Menu | Submenu | null | undefined): [number, string] | null | undefined {
  return menu ? [menu.rid, menu.kind] : menu;
}

export class TrayIcon extends Resource {
  constructor(
    rid: number,
    readonly id: string,
  ) {
    super(rid);
  }

  static async new(options: TrayIconOptions = {}): Promise<TrayIcon> {
    const { action, icon, menu, ...rest } = options;
    const args: Record<string, unknown> = { ...rest };
    if (icon !== undefined) args.icon = imageArgument(icon);
    if (menu !== undefined) args.menu = menuArgument(menu);
    const [rid, id] = await transport().invoke<[number, string]>('plugin:tray|new', args);
    if (action) {
      await transport().listen<TrayIconEvent>(TRAY_ICON_EVENT, (event) => {
        if (event.payload.id === id) action(event.payload);
      });
    }
    return new TrayIcon(rid, id);
  }

  /** This window's icon with that id, or null. */
  static async getById(id: string): Promise<TrayIcon | null> {
    const rid = await transport().invoke<number | null>('plugin:tray|get_by_id', { id });
    return rid === null ? null : new TrayIcon(rid, id);
  }

  /** Removes this window's icon with that id; answers whether there was one. */
  static removeById(id: string): Promise<boolean> {
    return transport().invoke<boolean>('plugin:tray|remove_by_id', { id });
  }

  private set(command: string, args: Record<string, unknown>): Promise<void> {
    return transport().invoke(`plugin:tray|${command}`, { rid: this.rid, ...args });
  }
  setIcon(icon: ImageInput | null): Promise<void> {
    return this.set('set_icon', { icon: imageArgument(icon) });
  }
  setMenu(menu: Menu | Submenu | null): Promise<void> {
    return this.set('set_menu', { menu: menuArgument(menu) });
  }
  setTooltip(tooltip: string | null): Promise<void> {
    return this.set('set_tooltip', { tooltip });
  }
  setTitle(title: string | null): Promise<void> {
    return this.set('set_title', { title });
  }
  setVisible(visible: boolean): Promise<void> {
    return this.set('set_visible', { visible });
  }
  setIconAsTemplate(asTemplate: boolean): Promise<void> {
    return this.set('set_icon_as_template', { asTemplate });
  }
  setShowMenuOnLeftClick(onLeft: boolean): Promise<void> {
    return this.set('set_show_menu_on_left_click', { onLeft });
  }
  setTempDirPath(path: string | null): Promise<void> {
    return this.set('set_temp_dir_path', { path });
  }
}
