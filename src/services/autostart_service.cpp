/*
 * Switches start at login on and off by writing or removing one desktop entry in the user's
 * autostart directory. The entry file is the only state: nothing is cached, so each query looks at
 * the disk again. Enabling builds the command line from the running program's own path and the
 * service's arguments, quoting it for Exec and then escaping it as a string value.
 */
#include "services/autostart_service.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "paths/storage_layout.h"

namespace velnor::services {
namespace {

namespace fs = std::filesystem;

// The path is the one at the time of the call, so an entry written earlier keeps the old path if
// the program moves, until it is enabled again.
Result<std::string> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("read program path: " + storage::os_error_text(ec));
  return exe.string();
}

// Desktop entries escape backslashes in string values once more.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

Result<fs::path> autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and HOME is used, as the base directory rules ask.
  if (config && *config == '/') return fs::path(config) / "autostart" / "velnor.desktop";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config" / "autostart" / "velnor.desktop";
  return fail("neither XDG_CONFIG_HOME nor HOME is set");
}

std::string quote_exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string escaped;
  // Exec treats a percent sign as the start of a field code, so a literal one is doubled: "50%"
  // becomes "50%%" and needs no quotes.
  for (char c : arg) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && escaped.find_first_of(kReserved) == std::string::npos) return escaped;
  std::string quoted = "\"";
  for (char c : escaped) {
    // Inside double quotes only these four characters need a backslash; the other reserved ones
    // are covered by the quotes.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The order of the two escapes matters, as a reader undoes the string escape first and the quoting
// second. The argument a$b is quoted as "a\$b" and lands in the file as "a\\$b".
std::string autostart_desktop_entry(const std::string& exe, const std::vector<std::string>& args) {
  std::string exec = quote_exec_argument(exe);
  for (const auto& a : args) exec += " " + quote_exec_argument(a);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velnor\n"
         "Comment=Start Velnor in the tray when you log in\n"
         "Exec=" + escape_string_value(exec) + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Outcome<> AutostartService::enable() {
  auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  auto exe = own_executable();
  if (!exe) return fail(exe.error());
  std::error_code ec;
  // Existing directories are no error, so enabling again just replaces the entry.
  fs::create_directories(path->parent_path(), ec);
  if (ec) return fail("create " + path->parent_path().string() + ": " + storage::os_error_text(ec));
  // The temporary file sits beside the entry so that the rename stays on one file system and
  // replaces it in a single step; a login never reads a half-written entry. The process id keeps
  // two running instances from sharing a name.
  fs::path temp = path->string() + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << autostart_desktop_entry(*exe, args_);
    // Flushing brings out write errors still hidden in the buffer, and a failed open also ends
    // here. The enclosing block closes the file before the rename.
    if (!out.flush()) return fail("write " + temp.string() + ": " + storage::os_error_text(errno));
  }
  fs::rename(temp, *path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return fail("write " + path->string() + ": " + storage::os_error_text(ec));
  }
  return ok_status();
}

Outcome<> AutostartService::disable() {
  auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  // A missing entry sets no error, so disabling twice succeeds.
  fs::remove(*path, ec);
  if (ec) return fail("remove " + path->string() + ": " + storage::os_error_text(ec));
  return ok_status();
}

Result<bool> AutostartService::is_enabled() {
  auto path = autostart_entry_path();
  if (!path) return fail(path.error());
  std::error_code ec;
  // The error code only keeps the call from throwing; a path that cannot be examined counts as not
  // enabled.
  return fs::is_regular_file(*path, ec);
}

void AutostartService::handle(app::ShellCall call) {
  if (call.command == "enable" || call.command == "disable") {
    // Both commands share one reply: null on success, the error text otherwise.
    auto done = call.command == "enable" ? enable() : disable();
    call.reply(done ? commands::CommandResult(json(nullptr)) : commands::error(done.error()));
  } else if (call.command == "is_enabled") {
    auto enabled = is_enabled();
    call.reply(enabled ? commands::CommandResult(json(*enabled)) : commands::error(enabled.error()));
  } else {
    call.reply(commands::error("unknown command plugin:autostart|" + call.command));
  }
}

}  // namespace velnor::services
