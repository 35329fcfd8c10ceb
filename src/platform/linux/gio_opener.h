// Opens folders, files and URLs with the desktop's default handler (GIO), and
// shows items in the file manager (org.freedesktop.FileManager1 over D-Bus).
// Every call may block: run it on the blocking pool.
#pragma once

#include "platform/platform.h"

namespace velnor::platform {

class GioOpener final : public Opener {
 public:
  // A local path opens as a file:// URI; the handler's own error text on failure.
  Outcome<> open_path(const std::string& path) override;
  // Fails with "no application is set to open SCHEME: links" when the scheme has no handler.
  Outcome<> open_url(const std::string& url) override;
  // ShowItems of the session's file manager; without one, each item's folder opens.
  Outcome<> reveal(const std::vector<std::string>& paths) override;
  // The default handler of x-scheme-handler/https: its executable (found on
  // PATH when the entry names it bare) and its Exec line.
  Result<DefaultBrowser> default_browser() override;
  // g_spawn_async, which forks twice so the program is never our child.
  Outcome<> spawn_detached(const std::string& program, const std::vector<std::string>& args) override;
};

}  // namespace velnor::platform
