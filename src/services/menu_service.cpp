/*
 * Answers menu commands sent by webviews and carries out what the user picks in a shown menu. A
 * command's JSON arguments are resolved to nodes, either through the caller's resource table or by
 * building new ones, and the model is then read or altered. Successful edits made by commands go
 * through changed(), which sends fresh snapshots to the window menu bars and then tells the
 * listeners. Choices come back from the toolkit as a node key: they run a window action or become
 * an event for the webview that first registered the item. Commands run on the UI thread, and the
 * registry shared with resource callbacks has its own lock.
 */
#include "services/menu_service.h"

#include "logging/logging.h"
#include "services/image_service.h"

namespace velnor::services {
namespace {

using menu::Kind;
using menu::NodePtr;

constexpr std::string_view kMenuLogTarget = "velnor_webview::menu";

// For example, arg "rid", command "append" and expected "a resource id" give "invalid args `rid`
// for command `append`: expected a resource id".
commands::CommandResult bad_arg(const std::string& arg, const std::string& command, const std::string& expected) {
  return commands::error("invalid args `" + arg + "` for command `" + command + "`: expected " + expected);
}

std::optional<app::ResourceId> as_rid(const velnor::json& value) { return resource_id(value); }

// The resource id of a reference: a rid, or [rid, kind].
std::optional<std::pair<app::ResourceId, std::optional<Kind>>> as_reference(const velnor::json& value) {
  // A bare rid leaves the kind empty, which tells reference() to skip its kind comparison.
  if (auto rid = as_rid(value)) return std::pair{*rid, std::optional<Kind>{}};
  if (value.is_array() && value.size() == 2 && value[1].is_string()) {
    auto rid = as_rid(value[0]);
    auto kind = menu::kind_from_name(value[1].get<std::string>());
    // Both halves must parse: [7, "Check"] yields rid 7 with Kind::Check, while an unknown kind
    // name makes the whole reference invalid instead of falling back to the rid alone.
    if (rid && kind) return std::pair{*rid, kind};
  }
  return std::nullopt;
}

// An empty result has two meanings, so callers must look at `error`: a missing or null option
// leaves it untouched, a value of the wrong type fills it. It is not cleared here, so one string
// can serve several calls in a row.
std::optional<std::string> optional_string(const velnor::json& options, const char* key, std::string& error) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    error = "invalid option `" + std::string(key) + "`: expected a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

// Follows the same contract as optional_string(). There is no conversion: 1 and "true" are both
// errors.
std::optional<bool> optional_bool(const velnor::json& options, const char* key, std::string& error) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) {
    error = "invalid option `" + std::string(key) + "`: expected true or false";
    return std::nullopt;
  }
  return it->get<bool>();
}

// Predefined items are named by a string ("copy") or by an object with one
// key ({"About": {...}}), whose value other desktops use and GTK ignores.
std::optional<std::string> predefined_item(const velnor::json& options) {
  auto it = options.find("item");
  // A missing "item" leaves the name unset. A null, a number or an object with two keys falls
  // through to the placeholder at the end, so that malformed input stays distinct from an absent
  // key.
  if (it == options.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object() && it->size() == 1) return it->begin().key();
  return std::string("(invalid)");
}

}  // namespace

MenuService::MenuService(app::AppHandle& app) : app_(app) {}

// On the UI thread the reply is sent before this returns; from elsewhere it is sent later.
// answer() uses window_menus_ and app_menu_ without a lock and relies on this hop to one thread.
// The posted closure holds a shared pointer, which keeps the service alive until it has run, so
// the service must itself be owned by a shared_ptr.
void MenuService::handle(app::ShellCall call) {
  if (app_.ui().is_ui_thread()) {
    call.reply(answer(call));
    return;
  }
  app_.ui().post([self = shared_from_this(), call = std::move(call)] { call.reply(self->answer(call)); });
}

void MenuService::on_change(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

// To be called after an edit of the model, not before: the bars are rebuilt from its state at this
// moment. Listeners run afterwards, in the order they were added.
void MenuService::changed() {
  refresh_menu_bars();
  for (const auto& listener : listeners_) listener();
}

// Gives one rid per pair of webview label and node key, so asking again for the same node returns
// the same number while the entry lasts. The same node has a separate entry for each label. The
// lock covers both lookup and insertion, so two callers cannot register the same pair twice.
app::ResourceId MenuService::rid_for(const std::string& label, const NodePtr& node) {
  std::lock_guard lock(registry_->mutex);
  auto where = std::pair{label, node->key};
  auto found = registry_->rids.find(where);
  if (found != registry_->rids.end()) return found->second;
  // The callback holds the registry weakly: a resource that outlives the service then neither
  // keeps the registry alive nor touches a destroyed one.
  std::weak_ptr<Registry> registry = registry_;
  auto resource = std::make_shared<MenuResource>(node, [registry, where] {
    if (auto r = registry.lock()) {
      std::lock_guard lock(r->mutex);
      r->rids.erase(where);
    }
  });
  app::ResourceId rid = app_.resources().add(label, resource);
  registry_->rids[where] = rid;
  // emplace() does not replace an existing entry, so the first label to register a node stays its
  // owner. If "main" registers key 5 and "tools" later gets a rid for it, events for key 5 still
  // go to "main".
  registry_->owners.emplace(node->key, label);
  return rid;
}

// Answers [rid, id, kind]. This is not a pure read: a node the webview has not seen before is
// registered for it here.
velnor::json MenuService::describe(const std::string& label, const NodePtr& node) {
  return velnor::json::array({rid_for(label, node), model_.id_of(node), menu::kind_name(node->kind)});
}

Result<NodePtr> MenuService::reference(const std::string& label, const velnor::json& value) {
  auto ref = as_reference(value);
  // answer() recognises malformed references by the leading word "expected" in this text and in
  // the one from node_argument(); rewording either changes which error the caller gets.
  if (!ref) return fail(std::string("expected a menu resource id or [rid, kind]"));
  auto resource = app_.resources().get<MenuResource>(label, ref->first);
  if (!resource) return fail(resource.error());
  // A stated kind has to match the node. [7, "Check"] for a Submenu is answered with the
  // invalid-resource error for rid 7.
  if (ref->second && *ref->second != (*resource)->node->kind) return fail(app::ResourceTables::invalid(ref->first));
  return (*resource)->node;
}

Result<NodePtr> MenuService::menu_argument(const std::string& label, const velnor::json& value) {
  auto node = reference(label, value);
  if (!node) return node;
  if ((*node)->kind != Kind::Menu && (*node)->kind != Kind::Submenu) {
    return fail("a " + menu::kind_name((*node)->kind) + " is not a menu");
  }
  return node;
}

// Reads the target from separate fields: {"rid": 7, "kind": "Check"} is turned into [7, "Check"]
// for reference(). A kind that is not a string is ignored. Success also proves that `args` is an
// object, which the later branches of answer() depend on when they index it.
Result<NodePtr> MenuService::node_argument(const std::string& label, const velnor::json& args) {
  auto rid = args.is_object() ? args.find("rid") : args.end();
  if (!args.is_object() || rid == args.end() || !as_rid(*rid)) return fail(std::string("expected a resource id"));
  velnor::json ref = *rid;
  if (auto kind = args.find("kind"); kind != args.end() && kind->is_string()) {
    ref = velnor::json::array({*rid, *kind});
  }
  return reference(label, ref);
}

Result<std::vector<NodePtr>> MenuService::item_list(const std::string& label, const velnor::json& items) {
  std::vector<NodePtr> nodes;
  auto add_one = [&](const velnor::json& item) -> Outcome<> {
    if (item.is_object()) {
      // Later tests override earlier ones: "items" suggests a Submenu, "item" makes it Predefined,
      // and an explicit "kind" beats both. Other keys imply nothing, so {"checked": true} without
      // a kind is still treated as a MenuItem.
      Kind kind = item.contains("items") ? Kind::Submenu : Kind::MenuItem;
      if (item.contains("item")) kind = Kind::Predefined;
      if (auto named = item.find("kind"); named != item.end()) {
        auto parsed = named->is_string() ? menu::kind_from_name(named->get<std::string>()) : std::nullopt;
        if (!parsed) return fail(std::string("invalid item kind: ") + named->dump());
        kind = *parsed;
      }
      auto node = build(label, kind, item);
      if (!node) return fail(node.error());
      nodes.push_back(*node);
      return ok_status();
    }
    // Whatever is not an object must refer to an existing node, which is then shared, not copied.
    auto node = reference(label, item);
    if (!node) return fail(node.error());
    nodes.push_back(*node);
    return ok_status();
  };
  // A single item may come without its array.
  if (items.is_array() && !(items.size() == 2 && items[1].is_string())) {
    // A pair whose second entry is a string counts as one reference, not as a list. So [7,
    // "Check"] is one item, [7, 9] is two, [[7, "Check"], [9, "Icon"]] is also two, and [] gives
    // an empty result.
    for (const auto& item : items) {
      if (auto ok = add_one(item); !ok) return fail(ok.error());
    }
  } else if (auto ok = add_one(items); !ok) {
    return fail(ok.error());
  }
  return nodes;
}

// Builds a node and everything nested in it: item_list() calls back into this function for each
// described child, so children exist before their parent. It does not call changed(); that is left
// to the command, once the whole tree is ready.
Result<NodePtr> MenuService::build(const std::string& label, Kind kind, const velnor::json& options) {
  if (!options.is_null() && !options.is_object()) return fail(std::string("menu options must be an object"));
  // Null options act as an empty object. The conditional produces a temporary, and binding it to a
  // const reference keeps it alive until the function ends.
  const velnor::json& o = options.is_object() ? options : velnor::json::object();
  std::string error;
  menu::ItemOptions parsed;
  parsed.id = optional_string(o, "id", error);
  parsed.text = optional_string(o, "text", error);
  parsed.accelerator = optional_string(o, "accelerator", error);
  parsed.enabled = optional_bool(o, "enabled", error);
  parsed.checked = optional_bool(o, "checked", error);
  // One test serves all five reads above. When several options are bad, the last one read is
  // reported: {"id": 5, "checked": "yes"} complains about `checked`.
  if (!error.empty()) return fail(error);
  if (kind == Kind::Predefined) parsed.predefined = predefined_item(o);
  if (auto icon = o.find("icon"); icon != o.end() && !icon->is_null()) {
    auto image = image_argument(app_, label, *icon, "icon");
    if (!image) return fail(image.error());
    parsed.icon = menu::IconImage{(*image)->rgba, (*image)->width, (*image)->height};
  }
  std::vector<NodePtr> children;
  if (auto items = o.find("items"); items != o.end() && !items->is_null()) {
    // Tested before the children are built, so a refused parent leaves no newly registered
    // children behind.
    if (kind != Kind::Menu && kind != Kind::Submenu) return fail("a " + menu::kind_name(kind) + " cannot hold items");
    auto list = item_list(label, *items);
    if (!list) return fail(list.error());
    children = std::move(*list);
  }
  auto node = model_.create(kind, parsed);
  if (!node) return node;
  if (!children.empty()) {
    // Children go through the model's append() instead of being written into the node, so its
    // container and insertion checks apply to nested items too.
    if (auto ok = model_.append(*node, children); !ok) return fail(ok.error());
  }
  // Registering here makes the building webview the owner of the new node. The resource also holds
  // a strong pointer to it, while the model's key index holds only a weak one.
  rid_for(label, *node);
  return node;
}

commands::CommandResult MenuService::create(const app::ShellCall& call) {
  const auto& args = call.args;
  auto kind_arg = args.is_object() ? args.find("kind") : args.end();
  if (!args.is_object() || kind_arg == args.end() || !kind_arg->is_string() ||
      !menu::kind_from_name(kind_arg->get<std::string>())) {
    return bad_arg("kind", "new", "one of Menu, MenuItem, Submenu, Check, Icon, Predefined");
  }
  // The kind can be dereferenced because the test above has already parsed it. Missing options
  // become {}, and an explicit null reaches build(), which accepts it.
  auto node = build(call.caller, *menu::kind_from_name(kind_arg->get<std::string>()),
                    args.value("options", velnor::json::object()));
  if (!node) return commands::error(node.error());
  changed();
  // build() has already registered the node, so this looks up the same rid. The answer is [rid,
  // id], without the kind that describe() adds.
  return velnor::json::array({rid_for(call.caller, *node), model_.id_of(*node)});
}

// Commands that need no target come first; after them `node` is resolved once for all the rest.
// Branches that edit the model finish through `done`, while queries return their value directly
// and leave the menu bars alone.
commands::CommandResult MenuService::answer(const app::ShellCall& call) {
  const std::string& c = call.command;
  const velnor::json& args = call.args;
  const std::string& label = call.caller;
  if (c == "new") return create(call);
  if (c == "create_default") {
    NodePtr node = create_default();
    changed();
    // Only the root gets a rid here. Nodes below it get theirs when "items" or "get" describes
    // them.
    return velnor::json::array({rid_for(label, node), model_.id_of(node)});
  }
  if (c == "set_as_help_menu_for_nsapp" || c == "set_as_windows_menu_for_nsapp") {
    return commands::error(c + " is not supported on this platform");
  }
  auto node = node_argument(label, args);
  if (!node) {
    // rfind() with position 0 is a starts-with test. It separates a missing or malformed rid from
    // a well-formed one that could not be resolved, whose own error is passed on.
    if (node.error().rfind("expected", 0) == 0) return bad_arg("rid", c, "a resource id");
    return commands::error(node.error());
  }
  // Turns a model outcome into a reply: a failure is reported without refreshing anything, a
  // success refreshes the bars and answers null.
  auto done = [&](Outcome<> outcome) -> commands::CommandResult {
    if (!outcome) return commands::error(outcome.error());
    changed();
    return velnor::json(nullptr);
  };
  if (c == "append" || c == "prepend" || c == "insert") {
    if (!args.contains("items")) return bad_arg("items", c, "menu items");
    auto items = item_list(label, args["items"]);
    if (!items) return commands::error(items.error());
    if (c == "append") return done(model_.append(*node, *items));
    if (c == "prepend") return done(model_.prepend(*node, *items));
    auto position = args.find("position");
    auto at = position == args.end() ? std::nullopt : whole_number(*position, SIZE_MAX);
    if (!at) return bad_arg("position", c, "a position");
    return done(model_.insert(*node, *items, static_cast<size_t>(*at)));
  }
  if (c == "remove") {
    if (!args.contains("item")) return bad_arg("item", c, "a menu item");
    auto item = reference(label, args["item"]);
    if (!item) return commands::error(item.error());
    return done(model_.remove(*node, *item));
  }
  if (c == "remove_at") {
    auto position = args.find("position");
    auto at = position == args.end() ? std::nullopt : whole_number(*position, SIZE_MAX);
    if (!at) return bad_arg("position", c, "a position");
    auto taken = model_.remove_at(*node, static_cast<size_t>(*at));
    if (!taken) return commands::error(taken.error());
    // No item at that position is not an error: the answer is null, and since nothing changed the
    // bars are not rebuilt.
    if (!*taken) return velnor::json(nullptr);
    changed();
    return describe(label, *taken);
  }
  if (c == "items") {
    auto items = model_.items(*node);
    if (!items) return commands::error(items.error());
    velnor::json out = velnor::json::array();
    for (const auto& item : *items) out.push_back(describe(label, item));
    return out;
  }
  if (c == "get") {
    auto id = args.find("id");
    if (id == args.end() || !id->is_string()) return bad_arg("id", c, "a string");
    auto found = model_.find(*node, id->get<std::string>());
    if (!found) return commands::error(found.error());
    // An unknown id answers null; only a failed search is an error.
    return *found ? describe(label, *found) : velnor::json(nullptr);
  }
  if (c == "popup") return popup(call, *node);
  if (c == "set_as_window_menu") {
    auto window = args.find("window");
    if (window != args.end() && !window->is_null() && !window->is_string()) {
      return bad_arg("window", c, "a window label");
    }
    // A missing or null window means the caller's own window.
    return set_window_menu(window != args.end() && window->is_string() ? window->get<std::string>() : label, *node);
  }
  if (c == "set_as_app_menu") return set_app_menu(label, *node);
  if (c == "text") {
    auto text = model_.text(*node);
    if (!text) return commands::error(text.error());
    return velnor::json(*text);
  }
  if (c == "set_text") {
    auto text = args.find("text");
    if (text == args.end() || !text->is_string()) return bad_arg("text", c, "a string");
    return done(model_.set_text(*node, text->get<std::string>()));
  }
  if (c == "is_enabled") {
    auto enabled = model_.is_enabled(*node);
    if (!enabled) return commands::error(enabled.error());
    return velnor::json(*enabled);
  }
  if (c == "set_enabled") {
    auto enabled = args.find("enabled");
    if (enabled == args.end() || !enabled->is_boolean()) return bad_arg("enabled", c, "true or false");
    return done(model_.set_enabled(*node, enabled->get<bool>()));
  }
  if (c == "is_checked") {
    auto checked = model_.is_checked(*node);
    if (!checked) return commands::error(checked.error());
    return velnor::json(*checked);
  }
  if (c == "set_checked") {
    auto checked = args.find("checked");
    if (checked == args.end() || !checked->is_boolean()) return bad_arg("checked", c, "true or false");
    return done(model_.set_checked(*node, checked->get<bool>()));
  }
  if (c == "set_accelerator") {
    auto accelerator = args.find("accelerator");
    if (accelerator != args.end() && !accelerator->is_null() && !accelerator->is_string()) {
      return bad_arg("accelerator", c, "a string or null");
    }
    std::optional<std::string> text;
    // A missing and a null accelerator both leave `text` empty, which removes the current one.
    if (accelerator != args.end() && accelerator->is_string()) text = accelerator->get<std::string>();
    return done(model_.set_accelerator(*node, text));
  }
  if (c == "set_icon") {
    auto icon = args.find("icon");
    std::optional<menu::IconImage> image;
    if (icon != args.end() && !icon->is_null()) {
      auto resource = image_argument(app_, label, *icon, "icon");
      if (!resource) return commands::error(resource.error());
      // The node gets its own copy of the pixels, so it does not depend on the image resource
      // staying open.
      image = menu::IconImage{(*resource)->rgba, (*resource)->width, (*resource)->height};
    }
    return done(model_.set_icon(*node, std::move(image)));
  }
  // Reached only with a valid target: an unknown command without a rid gets the rid error instead.
  return commands::error("command " + c + " is not a command of the menu service");
}

commands::CommandResult MenuService::popup(const app::ShellCall& call, const NodePtr& node) {
  const auto& args = call.args;
  std::string window = call.caller;
  if (auto w = args.find("window"); w != args.end() && !w->is_null()) {
    if (!w->is_string()) return bad_arg("window", "popup", "a window label");
    window = w->get<std::string>();
  }
  // Stays empty when the caller gives no position, leaving the placement to popup_menu().
  std::optional<platform::Point> at;
  if (auto a = args.find("at"); a != args.end() && !a->is_null()) {
    // {x, y} in physical pixels, or {"Physical"|"Logical": {x, y}}.
    velnor::json point = *a;
    // Only a Logical position is scaled; a bare or Physical one keeps 1.0, as does a window whose
    // state is unknown. At scale 1.5, {"Logical": {"x": 101, "y": 20}} becomes 151.5 and 30, and
    // the cast below drops the fraction to give 151 and 30.
    double scale = 1.0;
    if (point.is_object() && point.size() == 1 && (point.contains("Physical") || point.contains("Logical"))) {
      if (point.contains("Logical")) {
        auto state = app_.platform().windows ? app_.platform().windows->state(window) : std::nullopt;
        scale = state ? state->scale : 1.0;
      }
      point = point.begin().value();
    }
    if (!point.is_object() || !point.contains("x") || !point.contains("y") || !point["x"].is_number() ||
        !point["y"].is_number()) {
      return bad_arg("at", "popup", "a position {x, y}");
    }
    at = platform::Point{static_cast<int32_t>(point["x"].get<double>() * scale),
                         static_cast<int32_t>(point["y"].get<double>() * scale)};
  }
  auto spec = model_.snapshot(node);
  if (!spec) return commands::error(spec.error());
  auto* windows = app_.platform().windows;
  if (!windows || !windows->exists(window)) return commands::error("window not found: " + window);
  // The popup shows a snapshot taken just above; refresh_menu_bars() does not update it when the
  // model changes later.
  if (auto shown = windows->popup_menu(window, *spec, at, activation_for(window)); !shown) {
    return commands::error(shown.error());
  }
  return velnor::json(nullptr);
}

commands::CommandResult MenuService::set_window_menu(const std::string& label, const NodePtr& node) {
  auto* windows = app_.platform().windows;
  if (!windows || !windows->exists(label)) return commands::error("window not found: " + label);
  if (node->kind != Kind::Menu) return commands::error("only a Menu can be a window's menu bar");
  // count() comes first because operator[] would insert an empty entry. refresh_menu_bars() would
  // take that entry for the window's own menu and no longer fall back to the app menu.
  NodePtr previous = window_menus_.count(label) ? window_menus_[label] : nullptr;
  auto spec = model_.snapshot(node);
  if (!spec) return commands::error(spec.error());
  if (auto set = windows->set_menu_bar(label, *spec, activation_for(label)); !set) return commands::error(set.error());
  // Recorded only after the toolkit accepted the bar, so a failure keeps the previous menu in
  // place for later refreshes.
  window_menus_[label] = node;
  if (!previous) return velnor::json(nullptr);
  return velnor::json::array({rid_for(label, previous), model_.id_of(previous)});
}

// GTK has no application-wide menu: the app menu becomes the menu bar of
// every window that has no menu of its own.
commands::CommandResult MenuService::set_app_menu(const std::string& caller, const NodePtr& node) {
  if (node->kind != Kind::Menu) return commands::error("only a Menu can be the application menu");
  NodePtr previous = app_menu_;
  // Must be stored before the refresh, which reads app_menu_ to choose the bar. A window that
  // refuses its bar is only logged there, so the command still succeeds.
  app_menu_ = node;
  refresh_menu_bars();
  if (!previous) return velnor::json(nullptr);
  return velnor::json::array({rid_for(caller, previous), model_.id_of(previous)});
}

// Sends each window a complete new snapshot instead of working out what changed, so any edit can
// be followed by the same call.
void MenuService::refresh_menu_bars() {
  auto* windows = app_.platform().windows;
  if (!windows) return;
  // A window that is gone takes its menu bar with it.
  for (auto it = window_menus_.begin(); it != window_menus_.end();) {
    // erase() returns the next iterator, which keeps the loop valid. Pruning before the bars are
    // chosen also stops a new window from inheriting the menu of a closed one whose label it
    // reuses, if the old window was gone at this refresh.
    it = windows->exists(it->first) ? std::next(it) : window_menus_.erase(it);
  }
  for (const auto& label : windows->labels()) {
    auto own = window_menus_.find(label);
    NodePtr bar = own != window_menus_.end() ? own->second : app_menu_;
    // With neither an own menu nor an app menu, the window is left as it is.
    if (!bar) continue;
    auto spec = model_.snapshot(bar);
    if (!spec) continue;
    // A failure is logged and the loop goes on, so one window cannot keep the others from being
    // updated.
    if (auto set = windows->set_menu_bar(label, *spec, activation_for(label)); !set) {
      log::debug(kMenuLogTarget, "[menu] menu bar of " + label + " not updated: " + set.error());
    }
  }
}

// Builds the standard File, Edit and Window tree without showing or registering it. Results of
// create() are dereferenced untested, so each name used here must be one the model accepts on this
// platform. Every call makes a new node, so the repeated separators and the two close_window items
// have keys of their own.
NodePtr MenuService::create_default() {
  auto predefined = [&](const char* item) {
    menu::ItemOptions o;
    o.predefined = item;
    return *model_.create(Kind::Predefined, o);
  };
  auto submenu = [&](const char* text, std::vector<NodePtr> items) {
    menu::ItemOptions o;
    o.text = text;
    NodePtr node = *model_.create(Kind::Submenu, o);
    (void)model_.append(node, items);
    return node;
  };
  NodePtr root = *model_.create(Kind::Menu, {});
  (void)model_.append(root, {submenu("File", {predefined("close_window"), predefined("quit")}),
                             submenu("Edit", {predefined("undo"), predefined("redo"), predefined("separator"),
                                              predefined("cut"), predefined("copy"), predefined("paste"),
                                              predefined("separator"), predefined("select_all")}),
                             submenu("Window", {predefined("minimize"), predefined("maximize"),
                                                predefined("separator"), predefined("close_window")})});
  return root;
}

// The toolkit's callback holds the service weakly, so a menu still on screen does not prolong its
// life; a choice made after it is gone does nothing. The label is copied in, as it names the
// window the choice came from.
platform::MenuActivation MenuService::activation_for(const std::string& label) {
  std::weak_ptr<MenuService> self = weak_from_this();
  return [self, label](uint64_t key) {
    if (auto service = self.lock()) service->chosen(label, key);
  };
}

void MenuService::chosen(const std::string& label, uint64_t key) {
  // For a check item this call already flips the state, so it must happen exactly once per choice.
  NodePtr node = model_.activate(key);
  if (!node) return;
  // About is left out on purpose of the window actions: it continues below and is reported as an
  // event like an ordinary item.
  if (node->predefined && *node->predefined != menu::Predefined::About) {
    run_predefined(label, *node->predefined);
    return;
  }
  // The window where the item was chosen is only the fallback. An item registered by "main" but
  // chosen in a popup over "tools" reports to "main".
  std::string owner = label;
  {
    // The inner block releases the lock before changed() and the event, because a listener that
    // reaches rid_for() needs the same mutex.
    std::lock_guard lock(registry_->mutex);
    if (auto it = registry_->owners.find(key); it != registry_->owners.end()) owner = it->second;
  }
  if (node->kind == Kind::Check) changed();  // shown copies follow the new state
  if (auto sent = app_.emit_to(owner, kMenuEvent, velnor::json{{"id", model_.id_of(node)}}); !sent) {
    log::warn(kMenuLogTarget, "[menu] menu-event to " + owner + " failed: " + sent.error());
  }
}

// Applies the action to the window the choice came from, not to the item's owner. Each case leaves
// its outcome in `done`, and a missing window backend counts as a failure.
void MenuService::run_predefined(const std::string& label, menu::Predefined item) {
  auto* windows = app_.platform().windows;
  Outcome<> done = ok_status();
  using P = menu::Predefined;
  switch (item) {
    case P::Copy:
    case P::Cut:
    case P::Paste:
    case P::SelectAll:
    case P::Undo:
    case P::Redo:
      done = windows ? windows->run_editing_command(label, menu::predefined_name(item)) : fail(std::string("no windows"));
      break;
    case P::CloseWindow: done = windows ? windows->request_close(label) : fail(std::string("no windows")); break;
    case P::Minimize: done = windows ? windows->set_minimized(label, true) : fail(std::string("no windows")); break;
    case P::Maximize: {
      auto state = windows ? windows->state(label) : std::nullopt;
      // Works as a toggle: a window that is already maximized is restored. An empty state also
      // covers a null `windows`, so the pointer is used only when it is set.
      done = state ? windows->set_maximized(label, !state->maximized) : fail("window not found: " + label);
      break;
    }
    case P::Hide: done = windows ? windows->hide(label) : fail(std::string("no windows")); break;
    case P::Quit: app_.exit(0); break;
    // Nothing to do for these two. They are listed, with no default case, so that a compiler can
    // warn when a new enumerator is not handled.
    case P::Separator:
    case P::About: break;
  }
  // No command is waiting for an answer to a user's choice, so a failure can only be logged.
  if (!done) {
    log::warn(kMenuLogTarget, "[menu] " + menu::predefined_name(item) + " in " + label + " failed: " + done.error());
  }
}

}  // namespace velnor::services
