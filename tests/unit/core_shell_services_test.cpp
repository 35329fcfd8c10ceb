// The core shell services pages use for images, menus, tray icons and
// closing resources, on the platform double.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/bridge/ipc_bridge.h"
#include "context/app_context.h"
#include "services/image_service.h"
#include "services/menu_service.h"
#include "services/resources_service.h"
#include "services/tray_icon_service.h"
#include "test_env.h"

namespace velnor::services {
namespace {

using velnor::json;

// A 2x2 RGBA PNG: red, half-transparent green, blue, transparent (10, 20, 30).
const std::vector<uint8_t> kTinyPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d,
    0x24, 0x00, 0x00, 0x00, 0x17, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
    0x1f, 0x08, 0x1b, 0x18, 0x80, 0xf4, 0x7f, 0x2e, 0x11, 0x39, 0x06, 0x00, 0x3b, 0x7c, 0x05, 0xb8,
    0x43, 0xcc, 0xa5, 0x25, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// Four bytes a pixel, row by row. Colours are not multiplied by alpha: the half-transparent green
// keeps 255, where premultiplied data would hold 128, and the transparent pixel keeps 10, 20, 30.
const std::vector<uint8_t> kTinyRgba = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 10, 20, 30, 0};

class CoreServices : public ::testing::Test {
 protected:
  CoreServices()
      : images(host.host().app()),
        resources(host.host().app()),
        menus(std::make_shared<MenuService>(host.host().app())),
        trays(std::make_shared<TrayIconService>(host.host().app(), menus)) {
    trays->start();
  }

  // Uses answer, which returns the result, so the reply function passed along does nothing. The
  // window is the caller: it owns what the call creates and decides which resources can be
  // reached.
  template <class Service>
  commands::CommandResult call(Service& service, const std::string& command, json args,
                               const std::string& window = "main") {
    return service.answer(app::ShellCall{command, std::move(args), window, [](commands::CommandResult) {}});
  }
  // Gives "(ok)" for a success, so a call that should have failed shows up plainly in the
  // comparison. Errors are expected to be strings; another JSON type would throw here.
  std::string error_of(const commands::CommandResult& r) { return r.ok() ? "(ok)" : r.error().get<std::string>(); }
  // [rid, id] of a new menu or item.
  json make(const std::string& kind, json options = json::object(), const std::string& window = "main") {
    auto r = call(*menus, "new", {{"kind", kind}, {"options", options}}, window);
    // ASSERT macros need a void function, so a failed creation is recorded with EXPECT and the
    // test gets null.
    EXPECT_TRUE(r.ok()) << error_of(r);
    return r.ok() ? *r : json();
  }
  std::vector<testing::NullEvents::Emitted> events_named(const std::string& name) {
    // Copied under the lock, in the order of emission, so tests can look at the events without
    // holding it.
    std::lock_guard lock(host.events().mutex);
    std::vector<testing::NullEvents::Emitted> out;
    for (const auto& e : host.events().emitted) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }

  // Members are built in this order whatever the initialiser list says. The host comes first
  // because the services use its app, and menus come before trays, which receive them; on teardown
  // the host goes last.
  testing::TestHost host;
  ImageService images;
  ResourcesService resources;
  std::shared_ptr<MenuService> menus;
  std::shared_ptr<TrayIconService> trays;
};

json bytes(const std::vector<uint8_t>& b) { return bytes_to_json(b); }

TEST_F(CoreServices, ImageArgumentsAndSizesAreChecked) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  // The data must fit exactly: a 1x1 image takes 1 * 1 * 4 = 4 bytes, and both 3 and 8 are
  // refused. The 100000x1 row has no data at all and still gets the size message, so the limit on
  // the sides is checked before the length. A missing height is reported like a zero width, and an
  // existing folder is told apart from a path that isn't there.
  const Case cases[] = {
      {"new", {{"rgba", bytes({1, 2, 3})}, {"width", 1}, {"height", 1}},
       "image data is 3 bytes, but a 1x1 RGBA image needs 4"},
      {"new", {{"rgba", bytes(std::vector<uint8_t>(8))}, {"width", 1}, {"height", 1}},
       "image data is 8 bytes, but a 1x1 RGBA image needs 4"},
      {"new", {{"rgba", json::array({1, 256, 3, 4})}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: expected an array of bytes"},
      {"new", {{"rgba", bytes({1, 2, 3, 4})}, {"width", 0}, {"height", 1}},
       "invalid args `width` for command `new`: expected a positive integer"},
      {"new", {{"rgba", bytes({1, 2, 3, 4})}, {"width", 1}}, "invalid args `height` for command `new`: expected a positive integer"},
      {"new", {{"rgba", bytes({})}, {"width", 100000}, {"height", 1}},
       "image size 100000x1 is invalid (each side 1 to 16384)"},
      {"from_bytes", {{"bytes", bytes({1, 2, 3})}}, nullptr},
      {"from_path", {{"path", "relative/icon.png"}}, "image path must be absolute: relative/icon.png"},
      {"from_path", {{"path", "/nonexistent/velnor/icon.png"}}, "image file not found: /nonexistent/velnor/icon.png"},
      {"from_path", {{"path", "/tmp"}}, "not an image file: /tmp"},
      {"rgba", {{"rid", 4242}}, "resource id 4242 is invalid"},
      {"size", json::object(), "invalid args `rid` for command `size`: expected a resource id"},
  };
  for (const auto& c : cases) {
    auto r = call(images, c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command << " " << c.args.dump();
    // A null error marks the row whose message is compared only by its start; rfind from position
    // 0 matches there or nowhere.
    if (c.error) {
      EXPECT_EQ(error_of(r), c.error);
    } else {
      EXPECT_EQ(error_of(r).rfind("could not decode the image: ", 0), 0u) << error_of(r);
    }
  }
  auto rid = call(images, "new", {{"rgba", bytes(kTinyRgba)}, {"width", 2}, {"height", 2}});
  ASSERT_TRUE(rid.ok()) << error_of(rid);
  EXPECT_EQ(*call(images, "size", {{"rid", *rid}}), (json{{"width", 2}, {"height", 2}}));
  EXPECT_EQ(*call(images, "rgba", {{"rid", *rid}}), bytes(kTinyRgba));
}

TEST_F(CoreServices, PngDecodesToStraightRgbaFromBytesAndFromAFile) {
  auto from_bytes = call(images, "from_bytes", {{"bytes", bytes(kTinyPng)}});
  ASSERT_TRUE(from_bytes.ok()) << error_of(from_bytes);
  EXPECT_EQ(*call(images, "rgba", {{"rid", *from_bytes}}), bytes(kTinyRgba));
  // Here the arguments are the byte array itself, without an object and its bytes key.
  auto raw_body = call(images, "from_bytes", bytes(kTinyPng));
  ASSERT_TRUE(raw_body.ok()) << "a raw byte body is the file itself";

  // No type is passed along, so the SVG has to be recognised from its content; the size comes from
  // its width and height.
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"><rect width="3" height="2" fill="#00f"/></svg>)";
  auto from_svg = call(images, "from_bytes", {{"bytes", bytes(std::vector<uint8_t>(svg.begin(), svg.end()))}});
  ASSERT_TRUE(from_svg.ok()) << error_of(from_svg);
  EXPECT_EQ(*call(images, "size", {{"rid", *from_svg}}), (json{{"width", 3}, {"height", 2}}));

  testing::TempProfile profile;
  auto file = profile.dir() / "tiny.png";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before from_path opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(kTinyPng.data()), kTinyPng.size());
  auto from_path = call(images, "from_path", {{"path", file.string()}});
  ASSERT_TRUE(from_path.ok()) << error_of(from_path);
  EXPECT_EQ(*call(images, "size", {{"rid", *from_path}}), (json{{"width", 2}, {"height", 2}}));
}

TEST_F(CoreServices, ImageCallsThroughHandleAnswerOnce) {
  // The reply may come after the test has given up waiting, so the lambda shares ownership of the
  // promise. A promise takes one value only; a second reply would make set_value throw.
  auto answered = std::make_shared<std::promise<commands::CommandResult>>();
  auto future = answered->get_future();
  images.handle(app::ShellCall{"from_bytes", {{"bytes", bytes(kTinyPng)}}, "main",
                               [answered](commands::CommandResult r) { answered->set_value(std::move(r)); }});
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto rid = future.get();
  ASSERT_TRUE(rid.ok()) << error_of(rid);
  EXPECT_TRUE(call(images, "size", {{"rid", *rid}}).ok());
}

TEST_F(CoreServices, ResourcesCloseOnlyInTheirOwnWindow) {
  auto rid = call(images, "new", {{"rgba", bytes(kTinyRgba)}, {"width", 2}, {"height", 2}}, "translation");
  ASSERT_TRUE(rid.ok());
  // The same text covers a resource of another window, a closed one and a number that was not
  // given out, so a window can't tell these apart.
  std::string invalid = "resource id " + std::to_string(rid->get<uint32_t>()) + " is invalid";
  EXPECT_EQ(error_of(call(resources, "close", {{"rid", *rid}}, "main")), invalid);
  EXPECT_EQ(error_of(call(images, "size", {{"rid", *rid}}, "main")), invalid) << "another window cannot read it";
  EXPECT_TRUE(call(images, "size", {{"rid", *rid}}, "translation").ok()) << "a refused close leaves it alone";
  EXPECT_TRUE(call(resources, "close", {{"rid", *rid}}, "translation").ok());
  EXPECT_EQ(error_of(call(images, "size", {{"rid", *rid}}, "translation")), invalid);
  EXPECT_EQ(error_of(call(resources, "close", {{"rid", *rid}}, "translation")), invalid);
  EXPECT_EQ(error_of(call(resources, "close", {{"rid", "1"}}, "translation")),
            "invalid args `rid` for command `close`: expected a resource id");
}

TEST_F(CoreServices, MenuTreeThroughTheCommands) {
  // Three of the four entries leave out kind, and their keys decide: an item key makes a
  // predefined item, a nested items list a submenu, and id with text a plain item.
  auto menu = make("Menu", {{"id", "root"},
                            {"items", json::array({{{"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}},
                                                   {{"kind", "Check"}, {"id", "pin"}, {"text", "Pin"}, {"checked", true}},
                                                   {{"item", "Separator"}},
                                                   {{"id", "more"}, {"text", "More"}, {"items", json::array({{{"id", "deep"}}})}}})}});
  ASSERT_EQ(menu[1], "root");
  json rid = menu[0];
  auto items = call(*menus, "items", {{"rid", rid}, {"kind", "Menu"}});
  ASSERT_TRUE(items.ok()) << error_of(items);
  ASSERT_EQ(items->size(), 4u);
  // An entry is rid, id and kind, so index 1 is the id and index 2 the kind.
  EXPECT_EQ((*items)[0][1], "open");
  EXPECT_EQ((*items)[1][2], "Check");
  EXPECT_EQ((*items)[2][2], "Predefined");
  EXPECT_EQ((*items)[3][2], "Submenu");
  json pin = (*items)[1][0];
  EXPECT_EQ(*call(*menus, "is_checked", {{"rid", pin}, {"kind", "Check"}}), true);
  ASSERT_TRUE(call(*menus, "set_checked", {{"rid", pin}, {"kind", "Check"}, {"checked", false}}).ok());
  EXPECT_EQ(*call(*menus, "is_checked", {{"rid", pin}}), false);

  // The search goes into submenus: deep sits inside more, not in the menu itself. An id that isn't
  // there gives null, not an error.
  auto deep = call(*menus, "get", {{"rid", rid}, {"kind", "Menu"}, {"id", "deep"}});
  ASSERT_TRUE(deep.ok() && deep->is_array());
  ASSERT_TRUE(call(*menus, "set_text", {{"rid", (*deep)[0]}, {"text", "Deep"}}).ok());
  EXPECT_EQ(*call(*menus, "text", {{"rid", (*deep)[0]}}), "Deep");
  EXPECT_EQ(*call(*menus, "get", {{"rid", rid}, {"id", "nothing"}}), json(nullptr));

  auto extra = make("MenuItem", {{"id", "extra"}});
  // Items can be given as the rid of an existing one or as a description to create from. The count
  // goes from 4 to 5 with extra at position 1, to 6 with first in front, to 5 when remove_at 0
  // takes first away, and back to 4 once extra is removed.
  ASSERT_TRUE(call(*menus, "insert", {{"rid", rid}, {"kind", "Menu"}, {"items", json::array({extra[0]})}, {"position", 1}}).ok());
  ASSERT_TRUE(call(*menus, "prepend", {{"rid", rid}, {"items", json::array({{{"id", "first"}}})}}).ok());
  auto taken = call(*menus, "remove_at", {{"rid", rid}, {"position", 0}});
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ((*taken)[1], "first");
  ASSERT_TRUE(call(*menus, "remove", {{"rid", rid}, {"item", extra[0]}}).ok());
  EXPECT_EQ(call(*menus, "items", {{"rid", rid}})->size(), 4u);

  EXPECT_EQ(error_of(call(*menus, "set_accelerator", {{"rid", (*items)[0][0]}, {"accelerator", "Ctrl+Nope"}})),
            "invalid accelerator \"Ctrl+Nope\": unknown key \"Nope\"");
  EXPECT_EQ(error_of(call(*menus, "items", {{"rid", rid}, {"kind", "Submenu"}})),
            "resource id " + rid.dump() + " is invalid")
      << "a kind that does not match the resource is refused";
  EXPECT_EQ(error_of(call(*menus, "text", {{"rid", rid}}, "translation")), "resource id " + rid.dump() + " is invalid");
  // The two nsapp commands and the Services item are recognised but answer that the platform lacks
  // them, unlike the invalid kind at the end.
  EXPECT_EQ(error_of(call(*menus, "set_as_help_menu_for_nsapp", {{"rid", rid}})),
            "set_as_help_menu_for_nsapp is not supported on this platform");
  EXPECT_EQ(error_of(call(*menus, "set_as_windows_menu_for_nsapp", {{"rid", rid}})),
            "set_as_windows_menu_for_nsapp is not supported on this platform");
  EXPECT_EQ(error_of(call(*menus, "new", {{"kind", "Predefined"}, {"options", {{"item", "Services"}}}})),
            "predefined menu item Services is not supported on this platform");
  EXPECT_EQ(error_of(call(*menus, "new", {{"kind", "Window"}})),
            "invalid args `kind` for command `new`: expected one of Menu, MenuItem, Submenu, Check, Icon, Predefined");
}

TEST_F(CoreServices, IconItemsTakeImagesOfTheirWindow) {
  auto image = call(images, "new", {{"rgba", bytes(kTinyRgba)}, {"width", 2}, {"height", 2}});
  auto item = make("Icon", {{"id", "i"}, {"icon", *image}});
  // Item and image both belong to main, yet the error names the item, so the item is looked up
  // first.
  EXPECT_EQ(error_of(call(*menus, "set_icon", {{"rid", item[0]}, {"icon", *image}}, "translation")),
            "resource id " + item[0].dump() + " is invalid");
  EXPECT_TRUE(call(*menus, "set_icon", {{"rid", item[0]}, {"icon", bytes(kTinyPng)}}).ok());
  EXPECT_TRUE(call(*menus, "set_icon", {{"rid", item[0]}, {"icon", nullptr}}).ok());
  // A new item in translation can't borrow an image from main, and this time the error names the
  // image.
  auto foreign = call(*menus, "new", {{"kind", "Icon"}, {"options", {{"icon", *image}}}}, "translation");
  EXPECT_EQ(error_of(foreign), "resource id " + image->dump() + " is invalid");
}

TEST_F(CoreServices, PopupChoiceReachesTheOwnerAsMenuEventAndPredefinedItemsAct) {
  auto menu = make("Menu", {{"items", json::array({{{"id", "hello"}, {"text", "Hello"}},
                                                   {{"kind", "Check"}, {"id", "pin"}},
                                                   {{"item", "copy"}},
                                                   {{"item", "close_window"}}})}});
  ASSERT_TRUE(call(*menus, "popup", {{"rid", menu[0]}, {"kind", "Menu"}, {"at", {{"x", 10}, {"y", 20}}}}).ok());
  auto shown = host.fake().last_popup("main");
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shown->at);
  EXPECT_EQ(shown->at->x, 10);
  ASSERT_EQ(shown->menu.items.size(), 4u);
  // The fake only records the popup; calling activation plays the user's choice. It takes the
  // numeric key of an item, and the event payload gives the page the id instead.
  shown->activation(shown->menu.items[0].key);
  shown->activation(shown->menu.items[1].key);
  auto events = events_named(kMenuEvent);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, std::optional<std::string>("main"));
  EXPECT_EQ(events[0].payload, (json{{"id", "hello"}}));
  EXPECT_EQ(*call(*menus, "is_checked", {{"rid", call(*menus, "get", {{"rid", menu[0]}, {"id", "pin"}})->at(0)}}), true)
      << "choosing a check item flips it";
  shown->activation(shown->menu.items[2].key);
  // copy goes to the window as an editing command, and the event count stays at 2 from the choices
  // before.
  EXPECT_EQ(host.fake().editing_commands("main"), (std::vector<std::string>{"copy"}));
  EXPECT_EQ(events_named(kMenuEvent).size(), 2u) << "predefined items do their work instead of an event";

  ASSERT_TRUE(call(*menus, "popup", {{"rid", menu[0]}}).ok());
  EXPECT_FALSE(host.fake().last_popup("main")->at) << "no position: at the cursor";
  EXPECT_EQ(error_of(call(*menus, "popup", {{"rid", menu[0]}, {"window", "nowhere"}})), "window not found: nowhere");
}

TEST_F(CoreServices, WindowMenuBarFollowsChanges) {
  auto menu = make("Menu", {{"items", json::array({{{"id", "a"}, {"text", "A"}}})}});
  // The answer is the menu that was set before: null the first time, and the first menu when the
  // default one replaces it below.
  EXPECT_EQ(*call(*menus, "set_as_window_menu", {{"rid", menu[0]}}), json(nullptr));
  auto bar = host.fake().menu_bar("main");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->menu.items[0].text, "A");
  auto item = call(*menus, "get", {{"rid", menu[0]}, {"id", "a"}});
  ASSERT_TRUE(call(*menus, "set_text", {{"rid", (*item)[0]}, {"text", "B"}}).ok());
  // The bar was installed before the text changed and nothing installs it again, so the change has
  // to reach it by itself.
  EXPECT_EQ(host.fake().menu_bar("main")->menu.items[0].text, "B");
  auto defaults = call(*menus, "create_default", json::object());
  ASSERT_TRUE(defaults.ok());
  auto previous = call(*menus, "set_as_window_menu", {{"rid", (*defaults)[0]}});
  EXPECT_EQ((*previous)[0], menu[0]);
  EXPECT_EQ(host.fake().menu_bar("main")->menu.items.size(), 3u) << "File, Edit, Window";
  // This menu has one item, while main shows the default one with three. main keeps its own, so
  // its count must still be 3; translation has none and takes the app menu.
  EXPECT_TRUE(call(*menus, "set_as_app_menu", {{"rid", menu[0]}}).ok());
  EXPECT_TRUE(host.fake().menu_bar("translation")) << "windows without a menu of their own get the app menu";
  EXPECT_EQ(host.fake().menu_bar("main")->menu.items.size(), 3u);
}

TEST_F(CoreServices, TrayIconsLiveOnTheFakeAndReportEventsToTheirWindow) {
  auto image = call(images, "new", {{"rgba", bytes(kTinyRgba)}, {"width", 2}, {"height", 2}});
  auto menu = make("Menu", {{"items", json::array({{{"id", "show"}, {"text", "Show"}}})}});
  auto made = call(*trays, "new", {{"id", "page-tray"}, {"icon", *image}, {"menu", menu[0]}, {"tooltip", "Tip"}});
  ASSERT_TRUE(made.ok()) << error_of(made);
  EXPECT_EQ((*made)[1], "page-tray");
  json rid = (*made)[0];
  auto icon = host.fake().tray().icon("page-tray");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba, kTinyRgba);
  EXPECT_EQ(icon->tooltip, "Tip");
  ASSERT_TRUE(icon->menu);
  EXPECT_EQ(error_of(call(*trays, "new", {{"id", "page-tray"}})), "a tray icon with id page-tray already exists");

  struct Case {
    const char* command;
    json args;
    std::function<bool(const platform::TrayIconSpec&)> holds;
  };
  // The rows run in order on the same icon and their changes stay. set_icon first puts pixels in
  // and then takes them out, and the last row leaves no menu, which is why one is set again before
  // the events.
  const Case cases[] = {
      {"set_tooltip", {{"tooltip", "Other"}}, [](const auto& s) { return s.tooltip == "Other"; }},
      {"set_title", {{"title", "42"}}, [](const auto& s) { return s.title == "42"; }},
      {"set_visible", {{"visible", false}}, [](const auto& s) { return !s.visible; }},
      {"set_show_menu_on_left_click", {{"onLeft", true}}, [](const auto& s) { return s.show_menu_on_left_click; }},
      {"set_icon", {{"icon", bytes(kTinyPng)}}, [](const auto& s) { return s.width == 2 && !s.rgba.empty(); }},
      {"set_icon", {{"icon", nullptr}}, [](const auto& s) { return s.rgba.empty(); }},
      {"set_menu", {{"menu", nullptr}}, [](const auto& s) { return !s.menu; }},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["rid"] = rid;
    auto r = call(*trays, c.command, args);
    ASSERT_TRUE(r.ok()) << c.command << ": " << error_of(r);
    EXPECT_TRUE(c.holds(*host.fake().tray().icon("page-tray"))) << c.command;
  }
  EXPECT_TRUE(call(*trays, "set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}).ok());
  // Read from what the service keeps, not from the fake icon like the settings above.
  EXPECT_TRUE(trays->recorded("page-tray")->icon_as_template);
  EXPECT_EQ(error_of(call(*trays, "set_temp_dir_path", {{"rid", rid}, {"path", "tmp"}})),
            "tray temp dir must be an absolute path of a folder: tmp");
  EXPECT_EQ(error_of(call(*trays, "set_title", {{"rid", rid}, {"title", "x"}}, "translation")),
            "resource id " + rid.dump() + " is invalid");

  ASSERT_TRUE(call(*trays, "set_menu", {{"rid", rid}, {"menu", menu[0]}}).ok());
  // The true is the button-up flag, which the payload shows as buttonState Up; 12.5 and 30 are the
  // position.
  platform::TrayEvent click{platform::TrayEventKind::Click, platform::TrayButton::Right, true, 12.5, 30};
  ASSERT_TRUE(host.fake().tray().fire("page-tray", click));
  host.fake().tray().fire("page-tray", platform::TrayEvent{platform::TrayEventKind::Enter});
  auto events = events_named(kTrayIconEvent);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, std::optional<std::string>("main"));
  EXPECT_EQ(events[0].payload, (json{{"id", "page-tray"}, {"rid", rid}, {"type", "Click"},
                                     {"position", {{"x", 12.5}, {"y", 30.0}}}, {"button", "Right"}, {"buttonState", "Up"}}));
  EXPECT_EQ(events[1].payload["type"], "Enter");
  // Enter has no button, so the key must be left out, not sent with a default.
  EXPECT_FALSE(events[1].payload.contains("button"));
  uint64_t key = host.fake().tray().icon("page-tray")->menu->items[0].key;
  ASSERT_TRUE(host.fake().tray().choose_menu_item("page-tray", key));
  EXPECT_EQ(events_named(kMenuEvent).back().payload, (json{{"id", "show"}}));

  EXPECT_EQ(*call(*trays, "get_by_id", {{"id", "page-tray"}}), rid);
  // Lookups by id are quiet for another window: null or false instead of an error. The icon stays,
  // so main can still remove it.
  EXPECT_EQ(*call(*trays, "get_by_id", {{"id", "page-tray"}}, "translation"), json(nullptr));
  EXPECT_EQ(*call(*trays, "remove_by_id", {{"id", "page-tray"}}, "translation"), false);
  EXPECT_EQ(*call(*trays, "remove_by_id", {{"id", "page-tray"}}), true);
  EXPECT_FALSE(host.fake().tray().icon("page-tray"));
}

TEST_F(CoreServices, TrayMenusFollowChangesAndPageReloadsTakeIconsAway) {
  auto menu = make("Menu", {{"items", json::array({{{"id", "x"}, {"text", "Old"}}})}}, "translation");
  // No id is given, so one is generated and returned as the second value.
  auto made = call(*trays, "new", {{"menu", menu[0]}}, "translation");
  ASSERT_TRUE(made.ok()) << error_of(made);
  std::string id = (*made)[1];
  auto item = call(*menus, "get", {{"rid", menu[0]}, {"id", "x"}}, "translation");
  ASSERT_TRUE(call(*menus, "set_text", {{"rid", (*item)[0]}, {"text", "New"}}, "translation").ok());
  EXPECT_EQ(host.fake().tray().icon(id)->menu->items[0].text, "New");
  EXPECT_EQ(error_of(call(*menus, "set_text", {{"rid", (*item)[0]}, {"text", "Main"}})),
            "resource id " + (*item)[0].dump() + " is invalid");
  EXPECT_FALSE(call(*trays, "new", {{"menu", menu[0]}}).ok()) << "a menu of another window is not reachable";
  // Dropping all resources of a window must also remove the platform icons behind them, not just
  // their rids.
  host.host().app().resources().clear("translation");
  EXPECT_FALSE(host.fake().tray().icon(id)) << "a new page in the window takes its icons away";
}

TEST_F(CoreServices, EveryGrantedCommandReachesItsServiceThroughTheBridge) {
  auto& registry = host.host().services();
  registry.add(std::make_shared<ImageService>(host.host().app()));
  registry.add(std::make_shared<ResourcesService>(host.host().app()));
  registry.add(menus);
  registry.add(trays);
  bridge::IpcRouter router(host.host());
  size_t reached = 0;
  for (const auto& key : host.host().app().context().permissions->allowed_commands("toast")) {
    // Skips a prefix of 7 characters and stops at the bar: for image the bar is at index 12, and
    // 12 - 7 = 5 characters are taken.
    std::string service = key.substr(7, key.find('|') - 7);
    if (service != "image" && service != "menu" && service != "tray" && service != "resources") continue;
    std::string reply;
    router.handle("toast", "velnor://localhost/", json{{"cmd", key}, {"args", json::object()}}.dump(),
                  [&](std::string r) { reply = std::move(r); });
    // Replies can depend on work queued for the UI thread, so the queue is run until one arrives,
    // at most 200 times 10 ms, about two seconds.
    for (int i = 0; i < 200 && reply.empty(); ++i) host.ui().run_pending(std::chrono::milliseconds(10));
    ASSERT_FALSE(reply.empty()) << key;
    // Empty arguments may well give an error, and that is accepted; only an answer that the
    // command is unknown fails.
    EXPECT_EQ(reply.find("not found"), std::string::npos) << key << ": " << reply;
    EXPECT_EQ(reply.find("is not a command of"), std::string::npos) << key << ": " << reply;
    ++reached;
  }
  // The total of 39 for image, menu, tray and resources guards the loop: if the permission list or
  // the name filter changed, skipped commands would otherwise go unnoticed.
  EXPECT_EQ(reached, 5u + 22u + 11u + 1u);
}

}  // namespace
}  // namespace velnor::services
