/*
 * Keeps menus as trees of shared nodes and translates them for the platform layer. A node gets a
 * unique key when it is created, and an index of weak pointers leads from that key back to the
 * node. Edits and reads of the trees take one mutex, and the private checks and recursive helpers
 * count on their caller holding it. A snapshot copies a tree into platform specs that carry the
 * keys, and an activation brings a key back to find its node. Accelerator texts are brought to one
 * normalised spelling before a node stores them.
 */
#include "services/menu_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

#include "services/accelerator.h"

namespace velnor::menu {
namespace {

// Dropping "_" and "-" makes spellings equal: "select_all", "Select-All" and "SelectAll" all
// become "selectall". A piece that is just "-" becomes empty, so single characters need their own
// handling.
std::string lower(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_' && c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// `text` and `accelerator` are the defaults a new node takes over; an empty accelerator means it
// has none.
struct PredefinedName {
  Predefined item;
  const char* name;
  const char* text;
  const char* accelerator;
};

// Separator must stay first, since the lookup falls back to the first entry. Accelerators here are
// stored without normalising, so they must already be in the normalised spelling.
constexpr std::array<PredefinedName, 13> kPredefined = {{
    {Predefined::Separator, "separator", "", ""},
    {Predefined::Copy, "copy", "Copy", "Ctrl+C"},
    {Predefined::Cut, "cut", "Cut", "Ctrl+X"},
    {Predefined::Paste, "paste", "Paste", "Ctrl+V"},
    {Predefined::SelectAll, "select_all", "Select All", "Ctrl+A"},
    {Predefined::Undo, "undo", "Undo", "Ctrl+Z"},
    {Predefined::Redo, "redo", "Redo", "Ctrl+Shift+Z"},
    {Predefined::CloseWindow, "close_window", "Close Window", "Ctrl+W"},
    {Predefined::Quit, "quit", "Quit", "Ctrl+Q"},
    {Predefined::Minimize, "minimize", "Minimize", ""},
    {Predefined::Maximize, "maximize", "Maximize", ""},
    {Predefined::Hide, "hide", "Hide", ""},
    {Predefined::About, "about", "About", ""},
}};

// Items other desktops have that GTK has no counterpart for.
constexpr std::array<const char*, 6> kUnsupportedPredefined = {"services",   "hideothers", "showall",
                                                               "fullscreen", "bringalltofront", "closeall"};

const PredefinedName& predefined_entry(Predefined item) {
  for (const auto& e : kPredefined) {
    if (e.item == item) return e;
  }
  return kPredefined[0];
}

std::string describe(const Node& node) { return kind_name(node.kind) + " " + node.id; }

bool is_container(Kind kind) { return kind == Kind::Menu || kind == Kind::Submenu; }

// Searches all levels below `menu` by pointer, not by id. `menu` itself is not compared, so
// callers test that case themselves.
bool contains(const Node& menu, const Node* target) {
  for (const auto& item : menu.items) {
    if (item.get() == target || contains(*item, target)) return true;
  }
  return false;
}

// Depth first: an item is tried before its children, and those before its next sibling. Ids need
// not be unique, and the first match in this order wins. The starting menu's own id is not
// compared.
NodePtr find_in(const Node& menu, const std::string& id) {
  for (const auto& item : menu.items) {
    if (item->id == id) return item;
    if (auto found = find_in(*item, id)) return found;
  }
  return nullptr;
}

// Named keys in their normalised spelling; the keys are compared lowercased.
const std::map<std::string, std::string>& named_keys() {
  static const std::map<std::string, std::string> keys = {
      {"space", "Space"},       {"tab", "Tab"},           {"enter", "Enter"},         {"return", "Enter"},
      {"escape", "Escape"},     {"esc", "Escape"},        {"backspace", "Backspace"}, {"delete", "Delete"},
      {"del", "Delete"},        {"insert", "Insert"},     {"home", "Home"},           {"end", "End"},
      {"pageup", "PageUp"},     {"pagedown", "PageDown"}, {"up", "Up"},               {"arrowup", "Up"},
      {"down", "Down"},         {"arrowdown", "Down"},    {"left", "Left"},           {"arrowleft", "Left"},
      {"right", "Right"},       {"arrowright", "Right"},  {"plus", "Plus"},           {"minus", "Minus"},
      {"comma", ","},           {"period", "."},          {"slash", "/"},             {"backslash", "\\"},
      {"semicolon", ";"},       {"quote", "'"},           {"backquote", "`"},         {"equal", "="},
      {"bracketleft", "["},     {"bracketright", "]"},    {"printscreen", "Print"},   {"print", "Print"},
  };
  return keys;
}

// Gives the normalised key name, or nullopt for an unknown key. Single characters come first, then
// browser key codes, function keys and the table of named keys.
std::optional<std::string> key_name(std::string_view piece) {
  std::string l = lower(piece);
  // Judged on the original piece, because lower() would have removed a "-".
  if (piece.size() == 1) {
    unsigned char c = static_cast<unsigned char>(piece[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    if (std::string_view(",./;'[]\\`=-").find(piece[0]) != std::string_view::npos) return std::string(piece);
    return std::nullopt;
  }
  // Key codes as browsers name them: "KeyA", "Digit1".
  if (l.size() == 4 && l.rfind("key", 0) == 0 && std::isalpha(static_cast<unsigned char>(l[3]))) {
    // "KeyA" is lowered to "keya", and its fourth character gives "A".
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[3]))));
  }
  if (l.size() == 6 && l.rfind("digit", 0) == 0 && std::isdigit(static_cast<unsigned char>(l[5]))) {
    return std::string(1, l[5]);
  }
  // "f12" builds n as 1, then 1 * 10 + 2 = 12, and gives "F12"; "F25" is out of range and "f1x" is
  // no number. Leading zeros vanish, so "F05" gives "F5". Returning early loses nothing, as no
  // named key starts with "f".
  if (l.size() >= 2 && l.size() <= 3 && l[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < l.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(l[i]))) return std::nullopt;
      n = n * 10 + (l[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  auto named = named_keys().find(l);
  if (named != named_keys().end()) return named->second;
  return std::nullopt;
}

// Modifier index in the normalised order (Ctrl, Alt, Shift, Super), or -1.
int modifier_index(std::string_view piece) {
  auto mod = services::accelerator_modifier(lower(piece));
  // Not a modifier, so the caller goes on to try the piece as a key.
  if (!mod) return -1;
  switch (*mod) {
    case platform::kModCtrl: return 0;
    case platform::kModAlt: return 1;
    case platform::kModShift: return 2;
    // Any modifier other than the three above takes the Super slot.
    default: return 3;
  }
}

}  // namespace

// Matches case and spelling exactly, unlike predefined item names.
std::optional<Kind> kind_from_name(std::string_view name) {
  if (name == "Menu") return Kind::Menu;
  if (name == "MenuItem") return Kind::MenuItem;
  if (name == "Submenu") return Kind::Submenu;
  if (name == "Check") return Kind::Check;
  if (name == "Icon") return Kind::Icon;
  if (name == "Predefined") return Kind::Predefined;
  return std::nullopt;
}

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::Menu: return "Menu";
    case Kind::MenuItem: return "MenuItem";
    case Kind::Submenu: return "Submenu";
    case Kind::Check: return "Check";
    case Kind::Icon: return "Icon";
    case Kind::Predefined: return "Predefined";
  }
  return "MenuItem";
}

Result<Predefined> predefined_from_name(std::string_view name) {
  std::string l = lower(name);
  for (const auto& e : kPredefined) {
    // Both sides are lowered, since the table's own names contain underscores.
    if (lower(e.name) == l) return e.item;
  }
  // These entries are compared with the lowered name, so they must be written in lower case
  // without "_" or "-". They only serve to tell an item this platform lacks from a misspelt one.
  for (const char* unsupported : kUnsupportedPredefined) {
    if (l == unsupported) {
      return fail("predefined menu item " + std::string(name) + " is not supported on this platform");
    }
  }
  return fail("unknown predefined menu item " + std::string(name));
}

std::string predefined_name(Predefined item) { return predefined_entry(item).name; }

// Splits at "+", sorts the pieces into modifiers and one key, and writes them back in a fixed
// order: "Shift+Ctrl+a" becomes "Ctrl+Shift+A". Any piece that does not fit fails the whole text.
Result<std::string> normalise_accelerator(std::string_view text) {
  auto invalid = [&](const std::string& reason) {
    return fail("invalid accelerator \"" + std::string(text) + "\": " + reason);
  };
  if (text.empty()) return invalid("it is empty");
  std::vector<std::string> pieces;
  size_t start = 0;
  // The "<=" allows one more round when the text ends in "+": for "Ctrl+" start reaches 5, the
  // size, and the empty piece is refused. Without a trailing "+", start ends one past the size and
  // the loop stops.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    // A lone "+" also lands here and gives the key "Plus".
    if (plus == start && plus + 1 == text.size()) {  // "Ctrl++": the last "+" is the key
      pieces.emplace_back("Plus");
      break;
    }
    if (plus == std::string_view::npos) plus = text.size();
    std::string piece(text.substr(start, plus - start));
    // For a piece of spaces only, nothing is found and this erases all of it. The next line then
    // erases from 0, because npos + 1 wraps round, and the empty piece is refused.
    piece.erase(0, piece.find_first_not_of(' '));
    piece.erase(piece.find_last_not_of(' ') + 1);
    if (piece.empty()) return invalid("empty part");
    pieces.push_back(piece);
    start = plus + 1;
  }
  std::array<bool, 4> mods{};
  std::optional<std::string> key;
  static const std::array<const char*, 4> kModifierNames = {"Ctrl", "Alt", "Shift", "Super"};
  for (const auto& piece : pieces) {
    int m = modifier_index(piece);
    if (m >= 0) {
      // Modifiers must come before the key, so "A+Ctrl" is refused.
      if (key) return invalid("modifier " + piece + " after the key");
      if (mods[m]) return invalid("modifier " + std::string(kModifierNames[m]) + " given twice");
      mods[m] = true;
      continue;
    }
    auto name = key_name(piece);
    if (!name) return invalid("unknown key \"" + piece + "\"");
    if (key) return invalid("more than one key");
    key = *name;
  }
  if (!key) return invalid("no key after the modifiers");
  std::string out;
  // Walks the flags, not the pieces, so the order typed does not matter.
  for (size_t i = 0; i < mods.size(); ++i) {
    if (mods[i]) out += std::string(kModifierNames[i]) + "+";
  }
  return out + *key;
}

// Everything that can fail is checked before a key is taken, so a refused item uses up no key and
// leaves no index entry. The caller receives the only owning pointer; the node lives as long as a
// caller or a menu holds it.
Result<NodePtr> MenuModel::create(Kind kind, const ItemOptions& options) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  std::string what = kind_name(kind);
  // Tests whether the option was given, not its value: `checked` set to false is refused too for
  // anything but a Check.
  if (options.checked && kind != Kind::Check) return fail("a " + what + " cannot be checked");
  if (options.icon && kind != Kind::Icon) return fail("a " + what + " takes no icon");
  if (options.accelerator) {
    if (kind == Kind::Menu || kind == Kind::Submenu || kind == Kind::Predefined) {
      return fail("a " + what + " takes no accelerator");
    }
    auto normalised = normalise_accelerator(*options.accelerator);
    if (!normalised) return fail(normalised.error());
    node->accelerator = *normalised;
  }
  if (kind == Kind::Predefined) {
    if (!options.predefined) return fail("a Predefined item needs `item`");
    auto item = predefined_from_name(*options.predefined);
    if (!item) return fail(item.error());
    node->predefined = *item;
    const auto& entry = predefined_entry(*item);
    node->text = entry.text;
    node->accelerator = entry.accelerator;
  }
  // Must follow the predefined defaults, so that a caller's own text replaces the standard label.
  if (options.text) node->text = *options.text;
  node->enabled = options.enabled.value_or(true);
  node->checked = options.checked.value_or(false);
  node->icon = options.icon;
  // The node is still private to this call; the lock is for the key counter and the index.
  std::lock_guard lock(mutex_);
  node->key = next_key_++;
  // Without an id, key 7 gives "velnor-menu-7". Ids given by callers are not checked for
  // duplicates; the key is what tells nodes apart.
  node->id = options.id.value_or("velnor-menu-" + std::to_string(node->key));
  // The index holds a weak pointer, so it does not keep a dropped node alive.
  by_key_[node->key] = node;
  return node;
}

Outcome<> MenuModel::check_container(const Node& menu) const {
  if (!is_container(menu.kind)) return fail(describe(menu) + " cannot hold items");
  return ok_status();
}

// The whole batch is checked before anything is inserted, so one bad item leaves the menu
// unchanged.
Outcome<> MenuModel::check_insertable(const NodePtr& menu, const std::vector<NodePtr>& items) const {
  if (auto ok = check_container(*menu); !ok) return ok;
  for (const auto& item : items) {
    if (item->kind == Kind::Menu) return fail("a Menu cannot be an item of another menu; use a Submenu");
    // A cycle would make the recursive searches and the spec building run without end. It would
    // arise if the item is the menu itself or already holds it at some depth.
    if (item == menu || contains(*item, menu.get())) return fail("a submenu cannot contain itself");
  }
  return ok_status();
}

Outcome<> MenuModel::append(const NodePtr& menu, const std::vector<NodePtr>& items) {
  std::lock_guard lock(mutex_);
  if (auto ok = check_insertable(menu, items); !ok) return ok;
  menu->items.insert(menu->items.end(), items.begin(), items.end());
  return ok_status();
}

Outcome<> MenuModel::prepend(const NodePtr& menu, const std::vector<NodePtr>& items) {
  std::lock_guard lock(mutex_);
  if (auto ok = check_insertable(menu, items); !ok) return ok;
  // The batch keeps its order: prepending A, B to a menu with C gives A, B, C.
  menu->items.insert(menu->items.begin(), items.begin(), items.end());
  return ok_status();
}

Outcome<> MenuModel::insert(const NodePtr& menu, const std::vector<NodePtr>& items, size_t position) {
  std::lock_guard lock(mutex_);
  if (auto ok = check_insertable(menu, items); !ok) return ok;
  // A position equal to the size is allowed and appends: with 3 items, 3 is valid and 4 is not.
  if (position > menu->items.size()) {
    return fail("position " + std::to_string(position) + " is out of range (the menu has " +
                std::to_string(menu->items.size()) + " items)");
  }
  menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
  return ok_status();
}

Outcome<> MenuModel::remove(const NodePtr& menu, const NodePtr& item) {
  std::lock_guard lock(mutex_);
  if (auto ok = check_container(*menu); !ok) return ok;
  // Looks at direct items only and compares pointers. If the same node is listed twice, the first
  // entry goes and the other stays.
  auto it = std::find(menu->items.begin(), menu->items.end(), item);
  if (it == menu->items.end()) return fail(describe(*item) + " is not an item of " + describe(*menu));
  menu->items.erase(it);
  return ok_status();
}

Result<NodePtr> MenuModel::remove_at(const NodePtr& menu, size_t position) {
  std::lock_guard lock(mutex_);
  if (auto ok = check_container(*menu); !ok) return fail(ok.error());
  // A position past the end is not an error here, unlike in insert(): the result is a success
  // holding a null pointer.
  if (position >= menu->items.size()) return NodePtr{};
  // Copied before the erase, so the node survives even if this menu was its last owner.
  NodePtr taken = menu->items[position];
  menu->items.erase(menu->items.begin() + static_cast<std::ptrdiff_t>(position));
  return taken;
}

Result<std::vector<NodePtr>> MenuModel::items(const NodePtr& menu) const {
  std::lock_guard lock(mutex_);
  if (auto ok = check_container(*menu); !ok) return fail(ok.error());
  // The list is a copy, so the caller can walk it without the lock, but the nodes in it are the
  // shared ones.
  return menu->items;
}

Result<NodePtr> MenuModel::find(const NodePtr& menu, const std::string& id) const {
  std::lock_guard lock(mutex_);
  if (auto ok = check_container(*menu); !ok) return fail(ok.error());
  // No match is a success with a null pointer; only a `menu` that cannot hold items is an error.
  return find_in(*menu, id);
}

Result<std::string> MenuModel::text(const NodePtr& item) const {
  std::lock_guard lock(mutex_);
  if (item->kind == Kind::Menu) return fail("a Menu has no text");
  return item->text;
}

Outcome<> MenuModel::set_text(const NodePtr& item, std::string text) {
  std::lock_guard lock(mutex_);
  if (item->kind == Kind::Menu) return fail("a Menu has no text");
  item->text = std::move(text);
  return ok_status();
}

Result<bool> MenuModel::is_enabled(const NodePtr& item) const {
  std::lock_guard lock(mutex_);
  if (item->kind == Kind::Menu) return fail("a Menu cannot be enabled or disabled");
  return item->enabled;
}

Outcome<> MenuModel::set_enabled(const NodePtr& item, bool enabled) {
  std::lock_guard lock(mutex_);
  if (item->kind == Kind::Menu) return fail("a Menu cannot be enabled or disabled");
  item->enabled = enabled;
  return ok_status();
}

Result<bool> MenuModel::is_checked(const NodePtr& item) const {
  std::lock_guard lock(mutex_);
  if (item->kind != Kind::Check) return fail(describe(*item) + " is not a check item");
  return item->checked;
}

Outcome<> MenuModel::set_checked(const NodePtr& item, bool checked) {
  std::lock_guard lock(mutex_);
  if (item->kind != Kind::Check) return fail(describe(*item) + " is not a check item");
  item->checked = checked;
  return ok_status();
}

// nullopt clears the accelerator, while an empty string is refused as invalid. Parsing needs no
// shared state, so it is done before the lock is taken.
Outcome<> MenuModel::set_accelerator(const NodePtr& item, const std::optional<std::string>& accelerator) {
  std::string normalised;
  if (accelerator) {
    auto checked = normalise_accelerator(*accelerator);
    if (!checked) return fail(checked.error());
    normalised = *checked;
  }
  std::lock_guard lock(mutex_);
  // Predefined items are refused although they may have an accelerator, since theirs comes from
  // the table.
  if (item->kind != Kind::MenuItem && item->kind != Kind::Check && item->kind != Kind::Icon) {
    return fail(describe(*item) + " takes no accelerator");
  }
  item->accelerator = std::move(normalised);
  return ok_status();
}

Outcome<> MenuModel::set_icon(const NodePtr& item, std::optional<IconImage> icon) {
  std::lock_guard lock(mutex_);
  // Passing nullopt clears the icon, but the item must be of the Icon kind even for that.
  if (item->kind != Kind::Icon) return fail(describe(*item) + " takes no icon");
  item->icon = std::move(icon);
  return ok_status();
}

// Recurses through the items with the lock already held by snapshot(), so it must not take it
// again.
platform::MenuItemSpec MenuModel::spec_of(const Node& node) const {
  platform::MenuItemSpec spec;
  // The key lets activate() find this node again.
  spec.key = node.key;
  spec.text = node.text;
  spec.enabled = node.enabled;
  spec.checked = node.checked;
  spec.accelerator = node.accelerator;
  switch (node.kind) {
    case Kind::Menu:
    case Kind::Submenu: spec.kind = platform::MenuItemKind::Submenu; break;
    case Kind::MenuItem: spec.kind = platform::MenuItemKind::Normal; break;
    case Kind::Check: spec.kind = platform::MenuItemKind::Check; break;
    case Kind::Icon: spec.kind = platform::MenuItemKind::Icon; break;
    case Kind::Predefined:
      // A separator is a predefined item in the model but has a kind of its own on the platform
      // side.
      spec.kind = node.predefined == Predefined::Separator ? platform::MenuItemKind::Separator
                                                           : platform::MenuItemKind::Predefined;
      break;
  }
  if (node.icon) {
    spec.icon_rgba = node.icon->rgba;
    spec.icon_width = node.icon->width;
    spec.icon_height = node.icon->height;
  }
  for (const auto& item : node.items) spec.items.push_back(spec_of(*item));
  return spec;
}

// One lock covers the whole walk, so the spec shows a single state of the tree. Later edits do not
// reach it; a new snapshot is needed. The menu's own text and key are left out, as only its items
// are described.
Result<platform::MenuSpec> MenuModel::snapshot(const NodePtr& menu) const {
  std::lock_guard lock(mutex_);
  if (auto ok = check_container(*menu); !ok) return fail(ok.error());
  platform::MenuSpec spec;
  for (const auto& item : menu->items) spec.items.push_back(spec_of(*item));
  return spec;
}

// Returns the node for the caller to act on, or null when the key is unknown or its node is gone.
NodePtr MenuModel::activate(uint64_t key) {
  std::lock_guard lock(mutex_);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return nullptr;
  NodePtr node = it->second.lock();
  if (!node) {
    // The last owner has dropped the node, so its stale index entry is cleared now that it has
    // been met.
    by_key_.erase(it);
    return nullptr;
  }
  // The check mark is flipped before the node is returned, so the caller sees the new state.
  // Calling this twice for one click would undo the change.
  if (node->kind == Kind::Check) node->checked = !node->checked;
  return node;
}

std::string MenuModel::id_of(const NodePtr& node) const {
  std::lock_guard lock(mutex_);
  return node->id;
}

}  // namespace velnor::menu
