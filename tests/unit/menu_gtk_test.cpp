// GTK menus built from the menu model's snapshot, and tray icons with
// updates and removal. They need an X display (xvfb-run) and skip without one.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "platform/linux/menu_gtk.h"
#include "platform/linux/tray_gtk.h"

namespace velnor::platform {
namespace {

using namespace std::chrono_literals;

// The widgets are checked directly. GTK's accessibility bridge is left out: on
// a loaded machine its bus may not answer in time, and it then keeps what it
// allocated, which the leak checker of the sanitizer build reports.
bool display_available() {
  // The comma operator sets the variable before GTK starts, since it is read during
  // initialisation. The static runs this once for all tests, and gtk_init_check returns false
  // without a display where gtk_init would end the process.
  static const bool ok = (g_setenv("NO_AT_BRIDGE", "1", TRUE), gtk_init_check(nullptr, nullptr));
  return ok;
}

// Runs the main loop for the whole given time. The inner loop handles whatever is ready without
// blocking, and the short sleep keeps the wait from using a full core.
void pump(std::chrono::milliseconds time) {
  auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::vector<GtkWidget*> children(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = list; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  // The list belongs to the caller but the widgets in it do not, so only the list is freed.
  g_list_free(list);
  return out;
}

// The tests rely on these positions and keys: the submenu at index 3 has key 4 and its one item
// key 5. Pin is both disabled and checked, so the two states can be told apart. The icon needs 4
// bytes for each of its 4 by 4 pixels, 64 in all.
MenuSpec sample() {
  MenuItemSpec open{1, MenuItemKind::Normal, "Open", true, false, "Ctrl+O"};
  MenuItemSpec pin{2, MenuItemKind::Check, "Pin", false, true};
  MenuItemSpec sep{3, MenuItemKind::Separator};
  MenuItemSpec deep{5, MenuItemKind::Normal, "Deep"};
  MenuItemSpec more{4, MenuItemKind::Submenu, "More"};
  more.items = {deep};
  MenuItemSpec icon{6, MenuItemKind::Icon, "Icon"};
  icon.icon_rgba = std::vector<uint8_t>(4 * 4 * 4, 200);
  icon.icon_width = icon.icon_height = 4;
  return MenuSpec{{open, pin, sep, more, icon}};
}

TEST(MenuGtk, BuildsItemsWithStateAndReportsTheChosenKey) {
  if (!display_available()) GTEST_SKIP() << "no X display";
  std::vector<uint64_t> chosen;
  GtkWidget* menu = build_gtk_menu(sample(), [&](uint64_t key) { chosen.push_back(key); }, false);
  // A new widget has a floating reference. Sinking it gives the test a reference of its own, which
  // is released after the destroy at the end.
  g_object_ref_sink(menu);
  auto items = children(menu);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Open");
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(items[0]));
  guint key = 0;
  GdkModifierType mods{};
  gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
  // The key is the lowercase symbol although the text says Ctrl+O; case is not part of the
  // accelerator.
  EXPECT_EQ(key, static_cast<guint>(GDK_KEY_o));
  EXPECT_EQ(mods, GDK_CONTROL_MASK);
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[1]));
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));
  EXPECT_FALSE(gtk_widget_get_sensitive(items[1]));
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[2]));
  GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[3]));
  ASSERT_TRUE(submenu);
  auto deep = children(submenu);
  ASSERT_EQ(deep.size(), 1u);
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(deep[0]));
  // The exact list also shows that setting the check mark on Pin while building did not count as a
  // choice.
  EXPECT_EQ(chosen, (std::vector<uint64_t>{1, 5})) << "items of submenus reach the same activation";
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

TEST(MenuGtk, PopupShowsOverAWindowAndGoesAwayWhenClosed) {
  if (!display_available()) GTEST_SKIP() << "no X display";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  gtk_widget_show_all(window);
  pump(100ms);
  GtkWidget* menu = build_gtk_menu(sample(), [](uint64_t) {}, false);
  // GObject sets this variable to null when the menu goes away, which is how the test sees the
  // destruction. The test takes no reference of its own, as that would keep the menu alive.
  g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&menu));
  popup_gtk_menu(menu, window, GdkRectangle{20, 30, 1, 1}, nullptr);
  pump(200ms);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(gtk_widget_get_mapped(menu));
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
  pump(100ms);
  EXPECT_EQ(menu, nullptr) << "a closed popup is destroyed";
  gtk_widget_destroy(window);
}

TEST(MenuGtk, MenuBarAcceleratorsBelongToTheWindow) {
  if (!display_available()) GTEST_SKIP() << "no X display";
  GtkAccelGroup* group = gtk_accel_group_new();
  MenuItemSpec file{1, MenuItemKind::Submenu, "File"};
  file.items = {MenuItemSpec{2, MenuItemKind::Normal, "Save", true, false, "Ctrl+Shift+S"}};
  GtkWidget* bar = build_gtk_menu(MenuSpec{{file}}, [](uint64_t) {}, true, group);
  g_object_ref_sink(bar);
  EXPECT_TRUE(GTK_IS_MENU_BAR(bar));
  // Looks in the group passed to the builder, not in the labels. Shift is matched as a modifier,
  // so the key is still lowercase s.
  GtkAccelKey* found = gtk_accel_group_find(
      group, [](GtkAccelKey* key, GClosure*, gpointer) -> gboolean {
        return key->accel_key == GDK_KEY_s && key->accel_mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
      },
      nullptr);
  EXPECT_NE(found, nullptr);
  gtk_widget_destroy(bar);
  g_object_unref(bar);
  g_object_unref(group);
}

TEST(TrayGtk, IconsAreMadeUpdatedAndRemovedById) {
  if (!display_available()) GTEST_SKIP() << "no X display";
  GtkTray tray;
  TrayIconSpec spec{"one", std::vector<uint8_t>(16 * 16 * 4, 128), 16, 16, "One"};
  spec.menu = sample();
  ASSERT_TRUE(tray.create(spec, [](const TrayEvent&) {}).ok());
  // A second create with a known id is refused and leaves the first icon in place, as the later
  // update and remove of "one" need it.
  EXPECT_EQ(tray.create(spec, [](const TrayEvent&) {}).error(), "tray icon already exists: one");
  TrayIconSpec two{"two", {}, 0, 0, "Two"};
  ASSERT_TRUE(tray.create(two, [](const TrayEvent&) {}).ok()) << "a stock image when none is given";
  spec.tooltip = "Changed";
  spec.visible = false;
  EXPECT_TRUE(tray.update(spec).ok());
  TrayIconSpec broken = spec;
  // The pixel data still has 1024 bytes for 16 by 16, while 3 by 16 would need 192. The refused
  // update must not drop the icon, since remove succeeds next.
  broken.width = 3;
  EXPECT_FALSE(tray.update(broken).ok());
  EXPECT_TRUE(tray.remove("one").ok());
  EXPECT_EQ(tray.remove("one").error(), "no tray icon one");
  EXPECT_EQ(tray.update(spec).error(), "no tray icon one");
}

}  // namespace
}  // namespace velnor::platform
