/*
 * Creates, changes and removes notification-area icons for pages, and sends their mouse events to
 * the window that made them. `create` applies the options to an Icon record, shows it through the
 * platform tray, registers a TrayResource for its owner and files the record in `icons_`. A setter
 * changes a copy and keeps it once the tray has accepted it. Closing the resource leads back to
 * `remove_icon`. `icons_` has no lock, so calls are answered on the UI thread; `start` must run
 * for later menu edits to reach the icons.
 */
#include "services/tray_icon_service.h"

#include <filesystem>

#include "logging/logging.h"
#include "services/image_service.h"

namespace velnor::services {
namespace {

constexpr std::string_view kTrayIconLogTarget = "velnor_webview::tray";

// Ties a resource id to an icon id: setters read `id` to find the record, and closing the resource
// removes the icon through the callback.
class TrayResource final : public app::Resource {
 public:
  TrayResource(std::string id, std::function<void(const std::string&)> remove)
      : id(std::move(id)), remove_(std::move(remove)) {}
  void close() override { remove_(id); }
  const std::string id;

 private:
  std::function<void(const std::string&)> remove_;
};

commands::CommandResult bad_arg(const std::string& arg, const std::string& command, const std::string& expected) {
  return commands::error("invalid args `" + arg + "` for command `" + command + "`: expected " + expected);
}

std::string event_kind(platform::TrayEventKind kind) {
  switch (kind) {
    case platform::TrayEventKind::Click: return "Click";
    case platform::TrayEventKind::DoubleClick: return "DoubleClick";
    case platform::TrayEventKind::Enter: return "Enter";
    case platform::TrayEventKind::Move: return "Move";
    case platform::TrayEventKind::Leave: return "Leave";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a kind is added.
  return "Click";
}

std::string button_name(platform::TrayButton button) {
  switch (button) {
    case platform::TrayButton::Left: return "Left";
    case platform::TrayButton::Right: return "Right";
    case platform::TrayButton::Middle: return "Middle";
  }
  return "Left";
}

// The argument names each setter takes its value under.
const std::map<std::string, std::pair<std::string, std::string>>& setters() {
  // Each command maps to the argument's name in the call and the option name for `apply_option`:
  // set_icon_as_template {asTemplate: true} becomes iconAsTemplate = true.
  static const std::map<std::string, std::pair<std::string, std::string>> table = {
      {"set_icon", {"icon", "icon"}},
      {"set_menu", {"menu", "menu"}},
      {"set_tooltip", {"tooltip", "tooltip"}},
      {"set_title", {"title", "title"}},
      {"set_visible", {"visible", "visible"}},
      {"set_icon_as_template", {"asTemplate", "iconAsTemplate"}},
      {"set_show_menu_on_left_click", {"onLeft", "showMenuOnLeftClick"}},
      {"set_temp_dir_path", {"path", "tempDirPath"}},
  };
  return table;
}

}  // namespace

TrayIconService::TrayIconService(app::AppHandle& app, std::shared_ptr<MenuService> menus)
    : app_(app), menus_(std::move(menus)) {}

void TrayIconService::start() {
  // This cannot be done in the constructor, where weak_from_this is still empty because no
  // shared_ptr owns the service yet. Being weak, the pointer does not let the menu callback keep
  // the service alive.
  std::weak_ptr<TrayIconService> self = weak_from_this();
  menus_->on_change([self] {
    if (auto service = self.lock()) service->refresh_menus();
  });
}

void TrayIconService::handle(app::ShellCall call) {
  if (app_.ui().is_ui_thread()) {
    call.reply(answer(call));
    return;
  }
  // The task owns a share of the service, so it cannot be destroyed before the queued call is
  // answered.
  app_.ui().post([self = shared_from_this(), call = std::move(call)] { call.reply(self->answer(call)); });
}

velnor::json TrayIconService::event_payload(const std::string& id, app::ResourceId rid,
                                            const platform::TrayEvent& event) {
  velnor::json payload = {{"id", id}, {"rid", rid}, {"type", event_kind(event.kind)},
                          {"position", {{"x", event.x}, {"y", event.y}}}};
  if (event.kind == platform::TrayEventKind::Click || event.kind == platform::TrayEventKind::DoubleClick) {
    payload["button"] = button_name(event.button);
    payload["buttonState"] = event.released ? "Up" : "Down";
  }
  return payload;
}

std::optional<TrayIconService::Recorded> TrayIconService::recorded(const std::string& id) const {
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::nullopt;
  return it->second.recorded;
}

// The tray gets the menu as the model has it at this moment, so each update shows its present
// items. A menu the model can no longer supply leaves the icon without one instead of failing.
platform::TrayIconSpec TrayIconService::full_spec(const Icon& icon) {
  platform::TrayIconSpec spec = icon.spec;
  spec.menu.reset();
  spec.on_menu = nullptr;
  if (icon.menu) {
    if (auto menu = menus_->model().snapshot(icon.menu)) {
      spec.menu = std::move(*menu);
      spec.on_menu = menus_->activation_for(icon.owner);
    }
  }
  return spec;
}

// Checks one option and writes it into `icon`. Null clears the image, menu, texts and temp folder
// but is refused for the switches. A name matching no branch is accepted and changes nothing, so
// callers must pass names handled here.
Outcome<> TrayIconService::apply_option(Icon& icon, const std::string& option, const velnor::json& value) {
  auto invalid = [&](const std::string& expected) {
    return fail("invalid tray option `" + option + "`: expected " + expected);
  };
  if (option == "icon") {
    if (value.is_null()) {
      icon.spec.rgba.clear();
      icon.spec.width = icon.spec.height = 0;
      return ok_status();
    }
    auto image = image_argument(app_, icon.owner, value, "icon");
    if (!image) return fail(image.error());
    icon.spec.rgba = (*image)->rgba;
    icon.spec.width = (*image)->width;
    icon.spec.height = (*image)->height;
  } else if (option == "menu") {
    if (value.is_null()) {
      icon.menu.reset();
      return ok_status();
    }
    auto menu = menus_->menu_argument(icon.owner, value);
    if (!menu) return fail(menu.error());
    icon.menu = *menu;
  } else if (option == "tooltip" || option == "title") {
    if (!value.is_null() && !value.is_string()) return invalid("a string or null");
    (option == "tooltip" ? icon.spec.tooltip : icon.spec.title) = value.is_string() ? value.get<std::string>() : "";
  } else if (option == "visible" || option == "iconAsTemplate" || option == "showMenuOnLeftClick" ||
             option == "menuOnLeftClick") {
    if (!value.is_boolean()) return invalid("true or false");
    bool on = value.get<bool>();
    if (option == "visible") icon.spec.visible = on;
    if (option == "iconAsTemplate") icon.recorded.icon_as_template = on;  // macOS only: kept, no effect
    // Two names for one field. `create` applies showMenuOnLeftClick later, so {menuOnLeftClick:
    // true, showMenuOnLeftClick: false} ends as false.
    if (option == "showMenuOnLeftClick" || option == "menuOnLeftClick") icon.spec.show_menu_on_left_click = on;
  } else if (option == "tempDirPath") {
    // Icons are always written to the program's private folder; the path is
    // checked and kept, never written to.
    if (value.is_null()) {
      icon.recorded.temp_dir_path.reset();
      return ok_status();
    }
    if (!value.is_string()) return invalid("a string or null");
    std::string path = value.get<std::string>();
    std::error_code ec;
    // With an error code, is_directory answers false for a path it cannot examine instead of
    // throwing, so such a path is refused too.
    if (!std::filesystem::path(path).is_absolute() || !std::filesystem::is_directory(path, ec)) {
      return fail("tray temp dir must be an absolute path of a folder: " + path);
    }
    icon.recorded.temp_dir_path = path;
  }
  return ok_status();
}

commands::CommandResult TrayIconService::create(const app::ShellCall& call) {
  // The options may be nested under `options` or be the arguments themselves.
  const velnor::json& args = call.args.is_object() && call.args.contains("options") ? call.args["options"] : call.args;
  if (!args.is_object()) return bad_arg("options", "new", "an object");
  auto* tray = app_.platform().tray;
  if (!tray) return commands::error("no notification area on this platform");
  Icon icon;
  icon.owner = call.caller;
  std::string id;
  if (auto given = args.find("id"); given != args.end() && !given->is_null()) {
    if (!given->is_string() || given->get<std::string>().empty()) return bad_arg("id", "new", "a non-empty string");
    id = given->get<std::string>();
  } else {
    // A page may already have taken such a name: with tray-icon-3 in use and the counter at 3, the
    // loop goes on to tray-icon-4.
    do {
      id = "tray-icon-" + std::to_string(next_id_++);
    } while (icons_.count(id));
  }
  // `icons_` holds the icons of all windows, so an id used by another window is refused as well.
  if (icons_.count(id)) return commands::error("a tray icon with id " + id + " already exists");
  icon.spec.id = id;
  for (const char* option : {"icon", "menu", "tooltip", "title", "visible", "iconAsTemplate", "menuOnLeftClick",
                             "showMenuOnLeftClick", "tempDirPath"}) {
    if (auto v = args.find(option); v != args.end()) {
      if (auto ok = apply_option(icon, option, *v); !ok) return commands::error(ok.error());
    }
  }
  std::weak_ptr<TrayIconService> self = weak_from_this();
  // The handler looks the icon up by id at each event, because its `rid` does not exist yet at
  // this point. Events that come before the record is filed or after it is removed are dropped.
  auto created = tray->create(full_spec(icon), [self, id](const platform::TrayEvent& event) {
    auto service = self.lock();
    if (!service) return;
    auto it = service->icons_.find(id);
    if (it == service->icons_.end()) return;
    if (auto sent = service->app_.emit_to(it->second.owner, kTrayIconEvent, event_payload(id, it->second.rid, event));
        !sent) {
      log::warn(kTrayIconLogTarget, "[tray] tray-icon-event of " + id + " failed: " + sent.error());
    }
  });
  if (!created) return commands::error(created.error());
  // Registered after the tray has accepted the icon, so a failed creation leaves no resource
  // behind.
  icon.rid = app_.resources().add(call.caller, std::make_shared<TrayResource>(id, [self](const std::string& gone) {
                                    if (auto service = self.lock()) service->remove_icon(gone);
                                  }));
  app::ResourceId rid = icon.rid;
  icons_[id] = std::move(icon);
  return velnor::json::array({rid, id});
}

void TrayIconService::remove_icon(const std::string& id) {
  // Erasing first makes a repeated removal stop here, and events arriving while the tray takes the
  // icon away find no record. If the tray fails, that is logged and the record stays gone.
  if (!icons_.erase(id)) return;
  if (auto* tray = app_.platform().tray) {
    if (auto removed = tray->remove(id); !removed) {
      log::warn(kTrayIconLogTarget, "[tray] removing " + id + " failed: " + removed.error());
    }
  }
}

void TrayIconService::refresh_menus() {
  auto* tray = app_.platform().tray;
  if (!tray) return;
  // The change notice does not say which menu changed, so every icon with a menu is sent again;
  // one failure does not stop the rest.
  for (auto& [id, icon] : icons_) {
    if (!icon.menu) continue;
    if (auto updated = tray->update(full_spec(icon)); !updated) {
      log::warn(kTrayIconLogTarget, "[tray] menu of " + id + " not updated: " + updated.error());
    }
  }
}

commands::CommandResult TrayIconService::answer(const app::ShellCall& call) {
  const std::string& c = call.command;
  const velnor::json& args = call.args;
  if (c == "new") return create(call);
  if (c == "get_by_id" || c == "remove_by_id") {
    if (!args.is_object() || !args.contains("id") || !args["id"].is_string()) return bad_arg("id", c, "a string");
    auto it = icons_.find(args["id"].get<std::string>());
    // Another window's icon is treated like a missing one: get_by_id gives null and remove_by_id
    // gives false.
    bool mine = it != icons_.end() && it->second.owner == call.caller;
    if (c == "get_by_id") return mine ? velnor::json(it->second.rid) : velnor::json(nullptr);
    if (!mine) return velnor::json(false);
    (void)app_.resources().close(call.caller, it->second.rid);
    // `it` must not be used from here on: closing the resource leads to `remove_icon`, which
    // erases the record.
    return velnor::json(true);
  }
  auto setter = setters().find(c);
  if (setter == setters().end()) return commands::error("command " + c + " is not a command of the tray service");
  auto rid = args.is_object() && args.contains("rid") ? resource_id(args["rid"]) : std::nullopt;
  if (!rid) return bad_arg("rid", c, "a resource id");
  auto resource = app_.resources().get<TrayResource>(call.caller, *rid);
  if (!resource) return commands::error(resource.error());
  auto icon = icons_.find((*resource)->id);
  if (icon == icons_.end()) return commands::error(app::ResourceTables::invalid(*rid));
  const auto& [arg, option] = setter->second;
  // A missing argument reads as null: set_tooltip without one clears the text, while set_visible
  // is refused. `value` needs an object, which the `rid` check above has ensured.
  velnor::json value = args.value(arg, velnor::json());
  // The change is made on a copy, so a refused option or a failed tray update leaves the record as
  // it was.
  Icon changed = icon->second;
  if (auto ok = apply_option(changed, option, value); !ok) return commands::error(ok.error());
  // These two are kept in `recorded` and not in the spec, so the tray has nothing new to show.
  if (option != "iconAsTemplate" && option != "tempDirPath") {
    if (auto updated = app_.platform().tray->update(full_spec(changed)); !updated) {
      return commands::error(updated.error());
    }
  }
  icon->second = std::move(changed);
  return velnor::json(nullptr);
}

}  // namespace velnor::services
