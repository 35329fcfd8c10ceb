#include "app/gtk/webview_windows.h"

#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstring>
#include <map>

#include "app/gtk/see_through.h"
#include "assets/local_files.h"
#include "app/link_clicks.h"
#include "logging/logging.h"
#include "platform/linux/menu_gtk.h"
#include "support/json.h"

namespace velnor::app::gtk {

inline constexpr std::string_view kWindowLogTarget = "velnor_webview::window";

struct WebviewWindow {
  WebviewWindows* owner = nullptr;
  std::string label;
  platform::WindowSpec spec;
  GtkWindow* window = nullptr;
  WebKitWebContext* context = nullptr;  // one reference, released with the window
  WebKitWebView* view = nullptr;        // held by the window's box
  GtkBox* box = nullptr;                // the window's child: the menu bar (if any) above the view
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accelerators = nullptr;  // shortcuts of the menu bar's items
  std::string committed_url;
  platform::WindowState state;  // frame: the last requested or reported geometry
  bool server_focused = false;  // the focus as the X server last reported it
  platform::Rect reported;      // the geometry the X server last reported
  bool automation_view = false;
  gint64 last_crash_us = 0;     // monotonic time of the web process's last end
  // How the page is drawn (see app/gtk/see_through.h).
  SurfaceMode surface;          // the mode last applied
  bool shown_once = false;      // shown with composited layers at least once
  guint release_source = 0;     // pending release of a hidden window's memory
  Region opaque;                // the page's opaque pixels at its last snapshot, in view coordinates
  Region shape;                 // the X shape last set (null: none)
  GCancellable* snapshots = nullptr;
  bool snapshot_running = false;
  bool snapshot_again = false;  // the page changed while a snapshot was running
  bool file_drag = false;       // files of another program are being dragged over the view
};

namespace {

using platform::WindowEvent;
using platform::WindowEventKind;

WindowEvent event_of(const std::string& label, WindowEventKind kind) {
  WindowEvent e;
  e.label = label;
  e.kind = kind;
  return e;
}

int scale_of(const WebviewWindow& w) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window))); }
int to_logical(int32_t physical, int scale) { return static_cast<int>(std::lround(double(physical) / scale)); }

std::string current_theme() {
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  bool dark = prefer_dark || (name && (std::strstr(name, "-dark") || std::strstr(name, ":dark")));
  g_free(name);
  return dark ? "dark" : "light";
}

// ---- signal handlers ----------------------------------------------------

// ---- file drops: files dragged in from another program (a file manager
// offers text/uri-list) are the host's; the page hears enter, over, leave and
// drop with the files' paths. Drags that start in the page stay WebKit's.

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  if (!is_file_drag(context)) return FALSE;
  if (!w->file_drag) {
    w->file_drag = true;
    w->owner->fire(event_of(w->label, WindowEventKind::FileDragEnter));
    w->owner->fire(event_of(w->label, WindowEventKind::FileDragOver));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;  // WebKit never sees it
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  if (!is_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!w->file_drag) return;
  w->file_drag = false;
  w->owner->fire(event_of(w->label, WindowEventKind::FileDragLeave));
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_file_drag(context)) return FALSE;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  if (!is_file_drag(context) || gtk_selection_data_get_target(selection) != uri_list_atom()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  WindowEvent e = event_of(w->label, WindowEventKind::FileDrop);
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);  // null for anything but a local file
    if (!path) continue;
    // The page may show a dropped file: it is served by its exact path, nothing beside it.
    assets::local_file_grants().grant(path);
    e.paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  gtk_drag_finish(context, !e.paths.empty(), FALSE, time);
  w->file_drag = false;
  w->owner->fire(e);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  w->owner->fire(event_of(w->label, WindowEventKind::CloseRequested));
  return TRUE;  // a close request never closes the window by itself
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  if (event->in != 0) {
    // A window manager may still hand the focus to a window just hidden; a
    // hidden window holds none.
    if (!gtk_widget_get_visible(GTK_WIDGET(w->window))) return FALSE;
    bool was_focused = w->state.focused;
    w->server_focused = w->state.focused = true;
    if (!was_focused) w->owner->fire(event_of(w->label, WindowEventKind::Focused));
    return FALSE;
  }
  // A hide clears the state at once; the blur itself comes with the server's word.
  bool had_focus = w->server_focused || w->state.focused;
  w->server_focused = w->state.focused = false;
  if (had_focus) w->owner->fire(event_of(w->label, WindowEventKind::Blurred));
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  int scale = scale_of(*w);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w->window, &x, &y);
  gtk_window_get_size(w->window, &width, &height);
  platform::Rect frame{x * scale, y * scale, width * scale, height * scale};
  platform::Rect before = w->reported;
  w->reported = frame;
  w->state.frame = frame;
  if (frame.x != before.x || frame.y != before.y) {
    WindowEvent e = event_of(w->label, WindowEventKind::Moved);
    e.position = {frame.x, frame.y};
    w->owner->fire(e);
  }
  if (frame.width != before.width || frame.height != before.height) {
    WindowEvent e = event_of(w->label, WindowEventKind::Resized);
    e.width = frame.width;
    e.height = frame.height;
    w->owner->fire(e);
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  w->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->state.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  w->state.scale = scale_of(*w);
  WindowEvent e = event_of(w->label, WindowEventKind::ScaleChanged);
  e.scale = w->state.scale;
  w->owner->fire(e);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  w->owner->on_destroyed(*w);  // frees w
}

// Tells the page of a transparent window whether it can show through
// (`data-window-surface` on its root). The page reads the attribute's
// presence as "nothing blurs behind this window" (X11 has no blur): the
// surfaces that carry text stay opaque either way, and only corners and
// shadows show through where a compositor runs. Without one, plain painting
// would also draw translucent pixels over the previous frame.
void tell_page_surface(WebviewWindow& w) {
  if (!w.spec.transparent || !w.view) return;
  std::string script = std::string("document.documentElement.dataset.windowSurface = '") +
                       (w.surface.shaped ? "opaque" : "translucent") + "';";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) w->owner->on_page_committed(*w);
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) tell_page_surface(*w);
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was terminated";
  // A page that takes its process down again right away is not reloaded in a loop.
  constexpr gint64 kReloadQuietUs = 10 * G_USEC_PER_SEC;
  gint64 now = g_get_monotonic_time();
  bool reload = w->last_crash_us == 0 || now - w->last_crash_us > kReloadQuietUs;
  w->last_crash_us = now;
  log::error(kWindowLogTarget, "[webview] the web process of window " + w->label + " " + why +
                                   (reload ? "; reloading the page" : " again; the page stays down"));
  if (reload) webkit_web_view_reload(view);
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  if (w->automation_view) w->owner->on_automation_view_closed(*w);
}

// Link clicks that ask for a new window, or come with Ctrl or Shift held,
// leave the webview for the default handler (see app/link_clicks.h).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  const auto& open_outside = w->owner->external_link_handler();
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!open_outside || (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  LinkClick click{uri ? uri : "", new_window, (modifiers & GDK_CONTROL_MASK) != 0, (modifiers & GDK_SHIFT_MASK) != 0};
  switch (decide_link_click(click)) {
    case LinkClickAction::Navigate:
      return FALSE;
    case LinkClickAction::OpenExternally:
      open_outside(uri);
      break;
    case LinkClickAction::Ignore:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The message text of a page: a string as it is, anything else as JSON.
std::string message_text(JSCValue* value) {
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  webkit_script_message_reply_ref(reply);
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  UiThread& ui = w->owner->ui();
  auto send = [reply, js](const std::string& text) {
    JSCValue* answer = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };
  w->owner->on_page_message(*w, message_text(value), [&ui, send](std::string text) {
    if (ui.is_ui_thread()) {
      send(text);
    } else {
      ui.post([send, text = std::move(text)] { send(text); });
    }
  });
  return TRUE;
}

// ---- the page's prompt() -----------------------------------------------------

// WebKitGTK draws prompt() inside the page, which nobody sees while the window
// is hidden (a shortcut's workflow runs in the hidden main window). The host
// asks with a real dialog kept above every window instead; the page waits
// until it is answered, and closing the dialog answers null.
inline constexpr const char* kPromptDialogName = "velnor-script-prompt";

void on_prompt_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* script = static_cast<WebKitScriptDialog*>(data);
  if (response == GTK_RESPONSE_OK) {
    auto* entry = GTK_ENTRY(g_object_get_data(G_OBJECT(dialog), "entry"));
    webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(entry));
  }
  webkit_script_dialog_close(script);
  webkit_script_dialog_unref(script);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer data) {
  // Automation sessions answer dialogs themselves; alerts and confirmations keep WebKit's own.
  if (webkit_web_view_is_controlled_by_automation(view) ||
      webkit_script_dialog_get_dialog_type(script) != WEBKIT_SCRIPT_DIALOG_PROMPT) {
    return FALSE;
  }
  auto* w = static_cast<WebviewWindow*>(data);
  webkit_script_dialog_ref(script);
  GtkWidget* dialog = gtk_dialog_new_with_buttons("Velnor", nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  gtk_widget_set_name(dialog, kPromptDialogName);
  if (gtk_widget_get_visible(GTK_WIDGET(w->window))) gtk_window_set_transient_for(GTK_WINDOW(dialog), w->window);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_box_set_spacing(GTK_BOX(box), 8);
  GtkWidget* label = gtk_label_new(webkit_script_dialog_get_message(script));
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  GtkWidget* entry = gtk_entry_new();
  const char* initial = webkit_script_dialog_prompt_get_default_text(script);
  gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(dialog), "entry", entry);
  g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_response), script);
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;
}

// ---- construction ---------------------------------------------------------

WebKitWebContext* make_context(const std::string& data_dir) {
  WebKitWebsiteDataManager* manager =
      data_dir.empty() ? webkit_website_data_manager_new_ephemeral()
                       : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                         (data_dir + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

// Tells the page which window it is in, before any of its scripts run.
void add_label_script(WebKitUserContentManager* content, const std::string& label) {
  std::string source = "window.__VELNOR_WINDOW__=Object.freeze({label:" +
                       json(label).dump(-1, ' ', true, json::error_handler_t::replace) + "});";
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// ---- how a page is drawn: layers, shape, memory ------------------------------

bool compositor_runs(const WebviewWindow& w) {
  return gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(w.window))) != FALSE;
}

// Layers, once made, are kept while the window is hidden or the compositor is
// gone (see app/gtk/see_through.h): switching a hidden view back to plain
// painting gives no memory back (measured: its web process stayed at 251 MB
// for 18 s), and a view switched back and forth stops showing new frames.
// The page's opaque area in window coordinates, with the menu bar when there is one.
Region window_shape(const WebviewWindow& w) {
  Region shape(cairo_region_copy(w.opaque.get()));
  int x = 0, y = 0;
  if (gtk_widget_translate_coordinates(GTK_WIDGET(w.view), GTK_WIDGET(w.window), 0, 0, &x, &y)) {
    cairo_region_translate(shape.get(), x, y);
  }
  if (w.menu_bar && gtk_widget_get_visible(w.menu_bar)) {
    GtkAllocation bar;
    gtk_widget_get_allocation(w.menu_bar, &bar);
    cairo_rectangle_int_t rect{bar.x, bar.y, bar.width, bar.height};
    cairo_region_union_rectangle(shape.get(), &rect);
  }
  return shape;
}

void apply_shape(WebviewWindow& w) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (!native) return;
  Region wanted;
  if (w.surface.shaped) {
    // Before its first snapshot the window shows nothing rather than a black box.
    wanted = w.opaque ? window_shape(w) : Region(cairo_region_create());
  }
  if (same_region(wanted.get(), w.shape.get())) return;
  set_bounding_shape(native, wanted.get());
  w.shape = std::move(wanted);
}

// A page that cannot be snapshot keeps its whole window.
void give_up_shape(WebviewWindow& w) {
  GtkAllocation view;
  gtk_widget_get_allocation(GTK_WIDGET(w.view), &view);
  cairo_rectangle_int_t whole{0, 0, std::max(1, view.width), std::max(1, view.height)};
  w.opaque.reset(cairo_region_create_rectangle(&whole));
  apply_shape(w);
}

void request_snapshot(WebviewWindow& w);

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);  // the window is gone
    return;
  }
  auto* w = static_cast<WebviewWindow*>(data);
  w->snapshot_running = false;
  if (surface) {
    w->opaque = opaque_region(surface);
    cairo_surface_destroy(surface);
    apply_shape(*w);
  } else {
    log::warn(kWindowLogTarget, "[webview] no snapshot of window " + w->label + " for its shape: " +
                                    (error ? error->message : "unknown error"));
    if (!w->opaque) give_up_shape(*w);
  }
  if (error) g_error_free(error);
  if (w->snapshot_again) request_snapshot(*w);
}

// The shape follows the page: a new snapshot after each change it reports.
// A hidden page paints nothing (its snapshot is empty): it keeps the shape it
// had when last shown until it shows again.
void request_snapshot(WebviewWindow& w) {
  if (!w.surface.shaped || !gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
  if (w.snapshot_running) {
    w.snapshot_again = true;
    return;
  }
  w.snapshot_running = true;
  w.snapshot_again = false;
  webkit_web_view_get_snapshot(w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               w.snapshots, on_snapshot, &w);
}

// Puts the window's drawing in the mode its state and the screen call for.
void apply_surface(WebviewWindow& w) {
  SurfaceMode mode = surface_mode(w.spec.transparent, w.state.visible, compositor_runs(w), w.shown_once);
  if (mode.composited_layers != w.surface.composited_layers) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(w.view), acceleration_policy(mode));
    log::debug(kWindowLogTarget, "[webview] window " + w.label + " is drawn " +
                                     (mode.composited_layers ? "with composited layers" : "without composited layers"));
  }
  if (w.state.visible && mode.composited_layers) w.shown_once = true;
  bool newly_shaped = mode.shaped && !w.surface.shaped;
  w.surface = mode;
  apply_shape(w);
  if (newly_shaped) request_snapshot(w);
  tell_page_surface(w);
}

void on_view_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  request_snapshot(*static_cast<WebviewWindow*>(data));
}

void on_layout_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  request_snapshot(*static_cast<WebviewWindow*>(data));
}

void on_composited_changed(GdkScreen* screen, gpointer data) {
  auto* windows = static_cast<WebviewWindows*>(data);
  log::info(kWindowLogTarget, gdk_screen_is_composited(screen) ? "[webview] a compositing manager runs now"
                                                               : "[webview] no compositing manager runs now");
  windows->refresh_surfaces();
}

// A window hidden for a while gives back what its web process can spare
// without losing the page: the memory cache. The page itself stays loaded, so
// showing it again is as quick as before.
gboolean on_release_memory(gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  w->release_source = 0;
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(w->context);
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
  log::debug(kWindowLogTarget, "[webview] hidden window " + w->label + " gave back its memory");
  return G_SOURCE_REMOVE;
}

void cancel_release(WebviewWindow& w) {
  if (w.release_source == 0) return;
  g_source_remove(w.release_source);
  w.release_source = 0;
}

WebKitWebView* make_view(WebviewWindow& w, bool automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal first, then the handler name (WebKit drops messages otherwise).
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  add_label_script(content, w.label);
  if (w.spec.transparent) {
    g_signal_connect(content, (std::string("script-message-received::") + kLayoutMessageHandler).c_str(),
                     G_CALLBACK(on_layout_message), &w);
    webkit_user_content_manager_register_script_message_handler(content, kLayoutMessageHandler);
    WebKitUserScript* watch =
        webkit_user_script_new(kLayoutWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, watch);
    webkit_user_script_unref(watch);
  }
  // Speech from a shortcut or a workflow comes without a user gesture: media
  // may play on its own in every view.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w.context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                            "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(content);
  // A new view has no composited layers until its window shows.
  w.surface.composited_layers = false;
  w.shown_once = false;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  scroll_boxes_on_main_thread(webkit_web_view_get_settings(view));
  if (w.spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    g_signal_connect(view, "size-allocate", G_CALLBACK(on_view_size_allocate), &w);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &w);
  return view;
}

void apply_size(WebviewWindow& w, int32_t width, int32_t height) {
  int scale = scale_of(w);
  int lw = std::max(1, to_logical(width, scale)), lh = std::max(1, to_logical(height, scale));
  // A fixed-size window takes its size from its content, so the view asks
  // for it; GTK also keeps such a window at least at its default size, so
  // the default follows too (else it never gets smaller than its first size).
  if (!w.spec.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(w.view), lw, lh);
    gtk_window_set_default_size(w.window, lw, lh);
  }
  gtk_window_resize(w.window, lw, lh);
}

void apply_min_size(WebviewWindow& w, int32_t width, int32_t height) {
  int scale = scale_of(w);
  GdkGeometry hints{};
  hints.min_width = std::max(1, to_logical(width, scale));
  hints.min_height = std::max(1, to_logical(height, scale));
  gtk_window_set_geometry_hints(w.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void apply_spec(WebviewWindow& w) {
  const auto& spec = w.spec;
  GtkWindow* win = w.window;
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_decorated(win, spec.decorations);
  gtk_window_set_resizable(win, spec.resizable);
  gtk_window_set_keep_above(win, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
  gtk_window_set_accept_focus(win, spec.focusable);
  gtk_window_set_focus_on_map(win, spec.focusable);
  if (spec.transparent) {
    // Transparent pixels need an RGBA visual (and a compositor to show through).
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(win)));
    if (rgba) gtk_widget_set_visual(GTK_WIDGET(win), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(win), TRUE);
  }
  if (spec.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  int scale = scale_of(w);
  gtk_window_set_default_size(win, std::max(1, to_logical(spec.width, scale)), std::max(1, to_logical(spec.height, scale)));
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), to_logical(spec.width, scale), to_logical(spec.height, scale));
  if (spec.min_width || spec.min_height) apply_min_size(w, spec.min_width.value_or(1), spec.min_height.value_or(1));
  // The drop shadow of an undecorated window is the compositor's on X11; it is recorded only.
}

void connect_window_signals(WebviewWindow& w) {
  GtkWidget* win = GTK_WIDGET(w.window);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_change), &w);
  g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_change), &w);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), &w);
  g_signal_connect(win, "window-state-event", G_CALLBACK(on_window_state), &w);
  g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale_changed), &w);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), &w);
}

void on_theme_changed(GObject*, GParamSpec*, gpointer data) {
  auto* windows = static_cast<WebviewWindows*>(data);
  std::string theme = current_theme();
  for (const auto& label : windows->labels()) {
    WindowEvent e = event_of(label, WindowEventKind::ThemeChanged);
    e.theme = theme;
    windows->fire(e);
  }
}

// ---- automation (WebKit's WebDriver) ----------------------------------------

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* w = static_cast<WebviewWindow*>(data);
  // The driver gets a new automation-controlled view in the same window.
  g_signal_handlers_disconnect_by_data(w->view, w);
  gtk_container_remove(GTK_CONTAINER(w->box), GTK_WIDGET(w->view));
  w->view = make_view(*w, true);
  w->automation_view = true;
  w->committed_url.clear();
  gtk_box_pack_end(w->box, GTK_WIDGET(w->view), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(w->view));
  (void)w->owner->show(w->label, true);
  return w->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "velnor");
  webkit_application_info_set_version(info, 0, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

WebviewWindows::WebviewWindows(UiThread& ui, SchemeSources sources, std::string app_origin)
    : ui_(ui), sources_(std::move(sources)), app_origin_(std::move(app_origin)) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings) {
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_changed), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), this);
  }
  screen_ = gdk_screen_get_default();
  if (screen_) g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
}

WebviewWindows::~WebviewWindows() {
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
  if (screen_) g_signal_handlers_disconnect_by_data(screen_, this);
  // The host is gone by now: closing windows tells nobody.
  listeners_.clear();
  page_loaded_ = nullptr;
  message_handler_ = nullptr;
  std::vector<std::string> labels;
  for (const auto& [label, _] : windows_) labels.push_back(label);
  for (const auto& label : labels) (void)destroy(label);
}

std::string WebviewWindows::resolve_url(const std::string& url) const {
  if (!url.empty() && url.front() == '/') return app_origin_ + url;
  if (url.find(':') == std::string::npos) return app_origin_ + "/" + url;
  return url;
}

std::string WebviewWindows::page_url(const std::string& label) const {
  auto* w = find(label);
  return w ? w->committed_url : std::string();
}

std::optional<SurfaceMode> WebviewWindows::surface_mode(const std::string& label) const {
  auto* w = find(label);
  if (!w) return std::nullopt;
  return w->surface;
}

void WebviewWindows::refresh_surfaces() {
  for (auto& [_, w] : windows_) apply_surface(*w);
}

void WebviewWindows::allow_automation(const std::string& label, std::function<void()> on_session_closed) {
  automation_label_ = label;
  automation_closed_ = std::move(on_session_closed);
}

WebviewWindow* WebviewWindows::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<WebviewWindow*> WebviewWindows::require(const std::string& label) const {
  if (auto* w = find(label)) return w;
  return fail("window not found: " + label);
}

void WebviewWindows::add_event_listener(platform::WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
}

void WebviewWindows::fire(const platform::WindowEvent& event) {
  auto listeners = listeners_;  // a listener may add another
  for (const auto& l : listeners) l(event);
}

bool WebviewWindows::exists(const std::string& label) const { return windows_.count(label) > 0; }

std::vector<std::string> WebviewWindows::labels() const {
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

Outcome<> WebviewWindows::create(const std::string& label, const platform::WindowSpec& spec) {
  if (windows_.count(label)) return fail("a window with label `" + label + "` already exists");
  auto owned = std::make_unique<WebviewWindow>();
  WebviewWindow& w = *owned;
  w.owner = this;
  w.label = label;
  w.spec = spec;
  w.state = platform::initial_window_state(label, spec);
  w.state.theme = current_theme();
  w.context = make_context(spec.data_dir);
  w.snapshots = g_cancellable_new();
  register_app_schemes(w.context, &sources_);
  if (label == automation_label_) {
    webkit_web_context_set_automation_allowed(w.context, TRUE);
    g_signal_connect(w.context, "automation-started", G_CALLBACK(on_automation_started), &w);
  }
  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w.view = make_view(w, false);
  w.box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(w.box, GTK_WIDGET(w.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.box));
  gtk_widget_show(GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.box));
  apply_spec(w);
  connect_window_signals(w);
  gtk_widget_realize(GTK_WIDGET(w.window));  // the native window exists from creation on
  w.state.scale = scale_of(w);
  if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
    std::lock_guard lock(handles_mutex_);
    handles_[label] = static_cast<uint64_t>(gdk_x11_window_get_xid(native));
  }
  windows_[label] = std::move(owned);
  apply_surface(w);
  webkit_web_view_load_uri(w.view, resolve_url(spec.url).c_str());
  log::debug(kWindowLogTarget, "[webview] created window " + label + " at " + resolve_url(spec.url));
  if (spec.visible) return show(label, spec.focusable);
  return ok_status();
}

Outcome<> WebviewWindows::destroy(const std::string& label) {
  auto w = require(label);
  if (!w) return fail(w.error());
  gtk_widget_destroy(GTK_WIDGET((*w)->window));  // on_destroyed forgets the window
  return ok_status();
}

void WebviewWindows::on_destroyed(WebviewWindow& w) {
  std::string label = w.label;
  g_signal_handlers_disconnect_by_data(w.window, &w);
  if (w.view) g_signal_handlers_disconnect_by_data(w.view, &w);
  if (w.view) g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w.view), &w);
  g_signal_handlers_disconnect_by_data(w.context, &w);
  g_object_unref(w.context);
  cancel_release(w);
  g_cancellable_cancel(w.snapshots);  // a snapshot still running finds the window gone
  g_object_unref(w.snapshots);
  auto owned = std::move(windows_[label]);
  windows_.erase(label);
  {
    std::lock_guard lock(handles_mutex_);
    handles_.erase(label);
  }
  if (page_loaded_) page_loaded_(label);
  fire(event_of(label, WindowEventKind::Destroyed));
}

std::optional<platform::WindowState> WebviewWindows::state(const std::string& label) const {
  auto* w = find(label);
  if (!w) return std::nullopt;
  platform::WindowState s = w->state;
  s.visible = gtk_widget_get_visible(GTK_WIDGET(w->window));
  return s;
}

Outcome<> WebviewWindows::show(const std::string& label, bool activate) {
  auto found = require(label);
  if (!found) return fail(found.error());
  WebviewWindow& w = **found;
  bool take_focus = activate && w.state.focusable;
  // Without focus-on-map the window manager leaves the focus where it is.
  gtk_window_set_focus_on_map(w.window, take_focus);
  int scale = scale_of(w);
  cancel_release(w);
  // Layers and shape are in place before the window maps (and for a view
  // that replaced the shown one).
  w.state.visible = true;
  apply_surface(w);
  if (!gtk_widget_get_visible(GTK_WIDGET(w.window))) {
    bool placed = !w.spec.centered || w.state.frame.x != 0 || w.state.frame.y != 0;
    if (placed) gtk_window_move(w.window, to_logical(w.state.frame.x, scale), to_logical(w.state.frame.y, scale));
    gtk_widget_show(GTK_WIDGET(w.window));
    request_snapshot(w);
    // Some window managers place a newly mapped window by their own policy;
    // a move of the mapped window is a request they honour.
    if (placed) gtk_window_move(w.window, to_logical(w.state.frame.x, scale), to_logical(w.state.frame.y, scale));
  }
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
  if (take_focus) {
    gtk_window_present_with_time(w.window, native ? gdk_x11_get_server_time(native) : GDK_CURRENT_TIME);
  } else if (native) {
    // A window manager maps a window that does not take the focus below the
    // active one (openbox does); shown on purpose, it belongs above it.
    gdk_window_raise(native);
  }
  return ok_status();
}

Outcome<> WebviewWindows::hide(const std::string& label) {
  auto w = require(label);
  if (!w) return fail(w.error());
  WebviewWindow& window = **w;
  bool was_visible = gtk_widget_get_visible(GTK_WIDGET(window.window));
  gtk_widget_hide(GTK_WIDGET(window.window));
  window.state.visible = false;
  if (was_visible && window.release_source == 0) {
    window.release_source =
        g_timeout_add(static_cast<guint>(release_delay_.count()), on_release_memory, &window);
  }
  // The focus leaves with the window. The server's focus-out (and with it the
  // blur event) comes later; until then the window would still count as
  // focused, and a show right after the hide would take it for a panel
  // already in front and leave it hidden.
  window.state.focused = false;
  return ok_status();
}

Outcome<> WebviewWindows::focus(const std::string& label) {
  auto found = require(label);
  if (!found) return fail(found.error());
  WebviewWindow& w = **found;
  if (!w.state.focusable || !gtk_widget_get_visible(GTK_WIDGET(w.window))) return ok_status();
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
  gtk_window_present_with_time(w.window, native ? gdk_x11_get_server_time(native) : GDK_CURRENT_TIME);
  return ok_status();
}

Outcome<> WebviewWindows::set_position(const std::string& label, platform::Point p) {
  auto w = require(label);
  if (!w) return fail(w.error());
  (*w)->state.frame.x = p.x;
  (*w)->state.frame.y = p.y;
  int scale = scale_of(**w);
  gtk_window_move((*w)->window, to_logical(p.x, scale), to_logical(p.y, scale));
  return ok_status();
}

Outcome<> WebviewWindows::set_size(const std::string& label, int32_t width, int32_t height) {
  auto w = require(label);
  if (!w) return fail(w.error());
  (*w)->state.frame.width = width;
  (*w)->state.frame.height = height;
  apply_size(**w, width, height);
  return ok_status();
}

Outcome<> WebviewWindows::set_always_on_top(const std::string& label, bool on) {
  auto w = require(label);
  if (!w) return fail(w.error());
  gtk_window_set_keep_above((*w)->window, on);
  (*w)->state.always_on_top = on;
  // Back in the normal band a window goes below the active one; like a
  // window leaving the topmost band on Windows, it stays at the top of it.
  if (!on && gtk_widget_get_visible(GTK_WIDGET((*w)->window))) {
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET((*w)->window))) gdk_window_raise(native);
  }
  return ok_status();
}

Outcome<> WebviewWindows::set_skip_taskbar(const std::string& label, bool skip) {
  auto w = require(label);
  if (!w) return fail(w.error());
  gtk_window_set_skip_taskbar_hint((*w)->window, skip);
  gtk_window_set_skip_pager_hint((*w)->window, skip);
  (*w)->state.skip_taskbar = skip;
  return ok_status();
}

Outcome<> WebviewWindows::set_focusable(const std::string& label, bool focusable) {
  auto w = require(label);
  if (!w) return fail(w.error());
  gtk_window_set_accept_focus((*w)->window, focusable);
  gtk_window_set_focus_on_map((*w)->window, focusable);
  (*w)->state.focusable = focusable;
  return ok_status();
}

Outcome<> WebviewWindows::set_maximized(const std::string& label, bool maximized) {
  auto w = require(label);
  if (!w) return fail(w.error());
  if (maximized) {
    gtk_window_maximize((*w)->window);
  } else {
    gtk_window_unmaximize((*w)->window);
  }
  return ok_status();
}

Outcome<> WebviewWindows::set_minimized(const std::string& label, bool minimized) {
  auto w = require(label);
  if (!w) return fail(w.error());
  if (minimized) {
    gtk_window_iconify((*w)->window);
  } else {
    gtk_window_deiconify((*w)->window);
  }
  return ok_status();
}

Outcome<> WebviewWindows::unminimize(const std::string& label) {
  auto w = require(label);
  if (!w) return fail(w.error());
  if ((*w)->state.minimized) gtk_window_deiconify((*w)->window);
  return ok_status();
}

Result<uint64_t> WebviewWindows::native_handle(const std::string& label) const {
  auto w = require(label);
  if (!w) return fail(w.error());
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET((*w)->window));
  if (!native) return fail("window " + label + " has no native window yet");
  return static_cast<uint64_t>(gdk_x11_window_get_xid(native));
}

std::map<std::string, uint64_t> WebviewWindows::native_handles() const {
  std::lock_guard lock(handles_mutex_);
  return handles_;
}

namespace {

// An input shape without rectangles: pointer events pass through the window.
bool input_shape_empty(Display* display, Window window) {
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) return false;
  int count = 0, ordering = 0;
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  bool failed = gdk_x11_display_error_trap_pop(gdk) != 0;
  if (rects) XFree(rects);
  return !failed && count == 0;
}

}  // namespace

std::vector<platform::OwnWindowInfo> WebviewWindows::own_windows() const {
  std::vector<platform::OwnWindowInfo> out;
  auto* self = const_cast<WebviewWindows*>(this);
  if (!self->reader_) self->reader_ = platform::X11WindowReader::open();
  if (!reader_) return out;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (!native || !GDK_IS_X11_WINDOW(native)) continue;
    uint64_t xid = gdk_x11_window_get_xid(native);
    auto facts = reader_->read(xid);
    if (!facts) continue;
    platform::OwnWindowInfo info;
    info.handle = xid;
    info.title = facts->name;
    info.window_class = facts->window_class;
    info.mapped = facts->viewable;
    info.frame = facts->frame.value_or(platform::Rect{});
    info.override_redirect = facts->override_redirect;
    info.decorated = gtk_window_get_decorated(window);
    info.sensitive = gtk_widget_get_sensitive(GTK_WIDGET(window));
    info.keep_above = facts->above;
    info.accepts_input = facts->accepts_input;
    info.skip_taskbar = facts->skip_taskbar || gtk_window_get_skip_taskbar_hint(window);
    info.utility = facts->utility;
    info.rgba_visual = facts->depth == 32;
    info.empty_input_shape = input_shape_empty(GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native)), xid);
    out.push_back(std::move(info));
  }
  g_list_free(toplevels);
  return out;
}

Outcome<> WebviewWindows::set_min_size(const std::string& label, int32_t width, int32_t height) {
  auto w = require(label);
  if (!w) return fail(w.error());
  if (width <= 0 && height <= 0) {
    gtk_window_set_geometry_hints((*w)->window, nullptr, nullptr, GdkWindowHints(0));
  } else {
    apply_min_size(**w, width, height);
  }
  return ok_status();
}

Outcome<> WebviewWindows::set_decorations(const std::string& label, bool on) {
  auto w = require(label);
  if (!w) return fail(w.error());
  gtk_window_set_decorated((*w)->window, on);
  (*w)->state.decorations = on;
  return ok_status();
}

Outcome<> WebviewWindows::run_script(const std::string& label, const std::string& script) {
  auto w = require(label);
  if (!w) return fail(w.error());
  // Host scripts and events go only into the application's own pages.
  if (bridge::origin_of((*w)->committed_url) != bridge::origin_of(app_origin_ + "/")) {
    return fail("window " + label + " does not show an application page");
  }
  webkit_web_view_evaluate_javascript((*w)->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return ok_status();
}

Outcome<> WebviewWindows::request_close(const std::string& label) {
  auto w = require(label);
  if (!w) return fail(w.error());
  fire(event_of(label, WindowEventKind::CloseRequested));
  return ok_status();
}

Outcome<> WebviewWindows::set_ignore_cursor_events(const std::string& label, bool ignore) {
  auto w = require(label);
  if (!w) return fail(w.error());
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET((*w)->window));
  if (!native) return fail("window " + label + " has no native window yet");
  if (ignore) {
    cairo_region_t* nothing = cairo_region_create();
    gdk_window_input_shape_combine_region(native, nothing, 0, 0);
    cairo_region_destroy(nothing);
  } else {
    gdk_window_input_shape_combine_region(native, nullptr, 0, 0);
  }
  return ok_status();
}

Outcome<> WebviewWindows::start_drag(const std::string& label) {
  auto w = require(label);
  if (!w) return fail(w.error());
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The window manager moves the window; without one GTK moves it itself.
  gtk_window_begin_move_drag((*w)->window, 1, x, y, gtk_get_current_event_time());
  return ok_status();
}

Outcome<> WebviewWindows::toggle_inspector(const std::string& label) {
  auto w = require(label);
  if (!w) return fail(w.error());
  // Developer extras stay off until someone asks for the inspector.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings((*w)->view), TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector((*w)->view);
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return ok_status();
}

Outcome<> WebviewWindows::set_webview_background(const std::string& label, uint8_t r, uint8_t g, uint8_t b,
                                                 uint8_t a) {
  auto w = require(label);
  if (!w) return fail(w.error());
  GdkRGBA colour{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
  webkit_web_view_set_background_color((*w)->view, &colour);
  return ok_status();
}

void WebviewWindows::evaluate(const std::string& label, std::string script) {
  ui_.post([this, label, script = std::move(script)] { (void)run_script(label, script); });
}

void WebviewWindows::on_page_message(WebviewWindow& w, const std::string& message, bridge::ReplySender reply) {
  if (!message_handler_) {
    reply(bridge::encode_reply(commands::error("the host is not attached")));
    return;
  }
  message_handler_(w.label, w.committed_url, message, std::move(reply));
}

void WebviewWindows::on_page_committed(WebviewWindow& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  w.committed_url = uri ? uri : "";
  if (page_loaded_) page_loaded_(w.label);
}

void WebviewWindows::on_automation_view_closed(WebviewWindow& w) {
  log::info(kWindowLogTarget, "[webview] the automation session closed window " + w.label);
  (void)destroy(w.label);
  if (automation_closed_) automation_closed_();
}

}  // namespace velnor::app::gtk

namespace velnor::app::gtk {

Outcome<> WebviewWindows::popup_menu(const std::string& label, const platform::MenuSpec& menu,
                                     std::optional<platform::Point> at, platform::MenuActivation activation) {
  auto w = require(label);
  if (!w) return fail(w.error());
  std::optional<GdkRectangle> rect;
  if (at) {
    int scale = scale_of(**w);
    rect = GdkRectangle{to_logical(at->x, scale), to_logical(at->y, scale), 1, 1};
  }
  GtkWidget* built = platform::build_gtk_menu(menu, std::move(activation), false);
  platform::popup_gtk_menu(built, GTK_WIDGET((*w)->window), rect, gtk_get_current_event());
  return ok_status();
}

Outcome<> WebviewWindows::set_menu_bar(const std::string& label, const std::optional<platform::MenuSpec>& menu,
                                       platform::MenuActivation activation) {
  auto w = require(label);
  if (!w) return fail(w.error());
  WebviewWindow& window = **w;
  if (window.menu_bar) {
    gtk_widget_destroy(window.menu_bar);
    window.menu_bar = nullptr;
  }
  if (!menu) return ok_status();
  if (!window.accelerators) {
    window.accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window.window, window.accelerators);
    g_object_unref(window.accelerators);  // the window holds it
  }
  window.menu_bar = platform::build_gtk_menu(*menu, std::move(activation), true, window.accelerators);
  gtk_box_pack_start(window.box, window.menu_bar, FALSE, FALSE, 0);
  gtk_widget_show(window.menu_bar);
  return ok_status();
}

Outcome<> WebviewWindows::run_editing_command(const std::string& label, const std::string& command) {
  static const std::map<std::string, const char*> commands = {
      {"copy", WEBKIT_EDITING_COMMAND_COPY},   {"cut", WEBKIT_EDITING_COMMAND_CUT},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
  };
  auto w = require(label);
  if (!w) return fail(w.error());
  auto it = commands.find(command);
  if (it == commands.end()) return fail("unknown editing command " + command);
  webkit_web_view_execute_editing_command((*w)->view, it->second);
  return ok_status();
}

}  // namespace velnor::app::gtk
