#include "services/dialog_service.h"

#include <memory>

#include "services/shell_args.h"

namespace velnor::services {
namespace {

using commands::error;
using platform::FileDialogMode;

// The buttons of a message dialog: what the user sees, what the page gets,
// and what a dialog closed without a button counts as.
struct ButtonSet {
  std::vector<std::string> labels;
  std::vector<std::string> answers;
  json dismissed;
};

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
  return ButtonSet{*labels, *labels, nullptr};
}

Result<platform::MessageKind> read_kind(const ShellArgs& args) {
  auto kind = args.optional_string("kind");
  if (!kind) return fail(kind.error());
  if (!*kind || **kind == "info") return platform::MessageKind::Info;
  if (**kind == "warning") return platform::MessageKind::Warning;
  if (**kind == "error") return platform::MessageKind::Error;
  return fail(args.invalid("kind", "expected info, warning or error"));
}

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
      if (text != "*" && text.find_first_of("/*?[]\\") != std::string::npos) {
        return fail(args.invalid("filters", "invalid extension " + text));
      }
      filter.extensions.push_back(text);
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

void DialogService::handle(app::ShellCall call) {
  if (call.command == "message") return message(std::move(call));
  if (call.command == "open") return file(std::move(call), FileDialogMode::Open);
  if (call.command == "save") return file(std::move(call), FileDialogMode::Save);
  call.reply(error("unknown command plugin:dialog|" + call.command));
}

void DialogService::message(app::ShellCall call) {
  ShellArgs args(kDialogServiceName, call);
  auto text = args.string("message");
  auto title = args.optional_string("title");
  auto kind = read_kind(args);
  auto buttons = read_buttons(args);
  for (const std::string* problem : {text ? nullptr : &text.error(), title ? nullptr : &title.error(),
                                     kind ? nullptr : &kind.error(), buttons ? nullptr : &buttons.error()}) {
    if (problem) return call.reply(error(*problem));
  }
  platform::MessageDialogSpec spec{title->value_or(""), *text, *kind, buttons->labels};
  auto reply = std::move(call.reply);
  auto set = std::make_shared<ButtonSet>(std::move(*buttons));
  ui_.post([this, parent = call.caller, spec = std::move(spec), reply, set]() mutable {
    dialogs_.show_message(parent, spec, [reply, set](std::optional<size_t> chosen) {
      if (!chosen || *chosen >= set->answers.size()) return reply(set->dismissed);
      reply(json(set->answers[*chosen]));
    });
  });
}

void DialogService::file(app::ShellCall call, FileDialogMode mode) {
  ShellArgs args(kDialogServiceName, call);
  platform::FileDialogSpec spec;
  spec.mode = mode;
  auto title = args.optional_string("title");
  auto filters = read_filters(args);
  auto default_path = args.optional_string("defaultPath");
  auto multiple = args.flag("multiple");
  auto directory = args.flag("directory");
  auto recursive = args.flag("recursive");
  for (const std::string* problem :
       {title ? nullptr : &title.error(), filters ? nullptr : &filters.error(),
        default_path ? nullptr : &default_path.error(), multiple ? nullptr : &multiple.error(),
        directory ? nullptr : &directory.error(), recursive ? nullptr : &recursive.error()}) {
    if (problem) return call.reply(error(*problem));
  }
  spec.title = title->value_or("");
  spec.filters = std::move(*filters);
  spec.default_path = default_path->value_or("");
  // Saving picks one file; the open-only flags do not apply to it.
  const bool many = mode == FileDialogMode::Open && *multiple;
  spec.multiple = many;
  spec.directory = mode == FileDialogMode::Open && *directory;
  auto reply = std::move(call.reply);
  ui_.post([this, parent = call.caller, spec = std::move(spec), reply, many]() mutable {
    dialogs_.show_file(parent, spec, [reply, many](std::optional<std::vector<std::string>> paths) {
      if (!paths || paths->empty()) return reply(json(nullptr));
      if (many) return reply(json(*paths));
      reply(json(paths->front()));
    });
  });
}

}  // namespace velnor::services
