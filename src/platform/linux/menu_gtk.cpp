/*
 * Builds GTK 3 menu widgets from a menu snapshot and reports the chosen item through one callback.
 * build_gtk_menu creates the outer shell, attaches the callback to it, and lets fill and
 * build_item recurse through the specs, giving leaf items their own copy of their key. Submenus
 * carry no callback, so on_item_activate climbs from the clicked item to the outer shell to find
 * it. popup_gtk_menu takes a menu built with `bar` false and owns its lifetime from then on: it is
 * destroyed from an idle callback after it closes.
 */
#include "platform/linux/menu_gtk.h"

#include <map>
#include <string>

namespace velnor::platform {
namespace {

// Object data is untyped, so the casts in on_item_activate must match what is attached: a
// MenuActivation under this name, a uint64_t under the next.
constexpr const char* kActivationKey = "velnor-menu-activation";
constexpr const char* kItemKey = "velnor-menu-key";

// Our key names where GDK spells them differently.
const std::map<std::string, std::string>& gdk_key_names() {
  // GDK looks names up case-sensitively, hence entries such as "Space" to "space". A name that is
  // not listed, such as "F5", goes to GDK unchanged.
  static const std::map<std::string, std::string> names = {
      {"Space", "space"},    {"Enter", "Return"},      {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"}, {"Plus", "plus"},     {"Minus", "minus"},         {",", "comma"},
      {".", "period"},       {"/", "slash"},           {";", "semicolon"},         {"'", "apostrophe"},
      {"[", "bracketleft"},  {"]", "bracketright"},    {"\\", "backslash"},        {"`", "grave"},
      {"=", "equal"},        {"-", "minus"},
  };
  return names;
}

void on_item_activate(GtkMenuItem* item, gpointer) {
  auto* key = static_cast<uint64_t*>(g_object_get_data(G_OBJECT(item), kItemKey));
  // The activation sits on the outermost menu: walk up through the submenus.
  GtkWidget* widget = GTK_WIDGET(item);
  MenuActivation* activation = nullptr;
  // For an item in a submenu of a bar the path is item, submenu, the bar item it hangs from, bar.
  // A GtkMenu lives in its own popup window, so its widget parent does not lead back to the
  // opening item; the attach widget does.
  while (widget && !activation) {
    activation = static_cast<MenuActivation*>(g_object_get_data(G_OBJECT(widget), kActivationKey));
    if (activation) break;
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (parent && GTK_IS_MENU(parent)) {
      activation = static_cast<MenuActivation*>(g_object_get_data(G_OBJECT(parent), kActivationKey));
      if (activation) break;
      widget = gtk_menu_get_attach_widget(GTK_MENU(parent));
    } else {
      widget = parent;
    }
  }
  if (key && activation && *activation) (*activation)(*key);
}

GtkWidget* icon_image(const MenuItemSpec& spec) {
  // A 16 x 16 icon needs exactly 16 * 16 * 4 = 1024 bytes. The pixbuf reads rows by the given
  // width and height, so a shorter buffer would be overrun; on a mismatch the item simply has no
  // image.
  if (spec.icon_width <= 0 || spec.icon_height <= 0 ||
      spec.icon_rgba.size() != static_cast<size_t>(spec.icon_width) * static_cast<size_t>(spec.icon_height) * 4) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, so the spec need not outlive the menu. The pixbuf holds its own
  // reference, which allows the unref right after.
  GBytes* bytes = g_bytes_new(spec.icon_rgba.data(), spec.icon_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_width,
                                                spec.icon_height, spec.icon_width * 4);
  g_bytes_unref(bytes);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
  g_object_unref(pixbuf);
  GtkWidget* image = gtk_image_new_from_pixbuf(scaled);
  g_object_unref(scaled);
  return image;
}

GtkWidget* build_item(const MenuItemSpec& spec, GtkAccelGroup* accelerators);

void fill(GtkWidget* shell, const std::vector<MenuItemSpec>& items, GtkAccelGroup* accelerators) {
  for (const auto& item : items) gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_item(item, accelerators));
}

GtkWidget* build_item(const MenuItemSpec& spec, GtkAccelGroup* accelerators) {
  if (spec.kind == MenuItemKind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* item = nullptr;
  if (spec.kind == MenuItemKind::Check) {
    item = gtk_check_menu_item_new_with_label(spec.text.c_str());
    // Changing the active state emits "activate". The handler is connected at the end of this
    // function, so the initial check mark is not reported as a user's choice.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), spec.checked);
  } else if (spec.kind == MenuItemKind::Icon) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    item = gtk_image_menu_item_new_with_label(spec.text.c_str());
    if (GtkWidget* image = icon_image(spec)) {
      gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), image);
      // Shows the image even where the desktop's settings turn menu images off.
      gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  } else {
    item = gtk_menu_item_new_with_label(spec.text.c_str());
  }
  gtk_widget_set_sensitive(item, spec.enabled);
  // A submenu item returns early: it gets no key, handler or accelerator, since opening it is not
  // a choice.
  if (spec.kind == MenuItemKind::Submenu) {
    GtkWidget* submenu = gtk_menu_new();
    if (accelerators) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
    fill(submenu, spec.items, accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    return item;
  }
  guint key = 0;
  GdkModifierType mods{};
  if (!spec.accelerator.empty() && gtk_accelerator_of(spec.accelerator, key, mods)) {
    // With a group the shortcut works and is displayed; without one the label only displays it.
    if (accelerators) {
      gtk_widget_add_accelerator(item, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
    } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
  }
  g_object_set_data_full(G_OBJECT(item), kItemKey, new uint64_t(spec.key),
                         [](gpointer p) { delete static_cast<uint64_t*>(p); });
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
  return item;
}

}  // namespace

bool gtk_accelerator_of(const std::string& accelerator, guint& key, GdkModifierType& mods) {
  mods = GdkModifierType(0);
  size_t start = 0;
  std::string name;
  while (true) {
    // '+' is purely a separator, so the plus key must be written "Plus": "Ctrl+Plus" gives the
    // control mask and the name "plus". Unknown modifier words are skipped.
    size_t plus = accelerator.find('+', start);
    std::string piece = accelerator.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      name = piece;
      break;
    }
    if (piece == "Ctrl") mods = GdkModifierType(mods | GDK_CONTROL_MASK);
    else if (piece == "Alt") mods = GdkModifierType(mods | GDK_MOD1_MASK);
    else if (piece == "Shift") mods = GdkModifierType(mods | GDK_SHIFT_MASK);
    else if (piece == "Super") mods = GdkModifierType(mods | GDK_SUPER_MASK);
    start = plus + 1;
  }
  auto named = gdk_key_names().find(name);
  std::string gdk_name = named != gdk_key_names().end() ? named->second : name;
  // "K" becomes "k" because GDK has separate key values for the two cases and Shift is already
  // carried in `mods`. Longer names keep their case.
  if (gdk_name.size() == 1) gdk_name = std::string(1, static_cast<char>(g_ascii_tolower(gdk_name[0])));
  key = gdk_keyval_from_name(gdk_name.c_str());
  // GDK answers VoidSymbol for a name it does not know. `mods` has been written even when this
  // returns false.
  return key != GDK_KEY_VoidSymbol && key != 0;
}

GtkWidget* build_gtk_menu(const MenuSpec& spec, MenuActivation activation, bool bar, GtkAccelGroup* accelerators) {
  GtkWidget* menu = bar ? gtk_menu_bar_new() : gtk_menu_new();
  if (!bar && accelerators) gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  g_object_set_data_full(G_OBJECT(menu), kActivationKey, new MenuActivation(std::move(activation)),
                         [](gpointer p) { delete static_cast<MenuActivation*>(p); });
  fill(menu, spec.items, accelerators);
  gtk_widget_show_all(menu);
  return menu;
}

void popup_gtk_menu(GtkWidget* menu, GtkWidget* window, std::optional<GdkRectangle> at, const GdkEvent* trigger) {
  // Takes over the floating reference of a new menu. It keeps the widget valid until the idle
  // callback has destroyed it and drops this reference.
  g_object_ref_sink(menu);
  // The item's activate signal comes after the menu deactivates: destroy later.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         [](gpointer data) -> gboolean {
                           GtkWidget* m = GTK_WIDGET(data);
                           gtk_widget_destroy(m);
                           g_object_unref(m);
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  // A window that is not realized yet has no GdkWindow; the menu then opens at the pointer.
  GdkWindow* gdk_window = window ? gtk_widget_get_window(window) : nullptr;
  if (window) gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
  if (gdk_window) {
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
      rect = *at;
    } else {
      GdkDisplay* display = gdk_window_get_display(gdk_window);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      gdk_window_get_device_position(gdk_window, pointer, &rect.x, &rect.y, nullptr);
    }
    // Equal gravities put the menu's top left corner on the rectangle's top left corner.
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           trigger);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
  }
}

}  // namespace velnor::platform
