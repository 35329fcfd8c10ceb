// OCR at the cursor on the double: region capture, the three readings, the
// paragraph pre-capture, the region screenshot, and the word highlight.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "commands/ocr/ocr_cursor.h"
#include "commands/ocr/ocr_highlight.h"
#include "logging/logging.h"
#include "test_env.h"

namespace velnor::ocr {
namespace {

namespace fs = std::filesystem;

// Runs the cursor OCR commands against a test host whose recogniser is preset with word boxes in
// crop pixels, and checks the replies in screen pixels. A word request captures a region, answers,
// and then fills a slot with a paragraph capture in the background; a paragraph request at the
// same point takes it from there, and a sentence request drops it. Other tests check how the
// program's own windows are painted out of a capture and how a counted begin and end keep the
// highlight outline out of it. The slot and the outline change on other threads, so the tests poll
// for those changes.
json word(const char* text, int x, int y, int w, int h) {
  return {{"text", text}, {"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

// Crop pixels of a word request at (500, 300): the crop starts at (200, 200).
json two_rows() {
  // With the crop at (200, 200), the pointer (500, 300) is (300, 100) in the crop. That is inside
  // "He", which spans x 290 to 320 and y 90 to 110.
  return json::array({json::array({word("Dr.", 260, 50, 30, 20), word("Smith", 300, 50, 60, 20),
                                   word("arrived.", 370, 50, 80, 20)}),
                      json::array({word("He", 290, 90, 30, 20), word("sat.", 330, 90, 40, 20)})});
}

json rect(int x, int y, int w, int h) { return {{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

// The default pointer lands on "He" in a word crop. So does (300, 100), because that crop starts
// at (0, 0) and crop and screen pixels then agree.
json cursor_args(const char* scope, int x = 500, int y = 300) {
  return {{"x", x}, {"y", y}, {"scope", scope}, {"lang", "en"}, {"cjkLatinSpace", false}};
}

// The member order matters: the profile must exist before TMPDIR can point into it, and the host
// starts last so that its temporary files land in the profile.
class CursorOcr : public ::testing::Test {
 protected:
  testing::TempProfile profile_;
  testing::ScopedEnv tmp_{"TMPDIR", profile_.dir().string()};
  testing::TestHost t{json{{"ocrLines", two_rows()}}};
  app::AppHandle& app() { return t.host().app(); }
  // The slot is filled by another thread, so it is read under its mutex. This looks without taking
  // the capture, which a test may still want to use.
  bool precaptured() {
    auto& slot = app().state<ParagraphPrecaptureState>();
    std::lock_guard lock(slot.mutex);
    return slot.capture.has_value();
  }
};

// The region is centred on the pointer and then shifted, not shrunk, to stay on the monitor. At
// (500, 300) a 600 x 200 word region starts at 500 - 300 = 200 and 300 - 100 = 200.
TEST_F(CursorOcr, RegionsAreScopeSizedCentredAndKeptInsideTheMonitor) {
  auto word = capture_cursor_region(app(), 500, 300, OcrScope::Word);
  ASSERT_TRUE(word) << word.error();
  EXPECT_EQ(word->image.width, 600);
  EXPECT_EQ(word->image.height, 200);
  EXPECT_EQ(word->origin_x, 200);
  EXPECT_EQ(word->origin_y, 200);
  EXPECT_FLOAT_EQ(word->cursor_x, 300);
  // Centring would start the crop at 10 - 300 = -290. It is moved to 0, so the pointer's place in
  // the crop is 10 and no longer the middle.
  auto edge = capture_cursor_region(app(), 10, 300, OcrScope::Word);
  EXPECT_EQ(edge->origin_x, 0);
  EXPECT_FLOAT_EQ(edge->cursor_x, 10);
  auto outside = capture_cursor_region(app(), 5000, 300, OcrScope::Word);  // first monitor, shifted inward
  // The last start that still fits 600 pixels on a 1920 pixel monitor is 1320.
  EXPECT_EQ(outside->origin_x, 1920 - 600);
  EXPECT_EQ(outside->image.width, 600);

  testing::TestHost small(json{{"monitors", json::array({{{"x", 0}, {"y", 0}, {"width", 1366}, {"height", 768}, {"scale", 1.25}}})}});
  auto whole = capture_cursor_region(small.host().app(), 100, 100, OcrScope::Paragraph);
  EXPECT_EQ(whole->image.width, 1366);  // 2000 x 1250 exceeds both sides
  // The sentence region of 1250 x 500 fits into 1366 x 768, so it keeps its size, whereas the
  // paragraph region above is cut to the monitor's width.
  auto sentence = capture_cursor_region(small.host().app(), 600, 400, OcrScope::Sentence);
  EXPECT_EQ(sentence->image.width, 1250);
  EXPECT_EQ(sentence->image.height, 500);

  testing::TestHost none(json{{"monitors", json::array()}});
  EXPECT_EQ(capture_cursor_region(none.host().app(), 0, 0, OcrScope::Word).error(), "No monitors found");
}

TEST_F(CursorOcr, CropBoxesConvertToScreenUnits) {
  // Sizes and offsets are divided by the scale before the origin is added: 15 / 1.5 + 100 = 110,
  // 15 / 1.5 + 200 = 210, 30 / 1.5 = 20, and 10 / 1.5 = 6.67 becomes 7.
  EXPECT_EQ(crop_box_to_screen(15, 15, 30, 10, 1.5, 100, 200), (ScreenRect{110, 210, 20, 7}));
  // A box of a fraction of a pixel still comes out 1 x 1, so it does not turn into an empty
  // rectangle.
  EXPECT_EQ(crop_box_to_screen(10, 10, 0.2f, 0.2f, 1.0, 0, 0), (ScreenRect{10, 10, 1, 1}));
}

TEST_F(CursorOcr, WordRequestGivesWordAndSentenceAndEveryKey) {
  auto reply = t.call("ocr_cursor_capture", cursor_args("word"));
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  const json& r = reply.value();
  EXPECT_EQ(r["text"], "He");
  EXPECT_EQ(r["context"], "He sat.");
  // The pointer is 10 pixels into a box 30 wide, a third of the way through two characters: 0.67,
  // cut down to index 0.
  EXPECT_EQ(r["cursor_char_index"], 0);
  // The crop box (290, 90) plus the crop's origin (200, 200) gives (490, 290).
  EXPECT_EQ(r["highlight_rect"], rect(490, 290, 30, 20));
  EXPECT_EQ(r["scope_package"]["initial_scope"], "word");
  EXPECT_EQ(r["scope_package"]["sentence"]["text"], "He sat.");
  EXPECT_EQ(r["scope_package"]["sentence"]["context"], "Dr. Smith arrived.\nHe sat.");
  EXPECT_EQ(r["scope_package"]["sentence"]["cursor_char_index"], nullptr);
  // The sentence's box joins "He" (290 to 320) and "sat." (330 to 370), which makes it 80 wide.
  EXPECT_EQ(r["scope_package"]["sentence"]["highlight_rect"], rect(490, 290, 80, 20));
  // The paragraph key must be there even though its value is null. Reading a missing key of a
  // const json object is undefined, so this is asserted before the value is read.
  ASSERT_TRUE(r["scope_package"].contains("paragraph"));
  EXPECT_EQ(r["scope_package"]["paragraph"], nullptr);
  // The reply does not wait for the paragraph pre-capture, which appears in the slot some time
  // later.
  EXPECT_TRUE(testing::eventually([&] { return precaptured(); }));
}

TEST_F(CursorOcr, ParagraphAtTheWordsPointUsesThePrecaptureOnce) {
  ASSERT_TRUE(t.call("ocr_cursor_capture", cursor_args("word", 300, 100)).ok());
  ASSERT_TRUE(testing::eventually([&] { return precaptured(); }));
  // The count is taken after the pre-capture has arrived, because that capture raises it too.
  // Taken earlier, the comparison below would fail now and then.
  int grabs = t.fake().area_captures();
  auto reply = t.call("ocr_cursor_capture", cursor_args("paragraph", 300, 100));
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  EXPECT_EQ(t.fake().area_captures(), grabs);  // no new capture
  EXPECT_EQ(reply.value()["text"], "Dr. Smith arrived.\nHe sat.");
  EXPECT_EQ(reply.value()["cursor_char_index"], nullptr);
  // The paragraph itself has no cursor index, but the word reading packed with it does, since the
  // pointer is on a word.
  EXPECT_TRUE(reply.value()["scope_package"]["word"]["cursor_char_index"].is_number());
  ASSERT_TRUE(t.call("ocr_cursor_capture", cursor_args("paragraph", 300, 100)).ok());
  // Exactly one more capture also shows that a paragraph request does not start a pre-capture of
  // its own.
  EXPECT_EQ(t.fake().area_captures(), grabs + 1);  // used once only
}

TEST_F(CursorOcr, AParagraphElsewhereOrASentenceDropsThePrecapture) {
  ASSERT_TRUE(t.call("ocr_cursor_capture", cursor_args("word", 300, 100)).ok());
  ASSERT_TRUE(testing::eventually([&] { return precaptured(); }));
  // The sentence is asked for at the very point of the word request, so it is the scope and not
  // the distance that empties the slot.
  ASSERT_TRUE(t.call("ocr_cursor_capture", cursor_args("sentence", 300, 100)).ok());
  EXPECT_FALSE(precaptured());
  EXPECT_FALSE(take_paragraph_precapture(app(), 300, 100));
}

TEST_F(CursorOcr, NothingRecognisedIsOcrNoText) {
  // This host is given no word rows, so its recogniser finds nothing.
  testing::TestHost empty;
  EXPECT_EQ(empty.call("ocr_cursor_capture", cursor_args("word")).error(), json("ocr-no-text"));
  // The one box under the pointer holds an em dash. Stripped of edge punctuation it leaves no
  // word, so a word request fails, while the sentence request below succeeds with a null word.
  testing::TestHost dash(json{{"ocrLines", json::array({json::array({word("\xE2\x80\x94", 290, 90, 30, 20)})})}});
  EXPECT_EQ(dash.call("ocr_cursor_capture", cursor_args("word")).error(), json("ocr-no-text"));
  auto sentence = dash.call("ocr_cursor_capture", cursor_args("sentence", 300, 100));
  ASSERT_TRUE(sentence.ok());
  EXPECT_EQ(sentence.value()["scope_package"]["word"], nullptr);
  // A pointer between two lines, or beside the words, is over no word: the
  // nearest word would be text of another line. (Near the screen's top and
  // left edges the crop starts at 0, so the pointer is at (x, y) in it.)
  EXPECT_EQ(t.call("ocr_cursor_capture", cursor_args("word", 300, 75)).error(), json("ocr-no-text"));
  // The pointer is on the height of the second row but far left of "He", which starts at x 290.
  EXPECT_EQ(t.call("ocr_cursor_capture", cursor_args("word", 10, 100)).error(), json("ocr-no-text"));
  EXPECT_EQ(t.call("ocr_cursor_capture", cursor_args("sentence", 300, 75)).error(), json("ocr-no-text"));
  // The injected failure is used up by one capture: the sentence request after it succeeds again.
  t.fake().inject_failure("capture:area", "no display");
  EXPECT_EQ(t.call("ocr_cursor_capture", cursor_args("sentence")).error(), json("capture monitor image: no display"));
  // "Smith" ends at y 70, so a pointer one pixel below still counts as on it, whereas y 75, midway
  // to the next row, does not.
  EXPECT_TRUE(t.call("ocr_cursor_capture", cursor_args("sentence", 300, 71)).ok());  // on the edge of "Smith"
}

TEST_F(CursorOcr, OnlyTheProgramsOwnWindowsTheScreenShowsArePaintedOver) {
  // The crop shows (100, 50) to (110, 56) of a white page with ink at (2, 2)
  // and (7, 3). A card's frame from (105, 52) holds the ink at (7, 3); another
  // program's window from (100, 50) covers the crop's left half, (2, 2) included.
  const platform::Rect card{105, 52, 40, 40}, program{100, 50, 5, 6}, covering{100, 50, 10, 6};
  struct Case {
    const char* what;
    std::vector<ShownWindow> stack;  // bottom to top
    bool card_ink_kept;
    bool program_ink_kept;
  };
  // Only the topmost window at a pixel decides. In the fourth case the own window fills the crop,
  // but the other program's window above it holds (107, 53), so the ink at (7, 3) stays, while the
  // ink at (2, 2), on screen (102, 52), is painted out.
  const Case cases[] = {
      {"a card above the program is painted out", {{program, false}, {card, true}}, false, true},
      {"a card below the program it does not cover is painted out", {{card, true}, {program, false}}, false, true},
      {"a window covering the card keeps its text", {{card, true}, {covering, false}}, true, true},
      {"an own window is painted out only where no program covers it", {{covering, true}, {card, false}}, true, false},
      {"an own window on top of everything is painted out", {{card, false}, {covering, true}}, false, false},
      {"no own window: nothing changes", {{card, false}}, true, true},
  };
  for (const auto& c : cases) {
    platform::RgbaImage image;
    image.width = 10;
    image.height = 6;
    image.rgba.assign(10 * 6 * 4, 255);
    // Byte offsets into rows of 10 pixels with 4 bytes each: (2, 2) is at 88 and (7, 3) at 148.
    const size_t program_ink = (2 * 10 + 2) * 4, card_ink = (3 * 10 + 7) * 4;
    // Three channels become 0 and alpha stays 255. A first byte of 0 afterwards therefore means
    // that the ink is still there.
    for (size_t i = 0; i < 3; ++i) image.rgba[program_ink + i] = image.rgba[card_ink + i] = 0;
    hide_own_windows(image, {100, 50, 10, 6}, c.stack);
    EXPECT_EQ(image.rgba[card_ink] == 0, c.card_ink_kept) << c.what;
    EXPECT_EQ(image.rgba[program_ink] == 0, c.program_ink_kept) << c.what;
    // Pixel (9, 1) is (109, 51) on screen, one row above the card. In the two cases where an own
    // window does cover it, the paint comes out as 255 as well.
    EXPECT_EQ(image.rgba[(1 * 10 + 9) * 4], 255) << c.what;  // the page outside stays as it was
  }
}

TEST_F(CursorOcr, TheCaptureReadsAProgramStackedAboveTheMainWindow) {
  // The main window lies under the pointer (500, 300) and under a terminal
  // that covers the crop's middle; the crop is (200, 200) to (800, 400).
  if (!t.fake().exists("main")) ASSERT_TRUE(t.fake().create("main", {}).ok());
  // The window spans (140, 112) to (1140, 912) and so holds the whole crop. Any part of the crop
  // outside the terminal belongs to it.
  ASSERT_TRUE(t.fake().set_position("main", {140, 112}).ok());
  ASSERT_TRUE(t.fake().set_size("main", 1000, 800).ok());
  ASSERT_TRUE(t.fake().show("main", false).ok());
  const int64_t terminal = 0x4400001;
  t.fake().add_foreign_window({terminal, 4242, "xterm", {300, 250, 400, 100}});
  const uint64_t main = t.fake().native_handle("main").value();
  // An unpainted grab of the same area serves as the reference: a pixel equal to it was kept, a
  // different one was painted over.
  auto screen = t.fake().capture_area({200, 200, 600, 200});
  ASSERT_TRUE(screen);
  auto pixel = [](const platform::RgbaImage& image, int32_t x, int32_t y) {
    // memcpy reads the four channels as one number without asking for an aligned address, so a
    // single comparison covers them all.
    uint32_t c;
    std::memcpy(&c, image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4, 4);
    return c;
  };
  struct Case {
    const char* what;
    std::vector<uint64_t> bottom_to_top;
    bool terminal_kept;
  };
  const Case cases[] = {{"the terminal above the main window", {main, uint64_t(terminal)}, true},
                        {"the main window above the terminal", {uint64_t(terminal), main}, false}};
  for (const auto& c : cases) {
    // The windows keep their places and only the order changes, so a difference between the two
    // cases comes from the stacking alone.
    t.fake().set_stacking_order(c.bottom_to_top);
    auto capture = capture_cursor_region(app(), 500, 300, OcrScope::Word);
    ASSERT_TRUE(capture) << capture.error();
    // (300, 100) in the crop is (500, 300) on screen, inside the terminal.
    EXPECT_EQ(pixel(capture->image, 300, 100) == pixel(**screen, 300, 100), c.terminal_kept) << c.what;
    // Where the main window itself shows (beside the terminal) it is never read.
    EXPECT_NE(pixel(capture->image, 20, 20), pixel(**screen, 20, 20)) << c.what;
  }
}

TEST_F(CursorOcr, AWordRunningOnUnderTheProgramsOwnCardGivesNothing) {
  // "He" lies at (490, 290) to (520, 310) on screen, the pointer on it. A
  // card whose top edge cuts the word leaves only its upper half to read; one
  // a few pixels below the word leaves it whole.
  if (!t.fake().exists("capsule")) ASSERT_TRUE(t.fake().create("capsule", {}).ok());
  // At x 400 and 320 wide the card reaches to 720, so it spans the whole width of "He" and only
  // its top edge matters.
  ASSERT_TRUE(t.fake().set_size("capsule", 320, 120).ok());
  ASSERT_TRUE(t.fake().show("capsule", false).ok());
  struct Case {
    const char* what;
    int32_t card_top;
    bool read;
  };
  // The recogniser returns the same box for "He" in every case, so the refusal comes from
  // comparing that box with the card. The box ends at y 310: a card at 311 could still hide the
  // lower part of the letters, one at 313 is far enough away.
  const Case cases[] = {{"the card's top edge across the word", 305, false},
                        {"the card touching the word's box", 311, false},
                        {"the card three pixels below the word", 313, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(t.fake().set_position("capsule", {400, c.card_top}).ok());
    auto reply = t.call("ocr_cursor_capture", cursor_args("word"));
    if (c.read) {
      ASSERT_TRUE(reply.ok()) << c.what << ": " << reply.error();
      EXPECT_EQ(reply.value()["text"], "He") << c.what;
    } else {
      EXPECT_EQ(reply.error(), json("ocr-no-text")) << c.what;
    }
  }
}

TEST_F(CursorOcr, ParagraphAssemblyKeepsTheAnchorsColumnAndBreaksAtLargeGaps) {
  // Rows are 10 high. Those at y 0 and 15 are 5 apart, but the one at y 60 starts 35 below the end
  // of the second.
  auto row = [](float x, float y) { return OcrRow{OcrWord{"w", x, y, 40, 10}}; };
  // Column at x 0 (rows 0, 1, 3 with a large gap before 3) and one at x 300 (row 2).
  std::vector<OcrRow> rows{row(0, 0), row(0, 15), row(300, 15), row(0, 60)};
  // The anchor is the row at (0, 15). The row at x 300 has the same height on the page yet is left
  // out as another column, and the joined box runs from y 0 to 15 + 10 = 25.
  auto p = assemble_cursor_paragraph(rows, rows[1][0], 1.0, 0, 0, false);
  EXPECT_EQ(p.text, "w\nw");
  EXPECT_EQ(p.rect, (ScreenRect{0, 0, 40, 25}));
  // Rows handed over bottom-up are joined top-down.
  std::vector<OcrRow> reversed{row(0, 15), row(0, 0)};
  EXPECT_EQ(assemble_cursor_paragraph(reversed, reversed[0][0], 1.0, 0, 0, false).rect, (ScreenRect{0, 0, 40, 25}));
}

TEST_F(CursorOcr, RegionScreenshotIsAPrivateBmpAndLeavesNoDiagnostics) {
  auto reply = t.call("screenshot_cursor_region", {{"x", 500}, {"y", 300}, {"scope", "word"}});
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  fs::path path = reply.value()["path"].get<std::string>();
  EXPECT_TRUE(path.filename().string().starts_with("ocr-extension-"));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file holds a picture of the user's screen, so nobody but its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A header of 122 bytes and four bytes for each of the 600 x 200 pixels, 480122 in total.
  EXPECT_EQ(fs::file_size(path), 122u + 600 * 200 * 4);
  // At info level a paragraph request writes no diagnostic image.
  log::set_max_level(log::LevelFilter::Info);
  auto paragraph = t.call("ocr_cursor_capture", cursor_args("paragraph", 300, 100));
  // The level is global to the process. It is put back before the assertion, which would otherwise
  // leave later tests at info level when it fails.
  log::set_max_level(log::LevelFilter::Trace);
  ASSERT_TRUE(paragraph.ok());
  // The search covers the profile folder and everything below it, which includes TMPDIR, where the
  // fixture sends temporary files.
  auto diagnostics = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(profile_.dir())) {
      if (entry.path().filename().string().starts_with("ocr-diag")) names.push_back(entry.path().filename().string());
    }
    return names;
  };
  EXPECT_EQ(diagnostics(), std::vector<std::string>{});
  // At debug level each paragraph request replaces the one diagnostic image.
  ASSERT_TRUE(log::build_service({profile_.root() / "logs", "Velnor", false,
                                  std::make_shared<log::LevelCell>(static_cast<uint8_t>(log::LevelFilter::Debug))}));
  // Three requests that each left a file of their own would make the list below longer than one
  // name.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.call("ocr_cursor_capture", cursor_args("paragraph", 300, 100)).ok());
  EXPECT_EQ(diagnostics(), std::vector<std::string>{"ocr-diag.png"});
  EXPECT_FALSE(t.call("screenshot_cursor_region", {{"x", 0}, {"y", 0}, {"scope", "line"}}).ok());
}

TEST_F(CursorOcr, HighlightShowsGlidesHidesAndStaysOutOfCaptures) {
  auto& outline = t.fake().highlights();
  EXPECT_EQ(t.call("hide_ocr_word_highlight").value(), json(nullptr));  // starts the thread
  EXPECT_EQ(t.call("show_ocr_word_highlight", {{"rect", rect(100, 200, 1, 1)}}).value(), json(nullptr));
  ASSERT_TRUE(testing::eventually([&] { return outline.outline_visible(); }));
  // The outline lies 3 pixels outside the rectangle, so 100 becomes 97. A width of 1 would give 1
  // + 6 = 7, but the smallest outline is 8 wide.
  EXPECT_EQ(outline.last_frame().x, 97);
  EXPECT_EQ(outline.last_frame().width, 8);
  EXPECT_EQ(t.call("show_ocr_word_highlight", {{"rect", rect(300, 200, 40, 12)}}).value(), json(nullptr));
  // Position and width are polled together, as frames in the middle of a glide match neither end.
  ASSERT_TRUE(testing::eventually([&] { return outline.last_frame().x == 297 && outline.last_frame().width == 46; }));
  // A rectangle without width is answered with null and is not an error.
  EXPECT_EQ(t.call("show_ocr_word_highlight", {{"rect", rect(0, 0, 0, 5)}}).value(), json(nullptr));
  EXPECT_EQ(t.call("show_ocr_word_highlight", {{"rect", rect(0, 0, 5000, 5000)}}).error(),
            json("OCR highlight rect too large: 5000x5000"));
  // Far wider than the refused 5000 x 5000 but only one pixel high, this one is accepted. Width
  // alone is therefore not what makes a rectangle too large.
  EXPECT_EQ(t.call("show_ocr_word_highlight", {{"rect", rect(0, 0, 20'000'000, 1)}}).value(), json(nullptr));
  ASSERT_TRUE(testing::eventually([&] { return outline.last_frame().width == 1920 + 6; }));  // clipped to the desktop
  EXPECT_FALSE(t.call("show_ocr_word_highlight", {{"rect", {{"x", 1.5}, {"y", 0}, {"width", 1}, {"height", 1}}}}).ok());

  // A capture meanwhile: excluded while it runs, back after.
  ASSERT_TRUE(t.call("screenshot_cursor_region", {{"x", 500}, {"y", 300}, {"scope", "word"}}).ok());
  auto calls = outline.calls();
  // The search for "include" starts at the "exclude" found here, so the test proves the order of
  // the two calls and not just their presence.
  auto exclude = std::find(calls.begin(), calls.end(), "exclude");
  ASSERT_NE(exclude, calls.end());
  EXPECT_NE(std::find(exclude, calls.end(), "include"), calls.end());
  EXPECT_TRUE(outline.outline_visible());

  EXPECT_EQ(t.call("hide_ocr_word_highlight").value(), json(nullptr));
  EXPECT_TRUE(testing::eventually([&] { return !outline.outline_visible(); }));

  // A second show in place grows the window to the new rectangle plus the margin once the glide ends.
  EXPECT_EQ(t.call("show_ocr_word_highlight", {{"rect", rect(300, 300, 1, 1)}}).value(), json(nullptr));
  EXPECT_EQ(t.call("show_ocr_word_highlight", {{"rect", rect(300, 300, 40, 12)}}).value(), json(nullptr));
  // One copy of the last frame supplies all four values, so they cannot come from two different
  // frames. The target is 300 - 3 = 297, 40 + 6 = 46 and 12 + 6 = 18.
  auto end_frame = [&] {
    auto f = outline.last_frame();
    return f.x == 297 && f.y == 297 && f.width == 46 && f.height == 18;
  };
  EXPECT_TRUE(testing::eventually(end_frame));
  EXPECT_TRUE(outline.outline_visible());
}

TEST_F(CursorOcr, ExclusionCountsNestedCapturesAndToleratesAStrayEnd) {
  auto& state = app().state<HighlightState>();
  ASSERT_TRUE(begin_highlight_capture_exclusion(app()));  // no thread: nothing is sent
  ASSERT_TRUE(begin_highlight_capture_exclusion(app()));
  // Captures may overlap, so they are counted: the first one to end must not bring the outline
  // back while another still runs.
  EXPECT_EQ(state.capture_guards->load(), 2u);
  end_highlight_capture_exclusion(app());
  end_highlight_capture_exclusion(app());
  EXPECT_EQ(state.capture_guards->load(), 0u);
  end_highlight_capture_exclusion(app());  // underflow: stays 0
  // An unsigned count taken below 0 would wrap round to a huge number.
  EXPECT_EQ(state.capture_guards->load(), 0u);
  EXPECT_TRUE(t.fake().highlights().calls().empty());  // exclusion never starts the thread

  // Hiding starts the thread. Without it the next begin would send nothing, and the prepared
  // failure could not show.
  ASSERT_TRUE(t.call("hide_ocr_word_highlight").ok());
  t.fake().highlights().fail_exclusion("no shape");
  auto begun = begin_highlight_capture_exclusion(app());
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error(), "no shape");
  // A begin that fails takes its own count back, so the caller must not call end for it.
  EXPECT_EQ(state.capture_guards->load(), 0u);
  EXPECT_EQ(t.call("screenshot_cursor_region", {{"x", 500}, {"y", 300}, {"scope", "word"}}).error(), json("no shape"));
}

TEST(HighlightStyle, ColoursAndGlides) {
  // The first three spellings mean B6F000, which is 182, 240, 0. The last three are malformed and
  // fall back to that same colour.
  for (const char* text : {"#b6f000", "B6F000", "  #B6F000 ", "#B6F0", "#GGGGGG", ""}) {
    auto s = highlight_style(std::string(text));
    EXPECT_EQ(s.red, 182) << text;
    EXPECT_EQ(s.green, 240) << text;
    EXPECT_EQ(s.blue, 0) << text;
  }
  // This colour differs from the fallback, so it shows that the text is really parsed.
  EXPECT_EQ(highlight_style(std::string("#102030")).green, 0x20);
  platform::Rect a{0, 0, 10, 10}, b{100, 0, 20, 10};
  EXPECT_EQ(glide_frame(a, b, 0).x, 0);
  EXPECT_EQ(glide_frame(a, b, 1).x, 100);
  // At half time the glide has covered 1 - 0.125 = 0.875 of the 100 pixels; 87.5 rounds to 88.
  EXPECT_EQ(glide_frame(a, b, 0.5).x, 88);  // ease-out: 1 - 0.5^3
}

}  // namespace
}  // namespace velnor::ocr
