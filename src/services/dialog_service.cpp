/*
 * Turns page requests for message, open and save dialogs into platform dialog specs and translates
 * the user's choice back into JSON. The read_ helpers check all arguments first, so a malformed
 * request is answered with an error and no dialog appears. Valid requests are posted to the UI
 * thread, and the reply travels with them into the dialog's callback, which answers once the
 * dialog is done.
 */
#include "services/dialog_service.h"

#include "assets/local_files.h"

#include <memory>

#include "services/shell_args.h"

namespace velnor::services {
namespace {

using commands::error;
using platform::FileDialogMode;

// The buttons of a message dialog: what the user sees, what the page gets,
// and what a dialog closed without a button counts as.
struct ButtonSet {
  // The two lists run in parallel: the dialog reports the index of a label, and the answer at the
  // same index goes to the page. Reordering one list means reordering the other.
  std::vector<std::string> labels;
  std::vector<std::string> answers;
  json dismissed;
};

// Accepts a preset name, a list of custom labels, or nothing, which means a single OK button. For
// "YesNo" the labels are No and Yes, so index 1 answers "Yes" and closing the dialog answers "No".
Result<ButtonSet> read_buttons(const ShellArgs& args) {
  const json* value = args.find("buttons");
  if (!value) return ButtonSet{{"OK"}, {"Ok"}, "Ok"};
  if (value->is_string()) {
    const auto preset = value->get<std::string>();
    if (preset == "Ok") return ButtonSet{{"OK"}, {"Ok"}, "Ok"};
    if (preset == "OkCancel") return ButtonSet{{"Cancel", "OK"}, {"Cancel", "Ok"}, "Cancel"};
    if (preset == "YesNo") return ButtonSet{{"No", "Yes"}, {"No", "Yes"}, "No"};
    if (preset == "YesNoCancel") return ButtonSet{{"Cancel", "No", "Yes"}, {"Cancel", "No", "Yes"}, "Cancel"};
    return fail(args.invalid("buttons", "unknown button set " + preset));
  }
  auto labels = args.strings("buttons");
  if (!labels || labels->empty() || labels->size() > 3) {
    return fail(args.invalid("buttons", "expected Ok, OkCancel, YesNo, YesNoCancel or 1 to 3 labels"));
  }
  for (const auto& label : *labels) {
    if (label.empty()) return fail(args.invalid("buttons", "a button label is empty"));
  }
  // Custom labels are their own answers, so two equal labels cannot be told apart by the page.
  // None of them is known to mean cancel, hence null on dismissal.
  return ButtonSet{*labels, *labels, nullptr};
}

Result<platform::MessageKind> read_kind(const ShellArgs& args) {
  auto kind = args.optional_string("kind");
  if (!kind) return fail(kind.error());
  // The outer result has already been checked for a wrong type; the inner optional is empty when
  // the page gave no kind, which counts as info.
  if (!*kind || **kind == "info") return platform::MessageKind::Info;
  if (**kind == "warning") return platform::MessageKind::Warning;
  if (**kind == "error") return platform::MessageKind::Error;
  return fail(args.invalid("kind", "expected info, warning or error"));
}

// No filters is valid and gives an empty list, but one malformed entry fails the whole request
// instead of being dropped.
Result<std::vector<platform::FileFilter>> read_filters(const ShellArgs& args) {
  std::vector<platform::FileFilter> filters;
  const json* value = args.find("filters");
  if (!value) return filters;
  constexpr std::string_view kShape = "expected a list of {name, extensions}";
  if (!value->is_array()) return fail(args.invalid("filters", kShape));
  for (const auto& item : *value) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("extensions") ||
        !item["extensions"].is_array()) {
      return fail(args.invalid("filters", kShape));
    }
    platform::FileFilter filter{item["name"].get<std::string>(), {}};
    for (const auto& ext : item["extensions"]) {
      // An extension becomes a "*.ext" pattern: keep out separators and glob characters.
      if (!ext.is_string() || ext.get<std::string>().empty()) return fail(args.invalid("filters", kShape));
      auto text = ext.get<std::string>();
      // A lone "*" is let through to mean any file. Otherwise "png" and "tar.gz" pass, while
      // "*.png" is refused because of its star.
      if (text != "*" && text.find_first_of("/*?[]\\") != std::string::npos) {
        return fail(args.invalid("filters", "invalid extension " + text));
      }
      filter.extensions.push_back(text);
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// A message dialog as the page asked for it, and how its buttons answer.
struct MessageRequest {
  platform::MessageDialogSpec spec;
  ButtonSet buttons;
};

// The labels are copied into the spec for display, and the whole button set is kept beside it
// because the answers are needed only after the dialog closes.
Result<MessageRequest> read_message(const ShellArgs& args) {
  auto text = args.string("message");
  if (!text) return fail(text.error());
  auto title = args.optional_string("title");
  if (!title) return fail(title.error());
  auto kind = read_kind(args);
  if (!kind) return fail(kind.error());
  auto buttons = read_buttons(args);
  if (!buttons) return fail(buttons.error());
  platform::MessageDialogSpec spec{title->value_or(""), *text, *kind, buttons->labels};
  return MessageRequest{std::move(spec), std::move(*buttons)};
}

// Serves both open and save. All options are type-checked in either mode, so a save call with a
// non-boolean `multiple` still fails even though the flag would have no effect.
Result<platform::FileDialogSpec> read_file_dialog(const ShellArgs& args, FileDialogMode mode) {
  platform::FileDialogSpec spec;
  spec.mode = mode;
  auto title = args.optional_string("title");
  if (!title) return fail(title.error());
  auto filters = read_filters(args);
  if (!filters) return fail(filters.error());
  auto default_path = args.optional_string("defaultPath");
  if (!default_path) return fail(default_path.error());
  auto multiple = args.flag("multiple");
  if (!multiple) return fail(multiple.error());
  auto directory = args.flag("directory");
  if (!directory) return fail(directory.error());
  // Accepted for pages written against scoped file access; nothing here is scoped.
  if (auto recursive = args.flag("recursive"); !recursive) return fail(recursive.error());
  spec.title = title->value_or("");
  spec.filters = std::move(*filters);
  spec.default_path = default_path->value_or("");
  // Saving picks one file; the open-only flags do not apply to it.
  spec.multiple = mode == FileDialogMode::Open && *multiple;
  spec.directory = mode == FileDialogMode::Open && *directory;
  return spec;
}

}  // namespace

void DialogService::handle(app::ShellCall call) {
  if (call.command == "message") return message(std::move(call));
  if (call.command == "open") return file(std::move(call), FileDialogMode::Open);
  if (call.command == "save") return file(std::move(call), FileDialogMode::Save);
  call.reply(error("unknown command plugin:dialog|" + call.command));
}

void DialogService::message(app::ShellCall call) {
  auto request = read_message(ShellArgs(kDialogServiceName, call));
  if (!request) return call.reply(error(request.error()));
  // Shared ownership lets the posted task and the dialog's callback use one button set; the
  // callback can run after this method and the posted task have returned.
  auto buttons = std::make_shared<ButtonSet>(std::move(request->buttons));
  ui_.post([this, parent = call.caller, spec = std::move(request->spec), reply = std::move(call.reply), buttons] {
    dialogs_.show_message(parent, spec, [reply, buttons](std::optional<size_t> chosen) {
      // An index beyond the answers is treated like no choice. With OkCancel, index 1 answers
      // "Ok", while no choice answers "Cancel".
      if (!chosen || *chosen >= buttons->answers.size()) return reply(buttons->dismissed);
      reply(json(buttons->answers[*chosen]));
    });
  });
}

void DialogService::file(app::ShellCall call, FileDialogMode mode) {
  auto spec = read_file_dialog(ShellArgs(kDialogServiceName, call), mode);
  if (!spec) return call.reply(error(spec.error()));
  // Both flags are taken from the spec here because it is moved into the posted task below, and
  // the callback still needs them.
  const bool many = spec->multiple;
  // Files the user picked to open may be shown by the page (the asset scheme
  // serves each by its exact path); saved-to paths and folders are not.
  const bool grant = mode == FileDialogMode::Open && !spec->directory;
  ui_.post([this, parent = call.caller, spec = std::move(*spec), reply = std::move(call.reply), many, grant] {
    dialogs_.show_file(parent, spec, [reply, many, grant](std::optional<std::vector<std::string>> paths) {
      // A cancelled dialog and an empty selection look the same to the page: null, even when
      // `multiple` was set.
      if (!paths || paths->empty()) return reply(json(nullptr));
      if (grant) {
        // Grants come before the reply, so the page can load a file as soon as it learns its path.
        for (const auto& path : *paths) assets::local_file_grants().grant(path);
      }
      // The shape follows the request, not the number picked: with `multiple` one chosen file
      // still arrives as a list of one, and without it as a plain string.
      if (many) return reply(json(*paths));
      reply(json(paths->front()));
    });
  });
}

}  // namespace velnor::services
