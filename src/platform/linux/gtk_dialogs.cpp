/*
 * Shows dialogs without blocking: show_message and show_file build a dialog, attach a heap state
 * that holds the caller's callback, and return; signal handlers deliver the answer later from the
 * GTK main loop. Both first look up the parent window, and without one the dialog is not modal.
 * For messages, the response and destroy handlers share one state, and whichever runs first takes
 * the callback out of it. For files, the response handler alone answers and then frees the state
 * and the dialog. As with GTK 3 in general, calls belong on the GTK main thread.
 */
#include "platform/linux/gtk_dialogs.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace velnor::platform {
namespace {

// Returns null for an empty or unknown label, a window without a native handle, or no matching
// toplevel; callers then show the dialog without an owner.
GtkWindow* parent_window(Windows& windows, const std::string& label) {
  if (label.empty() || !windows.exists(label)) return nullptr;
  auto xid = windows.native_handle(label);
  if (!xid) return nullptr;
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    // A toplevel that is not realized has no GdkWindow yet, and the X11 id may only be asked of an
    // X11 window.
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(it->data));
    if (native && GDK_IS_X11_WINDOW(native) && gdk_x11_window_get_xid(native) == *xid) {
      found = GTK_WINDOW(it->data);
      break;
    }
  }
  // Only the list is ours; the windows in it belong to GTK.
  g_list_free(toplevels);
  return found;
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

// Shared by both handlers of a message dialog. An empty `done` means that the answer was already
// given.
struct MessageState {
  MessageDone done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<MessageState*>(data);
  std::optional<size_t> chosen;
  // Button responses are indexes from 0 up, while GTK's own are negative: closing the window gives
  // GTK_RESPONSE_DELETE_EVENT (-4), which is passed on as no choice.
  if (response >= 0) chosen = static_cast<size_t>(response);
  // The callback is taken out before the dialog is destroyed, because destroying it runs
  // on_message_destroyed at once, which would otherwise answer first with "closed". The state may
  // be deleted along with the dialog, so it is not touched after that.
  auto done = std::move(state->done);
  state->done = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (done) done(chosen);
}

// A dialog destroyed with its parent window never responds: answer "closed".
void on_message_destroyed(GtkWidget*, gpointer data) {
  auto* state = static_cast<MessageState*>(data);
  auto done = std::move(state->done);
  state->done = nullptr;
  if (done) done(std::nullopt);
}

// "*.png" matches case-sensitively in GTK 3: spell each letter both ways.
std::string case_insensitive_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  // "mp3" becomes "*.[mM][pP]3". The unsigned type matters: std::isalpha is undefined for negative
  // values, which bytes of UTF-8 text can have as plain char.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// Picks the start location by what exists. A directory is opened; when saving, "/home/u/new.txt"
// opens /home/u with new.txt as the suggested name; when opening, an existing file is selected,
// and a missing one leads to its parent folder if there is one.
void apply_default_path(GtkFileChooser* chooser, const FileDialogSpec& spec) {
  if (spec.default_path.empty()) return;
  namespace fs = std::filesystem;
  fs::path path(spec.default_path);
  // With an error code, a path that cannot be examined counts as absent instead of throwing.
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (spec.mode == FileDialogMode::Save) {
    // A bare name such as "report.pdf" has no parent, so only the suggested name is set.
    if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
      gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (fs::exists(path, ec)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  } else if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
}

struct FileState {
  FileDone done;
};

// Any response but accept answers with no value, which differs from an empty list.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<FileState*>(data);
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = names; it; it = it->next) {
      // GTK hands over both the list and its strings, so each name is copied and freed here and
      // the list itself after the loop.
      paths->emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
  }
  // Moved to a local so that the state and our dialog reference are gone before the callback runs.
  auto done = std::move(state->done);
  delete state;
  g_object_unref(dialog);  // the reference taken when it was shown
  if (done) done(std::move(paths));
}

}  // namespace

void GtkDialogs::show_message(const std::string& parent, const MessageDialogSpec& spec, MessageDone done) {
  GtkWindow* owner = parent_window(windows_, parent);
  // The message goes through "%s" so that percent signs in it are not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_DESTROY_WITH_PARENT, message_type(spec.kind),
                                             GTK_BUTTONS_NONE, "%s", spec.message.c_str());
  if (!spec.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
  for (size_t i = 0; i < spec.buttons.size(); ++i) {
    // A plain label: page texts may hold underscores that are no mnemonics.
    GtkWidget* button = gtk_button_new_with_label(spec.buttons[i].c_str());
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_show(button);
    // The button's index is its response id, the value that on_message_response reports.
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<gint>(i));
  }
  // The last button is the default: with three buttons, response 2.
  if (!spec.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(spec.buttons.size() - 1));
  // A modal dialog without an owner would block the application's other windows.
  gtk_window_set_modal(GTK_WINDOW(dialog), owner != nullptr);
  auto* state = new MessageState{std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
  // This connection owns the state: its destroy notify deletes it when the handler is released.
  // The "response" connection only borrows the pointer.
  g_signal_connect_data(dialog, "destroy", G_CALLBACK(on_message_destroyed), state,
                        [](gpointer data, GClosure*) { delete static_cast<MessageState*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkDialogs::show_file(const std::string& parent, const FileDialogSpec& spec, FileDone done) {
  GtkWindow* owner = parent_window(windows_, parent);
  // Save wins over `directory`, which only matters when opening.
  GtkFileChooserAction action = spec.mode == FileDialogMode::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : spec.directory                 ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = spec.mode == FileDialogMode::Save ? "_Save" : spec.directory ? "_Select" : "_Open";
  // Without a title of its own the chooser would be titled with the program's name.
  const char* fallback_title = spec.mode == FileDialogMode::Save ? "Save File" : spec.directory ? "Select Folder" : "Open File";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(spec.title.empty() ? fallback_title : spec.title.c_str(), owner,
                                                             action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // The response handler reads file names, and a remote location may have none.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, spec.multiple);
  if (spec.mode == FileDialogMode::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, spec.filters);
  apply_default_path(chooser, spec);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), new FileState{std::move(done)});
  // Our reference keeps the dialog alive until its response (released there).
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace velnor::platform
