// What a webview does with a link the user asked to open outside the page:
// a link with target "_blank", or one clicked with Ctrl or Shift held.
// Such a link leaves for the desktop's default handler when its scheme is
// http, https, mailto or tel; any other scheme is dropped, so a page cannot
// open new windows of its own or hand local schemes to the desktop.
#pragma once

#include <string_view>

namespace velnor::app {

enum class LinkClickAction { Navigate, OpenExternally, Ignore };

struct LinkClick {
  std::string_view url;
  bool new_window = false;  // the link asks for a new window (target "_blank")
  bool ctrl = false;
  bool shift = false;
};

LinkClickAction decide_link_click(const LinkClick& click);

}  // namespace velnor::app
