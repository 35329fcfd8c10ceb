#include "platform/linux/tray_gtk.h"

#include <dlfcn.h>

#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/single_instance_socket.h"

namespace velnor::platform {
namespace {

// The AppIndicator calls used, resolved from the shared library at run time
// so that the program runs (with the XEmbed icon) where it is not installed.
struct AppIndicatorApi {
  void* handle = nullptr;
  void* (*create)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(void* indicator, int status) = nullptr;
  void (*set_menu)(void* indicator, GtkMenu* menu) = nullptr;
  void (*set_icon_theme_path)(void* indicator, const char* path) = nullptr;
  void (*set_title)(void* indicator, const char* title) = nullptr;
  void (*set_secondary_activate_target)(void* indicator, GtkWidget* item) = nullptr;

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
      if (api.create && api.set_status && api.set_menu && api.set_icon_theme_path) return api;
      dlclose(h);
    }
    return std::nullopt;
  }
};

constexpr int kIndicatorCategoryApplicationStatus = 0;
constexpr int kIndicatorStatusActive = 1;

// True when some client owns the XEmbed tray selection of the default screen.
bool xembed_tray_running() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  Atom atom = XInternAtom(x, selection.c_str(), False);
  return XGetSelectionOwner(x, atom) != None;
}

GdkPixbuf* icon_pixbuf(const TrayIconSpec& spec) {
  if (spec.width <= 0 || spec.height <= 0 ||
      spec.rgba.size() != static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height) * 4) {
    return nullptr;
  }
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
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return {double(x) * scale, double(y) * scale};
}

}  // namespace

struct GtkTray::Impl {
  TrayEventListener listener;
  GtkStatusIcon* status_icon = nullptr;
  void* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::optional<AppIndicatorApi> indicator_api;

  void deliver(const TrayEvent& e) {
    if (listener) listener(e);
  }

  static TrayButton button_of(guint button) {
    return button == 1 ? TrayButton::Left : button == 3 ? TrayButton::Right : TrayButton::Middle;
  }

  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int scale = event->window ? gdk_window_get_scale_factor(event->window) : 1;
    TrayEvent e;
    e.button = button_of(event->button);
    e.x = event->x_root * scale;
    e.y = event->y_root * scale;
    if (event->type == GDK_2BUTTON_PRESS) {
      e.kind = TrayEventKind::DoubleClick;
    } else {
      e.kind = TrayEventKind::Click;
      e.released = event->type == GDK_BUTTON_RELEASE;
    }
    self->deliver(e);
    return TRUE;
  }

  Outcome<> create_status_icon(const TrayIconSpec& spec) {
    GdkPixbuf* pixbuf = icon_pixbuf(spec);
    if (!pixbuf) return fail("tray icon image is not " + std::to_string(spec.width) + "x" + std::to_string(spec.height) + " RGBA");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    status_icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    gtk_status_icon_set_tooltip_text(status_icon, spec.tooltip.c_str());
    gtk_status_icon_set_name(status_icon, spec.id.c_str());
    gtk_status_icon_set_visible(status_icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(pixbuf);
    g_signal_connect(status_icon, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_button), this);
    return ok_status();
  }

  // An indicator shows a menu instead of reporting clicks: its items stand
  // for the left click (also the middle click) and the right click.
  Outcome<> create_indicator(const TrayIconSpec& spec) {
    auto dir = private_runtime_dir();
    if (!dir) return fail(dir.error());
    std::string icon_dir = (*dir / "velnor-tray").string();
    if (auto ok = ensure_private_dir(icon_dir); !ok) return fail(ok.error());
    GdkPixbuf* pixbuf = icon_pixbuf(spec);
    if (!pixbuf) return fail("tray icon image is not " + std::to_string(spec.width) + "x" + std::to_string(spec.height) + " RGBA");
    std::string icon_name = "velnor-" + spec.id;
    std::string file = icon_dir + "/" + icon_name + ".png";
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      return fail("write tray icon " + file + ": " + message);
    }
    indicator = indicator_api->create(spec.id.c_str(), icon_name.c_str(), kIndicatorCategoryApplicationStatus);
    if (!indicator) return fail("app indicator could not be created");
    indicator_api->set_icon_theme_path(indicator, icon_dir.c_str());
    if (indicator_api->set_title) indicator_api->set_title(indicator, spec.tooltip.c_str());
    menu = gtk_menu_new();
    GtkWidget* open = add_item("Open " + spec.tooltip, TrayButton::Left);
    add_item("Menu", TrayButton::Right);
    gtk_widget_show_all(menu);
    indicator_api->set_menu(indicator, GTK_MENU(menu));
    if (indicator_api->set_secondary_activate_target) indicator_api->set_secondary_activate_target(indicator, open);
    indicator_api->set_status(indicator, kIndicatorStatusActive);
    return ok_status();
  }

  static void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    int b = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "velnor-tray-button")) - 1;
    auto [x, y] = pointer_position();
    TrayEvent e;
    e.button = static_cast<TrayButton>(b);
    e.x = x;
    e.y = y;
    self->deliver(e);
  }

  GtkWidget* add_item(const std::string& label, TrayButton button) {
    GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
    g_object_set_data(G_OBJECT(item), "velnor-tray-button", GINT_TO_POINTER(static_cast<int>(button) + 1));
    g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
  }
};

GtkTray::GtkTray() : impl_(std::make_unique<Impl>()) {}

GtkTray::~GtkTray() {
  if (impl_->status_icon) g_object_unref(impl_->status_icon);
  if (impl_->indicator) g_object_unref(impl_->indicator);
}

Outcome<> GtkTray::create(const TrayIconSpec& spec, TrayEventListener listener) {
  if (impl_->status_icon || impl_->indicator) return fail("tray icon already exists: " + spec.id);
  impl_->listener = std::move(listener);
  if (!xembed_tray_running()) {
    impl_->indicator_api = AppIndicatorApi::load();
    if (impl_->indicator_api) return impl_->create_indicator(spec);
  }
  // Also without any tray: the icon embeds itself once a tray appears.
  return impl_->create_status_icon(spec);
}

}  // namespace velnor::platform
