/*
 * Shows tray icons on Linux and reports clicks on them to a listener. Creation picks one of two
 * forms: a GtkStatusIcon when an XEmbed tray runs or no indicator library loads, else an
 * AppIndicator. The first reports real button events, the second only activated menu items, which
 * are translated into the same events. Each icon keeps its last spec, and updates go through the
 * form chosen at creation. Icons borrow the function table and the image counter from the tray's
 * Impl, and GTK callbacks hold raw pointers to them, so an icon must stay at one address until it
 * is destroyed.
 */
#include "platform/linux/tray_gtk.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/menu_gtk.h"
#include "platform/linux/single_instance_socket.h"

namespace velnor::platform {
namespace {

// The AppIndicator calls used, resolved from the shared library at run time
// so that the program runs (with the XEmbed icon) where it is not installed.
struct AppIndicatorApi {
  // The function pointers below lead into this library, so load() leaves it open when it succeeds.
  void* handle = nullptr;
  void* (*create)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(void* indicator, int status) = nullptr;
  void (*set_menu)(void* indicator, GtkMenu* menu) = nullptr;
  void (*set_icon_theme_path)(void* indicator, const char* path) = nullptr;
  // This and the next two functions may be null, as load() does not insist on them; callers test
  // them before use.
  void (*set_title)(void* indicator, const char* title) = nullptr;
  void (*set_secondary_activate_target)(void* indicator, GtkWidget* item) = nullptr;
  void (*set_icon_full)(void* indicator, const char* icon_name, const char* description) = nullptr;

  static std::optional<AppIndicatorApi> load() {
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!h) continue;
      AppIndicatorApi api;
      api.handle = h;
      api.create = reinterpret_cast<decltype(api.create)>(dlsym(h, "app_indicator_new"));
      api.set_status = reinterpret_cast<decltype(api.set_status)>(dlsym(h, "app_indicator_set_status"));
      api.set_menu = reinterpret_cast<decltype(api.set_menu)>(dlsym(h, "app_indicator_set_menu"));
      api.set_icon_theme_path =
          reinterpret_cast<decltype(api.set_icon_theme_path)>(dlsym(h, "app_indicator_set_icon_theme_path"));
      api.set_title = reinterpret_cast<decltype(api.set_title)>(dlsym(h, "app_indicator_set_title"));
      api.set_secondary_activate_target = reinterpret_cast<decltype(api.set_secondary_activate_target)>(
          dlsym(h, "app_indicator_set_secondary_activate_target"));
      api.set_icon_full = reinterpret_cast<decltype(api.set_icon_full)>(dlsym(h, "app_indicator_set_icon_full"));
      // These four are the least an indicator needs. A library lacking one of them is closed and
      // the next name is tried.
      if (api.create && api.set_status && api.set_menu && api.set_icon_theme_path) return api;
      dlclose(h);
    }
    return std::nullopt;
  }
};

// These numbers are passed as plain ints because the library's header, with its enums, is not
// included.
constexpr int kIndicatorCategoryApplicationStatus = 0;
constexpr int kIndicatorStatusPassive = 0;
constexpr int kIndicatorStatusActive = 1;

// True when some client owns the XEmbed tray selection of the default screen.
bool xembed_tray_running() {
  GdkDisplay* display = gdk_display_get_default();
  // Without an X11 display, as on Wayland, there is no selection to ask for, and the Xlib calls
  // below would have no valid connection.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  // The selection name carries the screen number: screen 0 gives _NET_SYSTEM_TRAY_S0.
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom atom = XInternAtom(x, selection.c_str(), False);
  return XGetSelectionOwner(x, atom) != None;
}

// Returns a new reference that the caller must release, or null when the size and the data
// disagree. A 16x16 image needs exactly 16 * 16 * 4 = 1024 bytes; the factors are widened first so
// that the product is not computed in int.
GdkPixbuf* icon_pixbuf(const TrayIconSpec& spec) {
  if (spec.width <= 0 || spec.height <= 0 ||
      spec.rgba.size() != static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height) * 4) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the spec's lifetime. The
  // pixbuf holds its own reference to the bytes, which is why ours can be dropped at once.
  GBytes* bytes = g_bytes_new(spec.rgba.data(), spec.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec.width, spec.height, spec.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The pointer position in physical pixels.
std::pair<double, double> pointer_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return {0, 0};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK reports logical coordinates, so the scale of the monitor under the pointer converts them:
  // (100, 50) at scale 2 becomes (200, 100).
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return {double(x) * scale, double(y) * scale};
}

}  // namespace

// One icon: a GtkStatusIcon or an AppIndicator.
struct TrayIcon {
  TrayIconSpec spec;
  TrayEventListener listener;
  // A created icon has either this or the indicator set, and update() tells the two forms apart by
  // the indicator.
  GtkStatusIcon* status_icon = nullptr;
  void* indicator = nullptr;
  GtkWidget* menu = nullptr;  // the indicator's menu
  std::string icon_file;      // the indicator's current image
  // Borrowed from the tray's Impl; set only for icons that are made as indicators.
  const AppIndicatorApi* api = nullptr;
  uint64_t* serial = nullptr;  // the tray's counter for image file names

  ~TrayIcon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon) {
      // Disconnected first, since the handlers carry this object as their data and must not run
      // once it is gone.
      g_signal_handlers_disconnect_by_data(status_icon, this);
      gtk_status_icon_set_visible(status_icon, FALSE);
      g_object_unref(status_icon);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (indicator) {
      // Made passive before the reference is dropped, so the desktop is told to hide it even if
      // something else still holds the object.
      api->set_status(indicator, kIndicatorStatusPassive);
      g_object_unref(indicator);
    }
    if (!icon_file.empty()) std::remove(icon_file.c_str());
  }

  void deliver(const TrayEvent& e) {
    if (listener) listener(e);
  }

  // Buttons other than 1 and 3 count as the middle one, extra mouse buttons included.
  static TrayButton button_of(guint button) {
    return button == 1 ? TrayButton::Left : button == 3 ? TrayButton::Right : TrayButton::Middle;
  }

  // Serves both the press and the release signal, so one plain click reaches the listener twice,
  // with released false and then true.
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<TrayIcon*>(data);
    int scale = event->window ? gdk_window_get_scale_factor(event->window) : 1;
    TrayEvent e;
    e.button = button_of(event->button);
    e.x = event->x_root * scale;
    e.y = event->y_root * scale;
    // GDK sends this type in addition to the ordinary presses, so a double click also arrives as
    // single clicks.
    if (event->type == GDK_2BUTTON_PRESS) {
      e.kind = TrayEventKind::DoubleClick;
    } else {
      e.kind = TrayEventKind::Click;
      e.released = event->type == GDK_BUTTON_RELEASE;
    }
    self->deliver(e);
    // A menu opens on the press, as desktop menus do.
    bool wants_menu = e.button == TrayButton::Right || (e.button == TrayButton::Left && self->spec.show_menu_on_left_click);
    // Only a plain press opens the menu; the release and the double-click event would otherwise
    // open it again. The menu is built from the current spec at that moment, so status icons need
    // no menu step when updated.
    if (self->spec.menu && event->type == GDK_BUTTON_PRESS && wants_menu) {
      GtkWidget* menu = build_gtk_menu(*self->spec.menu, self->spec.on_menu, false);
      popup_gtk_menu(menu, nullptr, std::nullopt, reinterpret_cast<GdkEvent*>(event));
    }
    return TRUE;
  }

  // Brings the whole status icon in line with the spec, at creation and on updates. A bad image
  // returns before tooltip, title and visibility are touched.
  Outcome<> apply_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (spec.rgba.empty()) {
      gtk_status_icon_set_from_icon_name(status_icon, "application-x-executable");
    } else {
      GdkPixbuf* pixbuf = icon_pixbuf(spec);
      if (!pixbuf) return fail(bad_image());
      gtk_status_icon_set_from_pixbuf(status_icon, pixbuf);
      g_object_unref(pixbuf);
    }
    // Null removes the tooltip.
    gtk_status_icon_set_tooltip_text(status_icon, spec.tooltip.empty() ? nullptr : spec.tooltip.c_str());
    gtk_status_icon_set_title(status_icon, spec.title.c_str());
    gtk_status_icon_set_visible(status_icon, spec.visible);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return ok_status();
  }

  std::string bad_image() const {
    return "tray icon image is not " + std::to_string(spec.width) + "x" + std::to_string(spec.height) + " RGBA";
  }

  Outcome<> create_status_icon() {
    if (!spec.rgba.empty() && !icon_pixbuf(spec)) return fail(bad_image());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // Made with its image: an icon made empty shows the theme's missing-image picture until one is set.
    GdkPixbuf* first = spec.rgba.empty() ? nullptr : icon_pixbuf(spec);
    status_icon = first ? gtk_status_icon_new_from_pixbuf(first) : gtk_status_icon_new_from_icon_name("application-x-executable");
    if (first) g_object_unref(first);
    gtk_status_icon_set_name(status_icon, spec.id.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (auto ok = apply_status_icon(); !ok) return ok;
    // Connected only after the spec was applied, so no click is reported for an icon whose
    // creation fails.
    g_signal_connect(status_icon, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_button), this);
    return ok_status();
  }

  // The indicator reads its image from a file; each image gets a new name so
  // that the desktop does not keep showing a cached one.
  Result<std::string> write_indicator_image(const std::string& icon_dir) {
    if (spec.rgba.empty()) {  // no image of its own: the theme's generic program icon
      if (!icon_file.empty()) std::remove(icon_file.c_str());
      icon_file.clear();
      return std::string("application-x-executable");
    }
    GdkPixbuf* pixbuf = icon_pixbuf(spec);
    if (!pixbuf) return fail(bad_image());
    // The counter is shared by the tray's icons, so two of them do not get the same name. With the
    // counter at 0 the image is velnor-icon-0.png, and the name returned is velnor-icon-0, without
    // folder or extension, because the indicator looks it up in its icon theme path.
    std::string icon_name = "velnor-icon-" + std::to_string((*serial)++);
    std::string file = icon_dir + "/" + icon_name + ".png";
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      return fail("write tray icon " + file + ": " + message);
    }
    // The old image is deleted only after the new one is on disk, so a failed write leaves the
    // earlier file in place.
    if (!icon_file.empty()) std::remove(icon_file.c_str());
    icon_file = file;
    return icon_name;
  }

  // The runtime folder is established first, since the image folder lies inside it; both have to
  // pass the private folder checks.
  static Result<std::string> indicator_dir() {
    auto dir = private_runtime_dir();
    if (!dir) return fail(dir.error());
    std::string icon_dir = (*dir / "velnor-tray").string();
    if (auto ok = ensure_private_dir(icon_dir); !ok) return fail(ok.error());
    return icon_dir;
  }

  // An indicator shows a menu instead of reporting clicks: without a menu of
  // its own, its items stand for the left click (also the middle click) and
  // the right click.
  Outcome<> create_indicator() {
    auto icon_dir = indicator_dir();
    if (!icon_dir) return fail(icon_dir.error());
    auto icon_name = write_indicator_image(*icon_dir);
    if (!icon_name) return fail(icon_name.error());
    // The image has to be written by now, as its name is an argument here. The status comes last,
    // so the indicator becomes active with its theme path, menu and title already set.
    indicator = api->create(spec.id.c_str(), icon_name->c_str(), kIndicatorCategoryApplicationStatus);
    if (!indicator) return fail("app indicator could not be created");
    api->set_icon_theme_path(indicator, icon_dir->c_str());
    apply_indicator_menu();
    if (api->set_title) api->set_title(indicator, (spec.title.empty() ? spec.tooltip : spec.title).c_str());
    api->set_status(indicator, spec.visible ? kIndicatorStatusActive : kIndicatorStatusPassive);
    return ok_status();
  }

  // Runs at creation and on each update, because the menu, or the tooltip in the "Open" label, may
  // have changed. The field is assigned before add_item(), which appends to it.
  void apply_indicator_menu() {
    if (spec.menu) {
      menu = build_gtk_menu(*spec.menu, spec.on_menu, false);
      api->set_menu(indicator, GTK_MENU(menu));
      return;
    }
    menu = gtk_menu_new();
    GtkWidget* open = add_item("Open " + spec.tooltip, TrayButton::Left);
    add_item("Menu", TrayButton::Right);
    gtk_widget_show_all(menu);
    api->set_menu(indicator, GTK_MENU(menu));
    if (api->set_secondary_activate_target) api->set_secondary_activate_target(indicator, open);
  }

  Outcome<> update_indicator(const TrayIconSpec& next) {
    // Compared before the spec is overwritten. An unchanged image skips the file write and the new
    // name, while menu, title and status are applied regardless.
    bool image_changed = next.rgba != spec.rgba || next.width != spec.width || next.height != spec.height;
    spec = next;
    if (image_changed && api->set_icon_full) {
      auto icon_dir = indicator_dir();
      if (!icon_dir) return fail(icon_dir.error());
      auto icon_name = write_indicator_image(*icon_dir);
      if (!icon_name) return fail(icon_name.error());
      api->set_icon_full(indicator, icon_name->c_str(), spec.tooltip.c_str());
    }
    apply_indicator_menu();
    if (api->set_title) api->set_title(indicator, (spec.title.empty() ? spec.tooltip : spec.title).c_str());
    api->set_status(indicator, spec.visible ? kIndicatorStatusActive : kIndicatorStatusPassive);
    return ok_status();
  }

  static void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<TrayIcon*>(data);
    // Undoes the shift made in add_item().
    int b = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "velnor-tray-button")) - 1;
    // An activated menu item carries no click position, so the pointer's current one stands in for
    // it.
    auto [x, y] = pointer_position();
    TrayEvent e;
    e.button = static_cast<TrayButton>(b);
    e.x = x;
    e.y = y;
    self->deliver(e);
  }

  GtkWidget* add_item(const std::string& label, TrayButton button) {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    // Stored plus one, because object data of zero is the same as no data: a button with value 0
    // is kept as 1 and read back as 0.
    g_object_set_data(G_OBJECT(item), "velnor-tray-button", GINT_TO_POINTER(static_cast<int>(button) + 1));
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
  }
};

struct GtkTray::Impl {
  // Keyed by the spec's id. The pointers keep each icon's address fixed while the map changes,
  // which the signal handlers rely on.
  std::map<std::string, std::unique_ptr<TrayIcon>> icons;
  std::optional<AppIndicatorApi> indicator_api;
  // Remembers a failed lookup too, so the libraries are searched at most once per tray.
  bool api_looked_up = false;
  uint64_t serial = 0;
};

GtkTray::GtkTray() : impl_(std::make_unique<Impl>()) {}

// Defined here because destroying Impl needs its full definition; it destroys the remaining icons,
// which takes them off the tray and deletes their image files.
GtkTray::~GtkTray() = default;

Outcome<> GtkTray::create(const TrayIconSpec& spec, TrayEventListener listener) {
  if (impl_->icons.count(spec.id)) return fail("tray icon already exists: " + spec.id);
  auto icon = std::make_unique<TrayIcon>();
  icon->spec = spec;
  icon->listener = std::move(listener);
  icon->serial = &impl_->serial;
  Outcome<> made = ok_status();
  // Checked for each new icon, so the form depends on whether an XEmbed tray runs at that moment.
  if (!xembed_tray_running()) {
    if (!impl_->api_looked_up) {
      impl_->indicator_api = AppIndicatorApi::load();
      impl_->api_looked_up = true;
    }
    if (impl_->indicator_api) {
      icon->api = &*impl_->indicator_api;
      made = icon->create_indicator();
      // Stored only on success. Otherwise the local pointer destroys the half-made icon, and its
      // destructor cleans up what was already set. With the library loaded, a failure is returned
      // as it is, without trying a status icon.
      if (made) impl_->icons[spec.id] = std::move(icon);
      return made;
    }
  }
  // Also without any tray: the icon embeds itself once a tray appears.
  made = icon->create_status_icon();
  if (made) impl_->icons[spec.id] = std::move(icon);
  return made;
}

Outcome<> GtkTray::update(const TrayIconSpec& spec) {
  auto it = impl_->icons.find(spec.id);
  if (it == impl_->icons.end()) return fail("no tray icon " + spec.id);
  TrayIcon& icon = *it->second;
  if (icon.indicator) return icon.update_indicator(spec);
  // Kept for the rollback: if the new image is refused, the old spec is restored and applied
  // again, so the icon goes on showing its former state and the caller gets the first error.
  TrayIconSpec previous = icon.spec;
  icon.spec = spec;
  if (auto ok = icon.apply_status_icon(); !ok) {
    icon.spec = previous;
    (void)icon.apply_status_icon();
    return ok;
  }
  return ok_status();
}

Outcome<> GtkTray::remove(const std::string& id) {
  // Erasing destroys the icon, whose destructor hides it; a count of zero means the id was
  // unknown.
  if (!impl_->icons.erase(id)) return fail("no tray icon " + id);
  return ok_status();
}

}  // namespace velnor::platform
