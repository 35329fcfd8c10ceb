// The least a program with Velnor's window layout can hold: three web views,
// each in its own web context with its own website-data folder (as the main
// window, the translation panel and the capsule have), loading a blank page.
// Only the first window is shown, as at Velnor's idle start. bench/startup.sh
// measures it beside MiniBrowser and Velnor in one run: whatever Velnor holds
// above this figure is its pages' own memory.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "src/app/webview_env.h"

namespace {

constexpr const char* kBlankPage = "<!doctype html><html><body></body></html>";

GtkWidget* make_window(const std::string& data_root, const char* label, bool shown) {
  const std::string data_dir = data_root + "/" + label;
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                      (data_dir + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  // Transparent and undecorated, as Velnor's core windows are.
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), label);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_widget_set_app_paintable(window, TRUE);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, rgba);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kBlankPage, "about:blank");
  if (shown) gtk_widget_show_all(window);
  else gtk_widget_show(view);  // realised on first show, like a hidden core window
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  // The same process settings Velnor's host makes before its first web process.
  velnor::keep_malloc_arenas_few();
  velnor::paint_on_cpu_without_gpu();
  velnor::keep_javascript_off_the_ftl_tier();
  gtk_init(&argc, &argv);
  if (argc < 2) {
    g_printerr("usage: webview_floor DATA_FOLDER\n");
    return 2;
  }
  const std::string data_root = argv[1];
  GtkWidget* main_window = make_window(data_root, "main", true);
  make_window(data_root, "translation-panel", false);
  make_window(data_root, "capsule", false);
  g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
