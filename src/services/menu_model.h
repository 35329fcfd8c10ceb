// The program's own menu model: menus, items, submenus, check items, icon
// items and predefined items, with their ids, texts, enabled and checked
// state and accelerators. Plain C++ (no toolkit): the toolkit shows a
// snapshot of it (platform::MenuSpec) and reports back the key of the item the
// user chose. One mutex guards every node, since one item may sit in several
// menus.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/result.h"

namespace velnor::menu {

enum class Kind { Menu, MenuItem, Submenu, Check, Icon, Predefined };

std::optional<Kind> kind_from_name(std::string_view name);
std::string kind_name(Kind kind);

// Predefined items this platform can carry out.
enum class Predefined { Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, CloseWindow, Quit, Minimize, Maximize, Hide, About };

// Accepts "select_all", "SelectAll", "selectAll", "select-all" alike.
// Unknown names and items this platform cannot carry out are errors.
Result<Predefined> predefined_from_name(std::string_view name);
std::string predefined_name(Predefined item);

// Checks an accelerator ("CmdOrCtrl+Shift+K", "Alt+F4", "F5") and answers it
// in the normalised form the toolkit reads: modifiers in the order Ctrl,
// Alt, Shift, Super, then one key.
Result<std::string> normalise_accelerator(std::string_view text);

struct IconImage {
  std::vector<uint8_t> rgba;
  int32_t width = 0;
  int32_t height = 0;
};

struct Node {
  uint64_t key = 0;  // unique for the life of the process
  Kind kind = Kind::MenuItem;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;  // normalised; empty: none
  std::optional<IconImage> icon;
  std::optional<Predefined> predefined;
  std::vector<std::shared_ptr<Node>> items;  // Menu and Submenu only
};
using NodePtr = std::shared_ptr<Node>;

// What `new` and nested items describe.
struct ItemOptions {
  std::optional<std::string> id;
  std::optional<std::string> text;
  std::optional<bool> enabled;
  std::optional<bool> checked;
  std::optional<std::string> accelerator;
  std::optional<IconImage> icon;
  std::optional<std::string> predefined;
};

class MenuModel {
 public:
  // A new node; options that do not fit the kind are errors.
  Result<NodePtr> create(Kind kind, const ItemOptions& options);

  // Adds items at the end, at the start, or from `position` on.
  Outcome<> append(const NodePtr& menu, const std::vector<NodePtr>& items);
  Outcome<> prepend(const NodePtr& menu, const std::vector<NodePtr>& items);
  Outcome<> insert(const NodePtr& menu, const std::vector<NodePtr>& items, size_t position);
  // Takes `item` out of `menu` (its first place there).
  Outcome<> remove(const NodePtr& menu, const NodePtr& item);
  // Takes the item at `position` out; nullptr when there is none.
  Result<NodePtr> remove_at(const NodePtr& menu, size_t position);
  Result<std::vector<NodePtr>> items(const NodePtr& menu) const;
  // The first item with this id anywhere below `menu`, depth first.
  Result<NodePtr> find(const NodePtr& menu, const std::string& id) const;

  Result<std::string> text(const NodePtr& item) const;
  Outcome<> set_text(const NodePtr& item, std::string text);
  Result<bool> is_enabled(const NodePtr& item) const;
  Outcome<> set_enabled(const NodePtr& item, bool enabled);
  Result<bool> is_checked(const NodePtr& item) const;
  Outcome<> set_checked(const NodePtr& item, bool checked);
  // nullopt removes the accelerator.
  Outcome<> set_accelerator(const NodePtr& item, const std::optional<std::string>& accelerator);
  Outcome<> set_icon(const NodePtr& item, std::optional<IconImage> icon);

  // The tree below a Menu or Submenu as the toolkit shows it.
  Result<platform::MenuSpec> snapshot(const NodePtr& menu) const;

  // The user chose the item with `key`: a check item flips its state. The
  // item, or nullptr when it is gone.
  NodePtr activate(uint64_t key);

  std::string id_of(const NodePtr& node) const;

 private:
  Outcome<> check_container(const Node& menu) const;
  Outcome<> check_insertable(const NodePtr& menu, const std::vector<NodePtr>& items) const;
  platform::MenuItemSpec spec_of(const Node& node) const;

  mutable std::mutex mutex_;
  uint64_t next_key_ = 1;
  std::map<uint64_t, std::weak_ptr<Node>> by_key_;
};

}  // namespace velnor::menu
