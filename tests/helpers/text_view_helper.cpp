// A GTK text view for the X11 clipboard tests: shows TEXT with all of it
// selected, prints "ready PID" once it has the focus and "key NAME ctrl=N
// shift=N" for each key press. With --no-primary its selection is not
// published as PRIMARY (as when another program took PRIMARY).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  std::printf("key %s ctrl=%d shift=%d\n", gdk_keyval_name(gdk_keyval_to_lower(event->keyval)),
              (event->state & GDK_CONTROL_MASK) ? 1 : 0, (event->state & GDK_SHIFT_MASK) ? 1 : 0);
  std::fflush(stdout);
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEvent*, gpointer) {
  static bool told = false;
  if (!told) {
    told = true;
    std::printf("ready %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* text = argc > 1 ? argv[1] : "selected text";
  bool no_primary = argc > 2 && std::strcmp(argv[2], "--no-primary") == 0;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // VELNOR_HELPER_TITLE names the window (a browser's title, for one).
  const char* title = std::getenv("VELNOR_HELPER_TITLE");
  gtk_window_set_title(GTK_WINDOW(window), title ? title : "clipboard test view");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
  GtkWidget* view = gtk_text_view_new();
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_text_buffer_set_text(buffer, text, -1);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // The view publishes its selection once realized; take that back.
  if (no_primary) {
    g_signal_connect_after(view, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                             gtk_text_buffer_remove_selection_clipboard(
                                 gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)),
                                 gtk_widget_get_clipboard(widget, GDK_SELECTION_PRIMARY));
                           }),
                           nullptr);
    // The view takes it away again when it goes; give it back first.
    g_signal_connect(view, "unrealize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                       gtk_text_buffer_add_selection_clipboard(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)),
                                                               gtk_widget_get_clipboard(widget, GDK_SELECTION_PRIMARY));
                     }),
                     nullptr);
  }
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_text_buffer_select_range(buffer, &start, &end);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
