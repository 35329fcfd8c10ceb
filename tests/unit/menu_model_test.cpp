// The menu model: accelerators, predefined items, the tree and item state.
#include <gtest/gtest.h>

#include "services/menu_model.h"

namespace velnor::menu {
namespace {

TEST(MenuModel, AcceleratorsAreCheckedAndNormalised) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: refused with `error`
    const char* error = "";
  };
  // Accepted texts come out in one form: modifiers in a fixed order, letters in upper case, and
  // aliases replaced, so Option+Esc becomes Alt+Escape. A plus at the end is the key itself when
  // another plus precedes it: "Ctrl++" is Ctrl+Plus, but "Ctrl++A" has an empty part in the
  // middle. Control and Ctrl are one modifier and clash when both are given. Hyper is no known
  // modifier, so it is read as a key and refused before A is reached.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+K", "Ctrl+Shift+K"},
      {"shift+ctrl+k", "Ctrl+Shift+K"},
      {"Alt+F4", "Alt+F4"},
      {"F24", "F24"},
      {"Super+Space", "Super+Space"},
      {"Ctrl+KeyA", "Ctrl+A"},
      {"Ctrl+Digit1", "Ctrl+1"},
      {"Ctrl+ArrowUp", "Ctrl+Up"},
      {"Ctrl++", "Ctrl+Plus"},
      {"Ctrl+,", "Ctrl+,"},
      {"Option+Esc", "Alt+Escape"},
      {"", nullptr, "invalid accelerator \"\": it is empty"},
      {"Ctrl+Shift", nullptr, "invalid accelerator \"Ctrl+Shift\": no key after the modifiers"},
      {"Ctrl+A+B", nullptr, "invalid accelerator \"Ctrl+A+B\": more than one key"},
      {"Ctrl+Control+A", nullptr, "invalid accelerator \"Ctrl+Control+A\": modifier Ctrl given twice"},
      {"A+Ctrl", nullptr, "invalid accelerator \"A+Ctrl\": modifier Ctrl after the key"},
      {"Ctrl+F25", nullptr, "invalid accelerator \"Ctrl+F25\": unknown key \"F25\""},
      {"Hyper+A", nullptr, "invalid accelerator \"Hyper+A\": unknown key \"Hyper\""},
      {"Ctrl++A", nullptr, "invalid accelerator \"Ctrl++A\": empty part"},
  };
  for (const auto& c : cases) {
    auto result = normalise_accelerator(c.text);
    if (c.expected) {
      // The error is streamed only when the assertion fails, so it is not read from a successful
      // result.
      ASSERT_TRUE(result.ok()) << c.text << ": " << result.error();
      EXPECT_EQ(*result, c.expected) << c.text;
    } else {
      ASSERT_FALSE(result.ok()) << c.text;
      EXPECT_EQ(result.error(), c.error) << c.text;
    }
  }
}

TEST(MenuModel, PredefinedItemsByNameAndTheOnesGtkCannotDo) {
  struct Case {
    const char* name;
    std::optional<Predefined> item;
    const char* error = "";
  };
  // Names are accepted in both snake and camel form. The failures come in two sorts: names that
  // are known but have no counterpart here, and names that are not known at all.
  const Case cases[] = {
      {"Copy", Predefined::Copy},
      {"select_all", Predefined::SelectAll},
      {"SelectAll", Predefined::SelectAll},
      {"CloseWindow", Predefined::CloseWindow},
      {"separator", Predefined::Separator},
      {"Services", std::nullopt, "predefined menu item Services is not supported on this platform"},
      {"BringAllToFront", std::nullopt, "predefined menu item BringAllToFront is not supported on this platform"},
      {"Fullscreen", std::nullopt, "predefined menu item Fullscreen is not supported on this platform"},
      {"Teleport", std::nullopt, "unknown predefined menu item Teleport"},
  };
  for (const auto& c : cases) {
    auto result = predefined_from_name(c.name);
    if (c.item) {
      ASSERT_TRUE(result.ok()) << c.name;
      EXPECT_EQ(*result, *c.item) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

struct Tree {
  MenuModel model;
  // Takes the value without a check, so it is meant for options that create accepts. Refusals are
  // tested by calling the model directly.
  NodePtr make(Kind kind, ItemOptions o = {}) { return model.create(kind, o).value(); }
  static ItemOptions named(const char* id, const char* text = "") {
    ItemOptions o;
    o.id = id;
    o.text = text;
    return o;
  }
  // Compares menus by the ids of their direct items, in order; items inside submenus are not
  // listed.
  std::vector<std::string> ids(const NodePtr& menu) {
    std::vector<std::string> out;
    auto items = model.items(menu).value();
    for (const auto& item : items) out.push_back(item->id);
    return out;
  }
};

TEST(MenuModel, AppendPrependInsertRemoveKeepTheOrder) {
  Tree t;
  auto menu = t.make(Kind::Menu);
  auto a = t.make(Kind::MenuItem, Tree::named("a"));
  auto b = t.make(Kind::MenuItem, Tree::named("b"));
  auto c = t.make(Kind::Check, Tree::named("c"));
  auto d = t.make(Kind::MenuItem, Tree::named("d"));
  ASSERT_TRUE(t.model.append(menu, {a, b}).ok());
  ASSERT_TRUE(t.model.prepend(menu, {c}).ok());
  ASSERT_TRUE(t.model.insert(menu, {d}, 3).ok());  // the end is a valid place
  EXPECT_EQ(t.ids(menu), (std::vector<std::string>{"c", "a", "b", "d"}));
  // With four items the valid positions are 0 to 4, so 5 is the first place too many only after 4,
  // the end itself.
  auto far = t.model.insert(menu, {d}, 5);
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error(), "position 5 is out of range (the menu has 4 items)");
  ASSERT_TRUE(t.model.remove(menu, a).ok());
  // The menu was made without an id, so the expected text has to use the generated one. Removing
  // by item fails when the item is absent, unlike removing by position further down.
  EXPECT_EQ(t.model.remove(menu, a).error(), "MenuItem a is not an item of Menu " + menu->id);
  // After a is gone the order is c, b, d, so position 0 yields c and leaves b and d.
  EXPECT_EQ(t.model.remove_at(menu, 0).value(), c);
  EXPECT_EQ(t.model.remove_at(menu, 9).value(), nullptr) << "no item there is not an error";
  EXPECT_EQ(t.ids(menu), (std::vector<std::string>{"b", "d"}));
}

TEST(MenuModel, StructureRulesAreKept) {
  Tree t;
  auto menu = t.make(Kind::Menu);
  auto other = t.make(Kind::Menu);
  auto sub = t.make(Kind::Submenu, Tree::named("sub"));
  auto inner = t.make(Kind::Submenu, Tree::named("inner"));
  auto item = t.make(Kind::MenuItem, Tree::named("item"));
  // Puts inner below sub, so that adding sub to inner would close a loop. This makes the third row
  // test an indirect cycle, while the second tests the direct one.
  ASSERT_TRUE(t.model.append(sub, {inner}).ok());
  struct Case {
    NodePtr into;
    NodePtr item;
    const char* error;
  };
  const Case cases[] = {
      {menu, other, "a Menu cannot be an item of another menu; use a Submenu"},
      {sub, sub, "a submenu cannot contain itself"},
      {inner, sub, "a submenu cannot contain itself"},
      {item, sub, "MenuItem item cannot hold items"},
  };
  for (const auto& c : cases) {
    auto result = t.model.append(c.into, {c.item});
    ASSERT_FALSE(result.ok()) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(t.model.items(item).error(), "MenuItem item cannot hold items");
}

TEST(MenuModel, FindSearchesDepthFirstThroughSubmenus) {
  Tree t;
  auto menu = t.make(Kind::Menu);
  auto sub = t.make(Kind::Submenu, Tree::named("file"));
  auto deep = t.make(Kind::MenuItem, Tree::named("save"));
  // Shares its id with the item inside the submenu, since ids need not be unique. The search
  // enters the submenu before going on to the next sibling, so the nested item wins; comparing
  // nodes rather than ids shows which was found.
  auto later = t.make(Kind::MenuItem, Tree::named("save"));
  ASSERT_TRUE(t.model.append(sub, {deep}).ok());
  ASSERT_TRUE(t.model.append(menu, {sub, later}).ok());
  EXPECT_EQ(t.model.find(menu, "save").value(), deep);
  EXPECT_EQ(t.model.find(menu, "file").value(), sub);
  // Finding nothing is a successful result holding null, not an error.
  EXPECT_EQ(t.model.find(menu, "missing").value(), nullptr);
}

TEST(MenuModel, ItemStateFollowsTheKind) {
  Tree t;
  auto menu = t.make(Kind::Menu);
  auto item = t.make(Kind::MenuItem, Tree::named("plain", "Plain"));
  auto check = t.make(Kind::Check, Tree::named("check"));
  auto icon = t.make(Kind::Icon, Tree::named("icon"));
  // Each refusal names the kind, and the id where one item is meant. The kind is what decides:
  // set_icon is refused for a plain item even though the image is empty.
  EXPECT_EQ(t.model.text(menu).error(), "a Menu has no text");
  EXPECT_EQ(t.model.set_enabled(menu, false).error(), "a Menu cannot be enabled or disabled");
  EXPECT_EQ(t.model.is_checked(item).error(), "MenuItem plain is not a check item");
  EXPECT_EQ(t.model.set_icon(item, IconImage{}).error(), "MenuItem plain takes no icon");
  EXPECT_EQ(t.model.set_accelerator(menu, "Ctrl+A").error(), "Menu " + menu->id + " takes no accelerator");
  EXPECT_EQ(t.model.set_accelerator(item, "Ctrl+").error(), "invalid accelerator \"Ctrl+\": empty part");

  ASSERT_TRUE(t.model.set_text(item, "Renamed").ok());
  EXPECT_EQ(t.model.text(item).value(), "Renamed");
  ASSERT_TRUE(t.model.set_enabled(item, false).ok());
  EXPECT_FALSE(t.model.is_enabled(item).value());
  ASSERT_TRUE(t.model.set_checked(check, true).ok());
  EXPECT_TRUE(t.model.is_checked(check).value());
  // The setter stores the normalised text, not what was passed in.
  ASSERT_TRUE(t.model.set_accelerator(check, "cmdorctrl+b").ok());
  EXPECT_EQ(check->accelerator, "Ctrl+B");
  // No value clears the accelerator, leaving an empty string. An empty text would instead be
  // refused as invalid.
  ASSERT_TRUE(t.model.set_accelerator(check, std::nullopt).ok());
  EXPECT_EQ(check->accelerator, "");
  // One pixel takes four bytes, so the data matches a width and height of 1.
  ASSERT_TRUE(t.model.set_icon(icon, IconImage{{1, 2, 3, 4}, 1, 1}).ok());
  EXPECT_EQ(icon->icon->width, 1);
}

TEST(MenuModel, CreateRefusesOptionsThatDoNotFitTheKind) {
  MenuModel model;
  ItemOptions checked;
  checked.checked = true;
  EXPECT_EQ(model.create(Kind::MenuItem, checked).error(), "a MenuItem cannot be checked");
  ItemOptions icon;
  // Even an empty image counts as given, because the option is set.
  icon.icon = IconImage{};
  EXPECT_EQ(model.create(Kind::Check, icon).error(), "a Check takes no icon");
  ItemOptions accel;
  accel.accelerator = "Ctrl+Nope";
  EXPECT_EQ(model.create(Kind::MenuItem, accel).error(), "invalid accelerator \"Ctrl+Nope\": unknown key \"Nope\"");
  EXPECT_EQ(model.create(Kind::Predefined, {}).error(), "a Predefined item needs `item`");
  ItemOptions copy;
  // The name alone is enough: text and accelerator are filled in from the predefined item, here
  // Copy and Ctrl+C.
  copy.predefined = "copy";
  auto node = model.create(Kind::Predefined, copy).value();
  EXPECT_EQ(node->text, "Copy");
  EXPECT_EQ(node->accelerator, "Ctrl+C");
  auto generated = model.create(Kind::MenuItem, {}).value();
  EXPECT_FALSE(generated->id.empty()) << "an item without an id gets one";
}

TEST(MenuModel, SnapshotAndActivationFlipCheckItems) {
  Tree t;
  auto menu = t.make(Kind::Menu);
  auto sub = t.make(Kind::Submenu, Tree::named("sub", "More"));
  auto check = t.make(Kind::Check, Tree::named("check", "Pin"));
  ItemOptions sep;
  sep.predefined = "separator";
  auto separator = t.make(Kind::Predefined, sep);
  ASSERT_TRUE(t.model.append(sub, {check}).ok());
  ASSERT_TRUE(t.model.append(menu, {separator, sub}).ok());
  // The snapshot carries the tree as plain specs for the platform code. Each spec has a key, which
  // is the way back to the node when the user chooses an item.
  auto spec = t.model.snapshot(menu).value();
  ASSERT_EQ(spec.items.size(), 2u);
  EXPECT_EQ(spec.items[0].kind, platform::MenuItemKind::Separator);
  EXPECT_EQ(spec.items[1].kind, platform::MenuItemKind::Submenu);
  ASSERT_EQ(spec.items[1].items.size(), 1u);
  // Refers into spec, so spec has to stay alive while it is used.
  const auto& shown = spec.items[1].items[0];
  EXPECT_EQ(shown.kind, platform::MenuItemKind::Check);
  EXPECT_FALSE(shown.checked);
  // Activation both returns the node and flips its check mark, from false in the snapshot to true
  // on the node.
  EXPECT_EQ(t.model.activate(shown.key), check);
  EXPECT_TRUE(check->checked);
  EXPECT_EQ(t.model.activate(9999), nullptr);
  // The key is copied out first because check is about to be released. Removing the item from sub
  // and resetting the local drops the references held here, and the model must not keep the node
  // alive itself, so the old key finds nothing.
  uint64_t key = check->key;
  ASSERT_TRUE(t.model.remove(sub, check).ok());
  check.reset();
  EXPECT_EQ(t.model.activate(key), nullptr) << "a chosen item that no longer exists is ignored";
}

}  // namespace
}  // namespace velnor::menu
