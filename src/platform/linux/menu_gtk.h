// Menus of the program's menu model on GTK 3: a GtkMenu (popups, tray icons)
// or a GtkMenuBar (a window's menu bar) built fresh from a snapshot. The
// chosen item's key goes to the activation callback, which the built widget
// owns. Only for the GTK thread.
#pragma once

#include <optional>

#include <gtk/gtk.h>

#include "platform/platform.h"

namespace velnor::platform {

// A floating GtkMenu, or a GtkMenuBar when `bar`. With `accelerators`, the
// items' accelerators also work as shortcuts of the window holding that group.
GtkWidget* build_gtk_menu(const MenuSpec& spec, MenuActivation activation, bool bar,
                          GtkAccelGroup* accelerators = nullptr);

// Shows a built popup menu over `window` at `at` (logical window pixels) or
// at the pointer; the menu is destroyed once it closes.
void popup_gtk_menu(GtkWidget* menu, GtkWidget* window, std::optional<GdkRectangle> at, const GdkEvent* trigger);

// The GTK key value and modifiers of a normalised accelerator ("Ctrl+Shift+K").
bool gtk_accelerator_of(const std::string& accelerator, guint& key, GdkModifierType& mods);

}  // namespace velnor::platform
