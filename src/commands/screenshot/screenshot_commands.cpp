// The host commands of screen capture: start, cancel, the pending session,
// the composite crop and QR-code detection.
#include "commands/command_handlers.h"
#include "commands/image_crop/image_crop.h"
#include "commands/ocr/ocr_window.h"
#include "commands/qr_detect/qr_detect.h"
#include "commands/screenshot/capture_session.h"
#include "commands/screenshot/overlay_start.h"
#include "logging/logging.h"

namespace velnor::commands {
namespace {

// Runs the same parser as image_composite_crop and drops the rectangle, so only the verdict is
// left: nullopt accepts the value, and a string is the parser's own error text.
std::optional<std::string> check_virtual_rect(const json& value) {
  auto r = image_crop::virtual_rect_from_json(value);
  if (!r) return r.error();
  return std::nullopt;
}

}  // namespace

void register_screenshot_commands(HandlerTable& table) {
  table.bind_record_check("VirtualRect", check_virtual_rect, true);
  // The handler returns before there is an answer. The reply channel is moved into the start
  // routine, which then has to answer through it on success and on failure alike.
  table.bind_deferred("start_screenshot_overlay", [](CommandCall& call, ReplyChannel reply) {
    screenshot::start_screenshot_overlay(call.app, call.get<uint64_t>("sessionId"), call.opt<std::string>("provider"),
                                         std::move(reply));
  });
  table.bind("cancel_screenshot_overlay", [](CommandCall& call) -> CommandResult {
    auto r = screenshot::cancel_screenshot_overlay(call.app);
    if (!r) return error(r.error());
    return json(nullptr);
  });
  table.bind("get_pending_screenshot_session", [](CommandCall& call) -> CommandResult {
    // Having no pending session is a normal answer, sent as null and not as an error. A session
    // goes out without its images, since its JSON form leaves them out.
    auto session = screenshot::pending_session_copy(call.app);
    return session ? json(*session) : json(nullptr);
  });
  table.bind("clear_pending_screenshot_session", [](CommandCall& call) -> CommandResult {
    auto r = screenshot::clear_pending_session(call.app, call.get<uint64_t>("sessionId"));
    if (!r) return error(r.error());
    return json(nullptr);
  });
  table.bind("recreate_prewarm_window", [](CommandCall& call) -> CommandResult {
    // The window query goes through on_ui, and its result feeds only the log line below. A failed
    // query counts as no existing window, and the command answers null either way.
    auto found = screenshot::on_ui(call.app, [&call]() -> Result<bool> {
      return call.app.platform().windows->exists("screenshot-0");
    });
    const bool existing = found && *found;
    log::debug(screenshot::kLogTarget, std::string("[ocr] recreate_prewarm_window ignored; screenshot WebView prewarm "
                                                   "disabled existing=") +
                                           (existing ? "true" : "false"));
    return json(nullptr);
  });
  table.bind("image_composite_crop", [](CommandCall& call) -> CommandResult {
    auto rect = image_crop::virtual_rect_from_json(call.args.at("virtualRect"));
    if (!rect) return error(rect.error());
    auto path = image_crop::image_composite_crop_impl(call.app, call.get<uint64_t>("sessionId"), *rect);
    if (!path) return error(path.error());
    // The region is stored only after the crop has succeeded, so a rejected rectangle or a failed
    // crop returns earlier and leaves the remembered region as it was.
    ocr::remember_capture_region(call.app, {rect->x, rect->y, int32_t(rect->width), int32_t(rect->height)});
    return json{{"path", *path}};
  });
  table.bind("qr_detect", [](CommandCall& call) -> CommandResult {
    // A detection failure becomes a command error, while the codes found are returned as JSON.
    auto codes = qr_detect::detect_qr_codes(call.get<std::string>("imagePath"));
    if (!codes) return error(codes.error());
    return json(*codes);
  });
}

}  // namespace velnor::commands
