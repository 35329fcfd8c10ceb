/*
 * Lists processes by walking /proc and finds a 32 x 32 PNG icon for an executable. snapshot
 * prefers the /proc exe link and falls back to the stat file, which also tells kernel threads
 * apart. icon_png tries three sources in turn, a desktop entry, a live X11 window and the file's
 * content type, and moves on when one yields no pixbuf. Matching an entry or window to the
 * executable compares fully resolved paths, so symlinks on either side do not matter. The helpers
 * share no state; each opens and releases what it needs.
 */
#include "platform/linux/proc_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace velnor::platform {
namespace {

constexpr unsigned long kKernelThreadFlag = 0x00200000;  // PF_KTHREAD
constexpr int kIconSize = 32;

// Does a single read, so anything beyond 1024 bytes is cut. A missing, unreadable or empty file
// gives an empty string, which is also what happens when the process has just exited.
std::string read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[1024];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// comm and flags from /proc/PID/stat ("pid (comm) state ppid ... flags ...").
bool read_stat(const std::string& dir, std::string& comm, unsigned long& flags) {
  std::string stat = read_small_file(dir + "/stat");
  // The command name may itself hold spaces and parentheses. In "12 (a) b) S 1" the first '(' and
  // the last ')' enclose "a) b", where a search for the first ')' would stop too early.
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  comm = stat.substr(open + 1, close - open - 1);
  // After ") ": state ppid pgrp session tty_nr tpgid flags.
  const char* p = stat.c_str() + close + 1;
  // `p` starts on the space after ')'. The first round moves it to the space before ppid, the
  // sixth to the space before flags.
  for (int field = 0; field < 6; ++field) {
    p = std::strchr(p + 1, ' ');
    if (!p) return false;
  }
  flags = std::strtoul(p + 1, nullptr, 10);
  return true;
}

std::optional<std::string> read_link(const std::string& path) {
  char target[PATH_MAX];
  // readlink does not terminate the string, so the length comes from `n`. It fails for kernel
  // threads and for processes this user may not inspect.
  ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  std::string out(target, static_cast<size_t>(n));
  // Linux adds this suffix once the running file has been unlinked, as an upgrade does:
  // "/usr/bin/foo (deleted)" becomes "/usr/bin/foo".
  constexpr std::string_view kDeleted = " (deleted)";
  if (out.size() > kDeleted.size() && out.compare(out.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    out.resize(out.size() - kDeleted.size());
  }
  return out;
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Resolves symlinks; an empty result means the path does not exist or cannot be followed.
std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Releases one reference. A borrowed pointer must get its own g_object_ref before it goes into a
// GRef.
template <class T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

// The program a desktop entry runs: its TryExec, else the first word of its Exec.
std::string entry_program(GDesktopAppInfo* info) {
  // This string is a copy to be freed, while the executable name below is borrowed from `info`.
  if (char* try_exec = g_desktop_app_info_get_string(info, "TryExec")) {
    std::string out = try_exec;
    g_free(try_exec);
    return out;
  }
  const char* exec = g_app_info_get_executable(G_APP_INFO(info));
  return exec ? exec : "";
}

// A bare name such as "gimp" is searched on PATH first; the result is then resolved, so it can be
// compared with another resolved path.
std::string resolve_program(const std::string& program) {
  if (program.empty()) return {};
  if (program.front() == '/') return real_path(program);
  char* found = g_find_program_in_path(program.c_str());
  if (!found) return {};
  std::string out = real_path(found);
  g_free(found);
  return out;
}

// The icon of the desktop entry that runs `exe` (a resolved path).
GRef<GIcon> desktop_entry_icon(const std::string& exe) {
  GList* all = g_app_info_get_all();
  GRef<GIcon> icon;
  for (GList* item = all; item && !icon; item = item->next) {
    if (!G_IS_DESKTOP_APP_INFO(item->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(item->data);
    // An entry started through a wrapper script or `env` resolves to that program and does not
    // match the real executable.
    if (resolve_program(entry_program(info)) != exe) continue;
    // The list owns the entries and they own their icons, so the icon needs its own reference
    // before the list is freed. A matching entry without an icon lets the search go on.
    if (GIcon* found = g_app_info_get_icon(G_APP_INFO(info))) icon.reset(G_ICON(g_object_ref(found)));
  }
  g_list_free_full(all, g_object_unref);
  return icon;
}

// The icon a window of a process running `exe` carries in _NET_WM_ICON (ARGB
// rows, the size nearest 32 px), as a pixbuf.
GdkPixbuf* window_icon(const std::string& exe) {
  // A connection of its own keeps this independent of GTK's display connection. Without an X
  // server there is simply no icon from here.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  auto atom = [c](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
  };
  // Reads up to `max_words` 32-bit values. A property that is absent or of another format gives an
  // empty vector; the length is in bytes, hence the division by 4.
  auto cardinals = [c](xcb_window_t w, xcb_atom_t a, uint32_t max_words) {
    std::vector<uint32_t> out;
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, XCB_ATOM_CARDINAL, 0, max_words), nullptr);
    if (r && r->format == 32) {
      auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  };
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_atom_t client_list = atom("_NET_CLIENT_LIST"), pid_atom = atom("_NET_WM_PID"), icon_atom = atom("_NET_WM_ICON");
  GdkPixbuf* result = nullptr;
  std::vector<uint32_t> clients;
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, root, client_list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  if (r && r->format == 32) {
    auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
    clients.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  for (uint32_t w : clients) {
    auto pid = cardinals(w, pid_atom, 1);
    // A process that is gone or may not be inspected resolves to an empty path, so its window is
    // passed over.
    if (pid.empty() || real_path("/proc/" + std::to_string(pid[0]) + "/exe") != exe) continue;
    auto data = cardinals(w, icon_atom, 1 << 20);
    // Pick the image whose width is nearest 32 (the first of equals).
    size_t best = SIZE_MAX, best_distance = SIZE_MAX;
    // Each image is a width, a height and then width * height pixels. With a 16 x 16 image at
    // index 0 the next starts at 2 + 256 = 258; if that one is 48 wide, both are 16 away from 32
    // and the first is kept. An image that runs past the data ends the loop, keeping the best so
    // far.
    for (size_t i = 0; i + 2 <= data.size();) {
      size_t width = data[i], height = data[i + 1];
      if (width == 0 || height == 0 || i + 2 + width * height > data.size()) break;
      size_t distance = width > kIconSize ? width - kIconSize : kIconSize - width;
      if (distance < best_distance) best = i, best_distance = distance;
      i += 2 + width * height;
    }
    // No usable image on this window; another window of the same program may have one.
    if (best == SIZE_MAX) continue;
    int width = static_cast<int>(data[best]), height = static_cast<int>(data[best + 1]);
    result = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(result);
    int stride = gdk_pixbuf_get_rowstride(result);
    // Turns each ARGB word into R, G, B, A bytes: 0x80FF0000 is stored as FF 00 00 80. Rows are
    // addressed by the stride, which can be larger than width * 4.
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint32_t argb = data[best + 2 + static_cast<size_t>(y) * width + x];
        guchar* px = pixels + y * stride + x * 4;
        px[0] = (argb >> 16) & 0xFF;
        px[1] = (argb >> 8) & 0xFF;
        px[2] = argb & 0xFF;
        px[3] = (argb >> 24) & 0xFF;
      }
    }
    break;
  }
  xcb_disconnect(c);
  return result;
}

// The themed icon of the file's content type (the type is sniffed from its content).
GRef<GIcon> content_type_icon(const std::string& path) {
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GRef<GFileInfo> info(
      g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (!info) return nullptr;
  // Borrowed from `info`, which is released on return, so the result takes its own reference.
  GIcon* icon = g_file_info_get_icon(info.get());
  return GRef<GIcon>(icon ? G_ICON(g_object_ref(icon)) : nullptr);
}

// Returns a pixbuf the caller must unref, or null when the theme has no such icon or loading
// fails.
GdkPixbuf* draw_icon(GIcon* icon) {
  GRef<GtkIconTheme> theme(gtk_icon_theme_new());  // private: the UI thread's default is not thread-safe
  GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme.get(), icon, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return nullptr;
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  return pixbuf;
}

// 32 x 32 RGBA PNG of a pixbuf of any size and format.
std::optional<std::vector<uint8_t>> encode_png(GdkPixbuf* source) {
  // Both branches give a reference owned here, so the caller's pixbuf is neither changed nor
  // released.
  GRef<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(source) ? GDK_PIXBUF(g_object_ref(source))
                                                        : gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
  if (gdk_pixbuf_get_width(rgba.get()) != kIconSize || gdk_pixbuf_get_height(rgba.get()) != kIconSize) {
    // Scales to a square without keeping proportions: a 64 x 32 source is halved in width only.
    rgba.reset(gdk_pixbuf_scale_simple(rgba.get(), kIconSize, kIconSize, GDK_INTERP_BILINEAR));
  }
  if (!rgba) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(rgba.get(), &buffer, &size, "png", nullptr, nullptr)) return std::nullopt;
  std::vector<uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  return out;
}

}  // namespace

std::vector<ProcessEntry> ProcProcesses::snapshot() {
  std::vector<ProcessEntry> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    // Process directories are the numeric names; this skips entries such as "self" and "meminfo".
    if (name[0] < '0' || name[0] > '9') continue;
    std::string dir = std::string("/proc/") + name;
    ProcessEntry process;
    process.exe_path = read_link(dir + "/exe");
    if (process.exe_path) {
      process.name = base_name(*process.exe_path);  // kernel threads have no executable
    } else {
      unsigned long flags = 0;
      // Also drops a process that exited after readdir returned it, as its stat can no longer be
      // read.
      if (!read_stat(dir, process.name, flags) || (flags & kKernelThreadFlag)) continue;
    }
    out.push_back(std::move(process));
  }
  ::closedir(proc);
  return out;
}

std::optional<std::vector<uint8_t>> ProcProcesses::icon_png(const std::string& exe_path) {
  struct stat st {};
  // Only regular files: sniffing the type of a FIFO would block.
  if (exe_path.empty() || ::stat(exe_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Entries and windows are compared with the resolved path; the content type lookup uses the path
  // as given.
  std::string exe = real_path(exe_path);
  GdkPixbuf* pixbuf = nullptr;
  if (auto icon = desktop_entry_icon(exe)) pixbuf = draw_icon(icon.get());
  if (!pixbuf) pixbuf = window_icon(exe);
  if (!pixbuf) {
    if (auto icon = content_type_icon(exe_path)) pixbuf = draw_icon(icon.get());
  }
  if (!pixbuf) return std::nullopt;
  auto png = encode_png(pixbuf);
  g_object_unref(pixbuf);
  return png;
}

}  // namespace velnor::platform
