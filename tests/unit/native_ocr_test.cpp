// Recognition of image files and bitmaps: languages, errors, timing, and the
// real Tesseract engine on rendered text.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <fstream>
#include <future>
#include <sstream>

#include "commands/ocr/native_ocr.h"
#include "commands/ocr/ocr_shared.h"
#include "logging/logging.h"
#include "platform/fake/fake_text_recognition.h"
#include "platform/linux/tesseract_recognition.h"
#include "support/text.h"
#include "test_env.h"

namespace velnor::ocr {
namespace {

namespace fs = std::filesystem;

// Columns of lines side by side (each with its left edge), 1.6 x the size apart.
void render_columns_png(const fs::path& path, const std::vector<std::pair<int, std::vector<std::string>>>& columns,
                        int px, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  // A new cairo surface starts as all zeros, which is black in RGB24, so the white paint has to
  // come before the black text or nothing could be told apart.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  // An absolute size is in device units, so the letters come out px pixels high whatever the font
  // resolution is. A plain size would be in points and would change with it. Pango counts in units
  // of 1/PANGO_SCALE, hence the product.
  pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  for (const auto& [left, lines] : columns) {
    for (size_t i = 0; i < lines.size(); ++i) {
      pango_layout_set_text(layout, lines[i].c_str(), -1);
      // The point given is the top left corner of the line's layout. At px 22 the tops lie at 11,
      // 46.2, 81.4 and so on, and an eighth line starts at 257.4, so the caller must pick a height
      // that leaves room below it.
      cairo_move_to(cr, left, px * 0.5 + px * 1.6 * static_cast<double>(i));
      pango_cairo_show_layout(cr, layout);
    }
  }
  cairo_surface_write_to_png(surface, path.c_str());
  // The layout took its own copy of the font description, so the order of these releases does not
  // matter. What matters is that the PNG has been written before the surface goes.
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Renders lines of text in DejaVu Sans, black on white, into a PNG file.
void render_text_png(const fs::path& path, const std::vector<std::string>& lines, int px, int width, int height) {
  // The left edge is half the size, rounded down, to go with the half-size margin above the first
  // line: 24 pixels at px 48, 4 at px 9.
  render_columns_png(path, {{px / 2, lines}}, px, width, height);
}

// Every run of spaces and line breaks becomes one space and both ends are dropped, so "a\n\n b "
// gives "a b". Tests use it where word order counts but the breaks between lines and paragraphs do
// not.
std::string squeezed(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string word; in >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Turns the callback interface into a blocking call. The callback refers to the promise on this
// stack frame, which stays alive because get() does not return before an answer is set. The
// callback therefore has to run exactly once: without a call the test would hang, and a second
// set_value would throw.
Result<NativeOcrResult, NativeOcrError> recognize_file(OcrEngineState& engines, const std::string& path,
                                                       const std::string& lang, bool native_join = false) {
  std::promise<Result<NativeOcrResult, NativeOcrError>> answer;
  auto future = answer.get_future();
  recognize_image_file(engines, path, lang, false, native_join,
                       [&](Result<NativeOcrResult, NativeOcrError> r) { answer.set_value(std::move(r)); });
  return future.get();
}

class NativeOcr : public ::testing::Test {
 protected:
  // The log goes into the temporary profile, where log_lines looks for it. A failed assertion here
  // keeps the test body from running without a log.
  void SetUp() override { ASSERT_TRUE(log::build_service({profile_.root() / "logs", "Velnor", false, cell_})); }
  // The service is shut down while profile_ still exists, since members are destroyed after
  // TearDown. The maximum level is not part of the fixture, so it is opened up again for tests
  // that run later.
  void TearDown() override {
    log::shutdown_service();
    log::set_max_level(log::LevelFilter::Trace);
  }
  // Flushing first brings lines still on their way into the file. Matches come back in file order,
  // so with two reads index 1 is the later one. A log that cannot be opened gives an empty list,
  // which the callers' size checks catch.
  std::vector<std::string> log_lines(const std::string& needle) {
    log::flush();
    std::ifstream in(profile_.root() / "logs" / "Velnor.log", std::ios::binary);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  testing::TempProfile profile_;
  std::shared_ptr<log::LevelCell> cell_ = std::make_shared<log::LevelCell>(4);  // debug
};

TEST_F(NativeOcr, TesseractReadsRenderedTextAndKeepsItsEngineWarm) {
  fs::path png = profile_.dir() / "fox.png";
  const std::string sentence = "The quick brown fox jumps over 13 lazy dogs.";
  render_text_png(png, {sentence}, 48, 1400, 120);
  platform::TesseractRecognition tesseract;
  OcrEngineState engines(&tesseract);
  // Both rounds go through the same OcrEngineState, so the second one finds the engine that the
  // first had to load.
  for (int round = 0; round < 2; ++round) {
    auto result = recognize_file(engines, png.string(), "en-US");
    ASSERT_TRUE(result) << json(result.error()).dump();
    EXPECT_EQ(result->text, sentence);
    ASSERT_EQ(result->regions.size(), 1u);
    const OcrBox& box = result->regions[0].bbox;
    EXPECT_GE(box.x, 0);
    EXPECT_GE(box.y, 0);
    EXPECT_LE(box.x + box.width, 1400);
    EXPECT_LE(box.y + box.height, 120);
  }
  // The needle holds everything that is fixed and stops where the times begin. The sentence has 44
  // characters, so the count in the log must agree with the text that was read.
  auto timings = log_lines("[ocr-timing] native_ocr (lang=en-US smart_join=true): 44 chars 1 regions | prep=");
  ASSERT_EQ(timings.size(), 2u);
  // Only the second read has to report 0 ms. The first includes loading the engine, and its time
  // depends on the machine.
  EXPECT_NE(timings[1].find(" engine=0ms "), std::string::npos) << timings[1];
  // With the engine's own text: no regions.
  auto native = recognize_file(engines, png.string(), "en-US", true);
  ASSERT_TRUE(native);
  // Trimmed because the engine's own text may end in line breaks, which the joined text compared
  // above must not have.
  EXPECT_EQ(text::trim_unicode(native->text), sentence);
  EXPECT_TRUE(native->regions.empty());
}

TEST_F(NativeOcr, ColumnsAreReadOneAfterTheOtherAndSmallPrintIsReadEnlarged) {
  platform::TesseractRecognition tesseract;
  OcrEngineState engines(&tesseract);
  const std::vector<std::string> left{"Gardens in small towns often", "tell more about their owners",
                                      "than the houses behind them.", "A neat row of vegetables may",
                                      "belong to someone who plans", "every week in advance, while",
                                      "a tangle of roses and weeds", "suggests a person who prefers"};
  const std::vector<std::string> right{"The market opens at seven and", "by eight the square is full of",
                                       "voices, carts and the smell of", "fresh bread. Farmers bring eggs",
                                       "cheese and honey from villages", "in the valley, and the baker",
                                       "sells out before nine on most", "days. Visitors are surprised"};
  fs::path columns = profile_.dir() / "columns.png";
  // Both columns have their lines at the same heights, so reading straight across would give
  // "Gardens in small towns often The market opens at seven and". Left edges of 20 and 520 leave a
  // gutter between them for the layout step to find.
  render_columns_png(columns, {{20, left}, {520, right}}, 22, 1000, 300);
  auto read = recognize_file(engines, columns.string(), "en");
  ASSERT_TRUE(read) << json(read.error()).dump();
  // The expected text is the whole left column followed by the whole right one. The trailing space
  // each loop adds is removed by squeezed.
  std::string both;
  for (const auto& line : left) both += line + " ";
  for (const auto& line : right) both += line + " ";
  EXPECT_EQ(squeezed(read->text), squeezed(both));
  EXPECT_EQ(read->regions.size(), 16u);  // a row per line of each column, never across

  // 9-pixel print: read at several times its size, boxed in the file's own pixels.
  const std::vector<std::string> small{"Settings are saved when the window closes.",
                                       "Each service can be turned off in the list.",
                                       "Requests time out after thirty seconds."};
  fs::path print = profile_.dir() / "print.png";
  // Rows are 14.4 pixels apart, with tops at 4.5, 18.9 and 33.3, so all three fit into the
  // 60-pixel height.
  render_text_png(print, small, 9, 300, 60);
  auto fine = recognize_file(engines, print.string(), "en");
  ASSERT_TRUE(fine) << json(fine.error()).dump();
  EXPECT_EQ(squeezed(fine->text), squeezed(small[0] + " " + small[1] + " " + small[2]));
  ASSERT_EQ(fine->regions.size(), 3u);
  for (const auto& region : fine->regions) {
    // Boxes are scaled back from the enlarged picture and may end on a fraction, so half a pixel
    // beyond the edge is accepted.
    EXPECT_LE(region.bbox.x + region.bbox.width, 300.5f);
    EXPECT_LE(region.bbox.y + region.bbox.height, 60.5f);
    // This tells the two coordinate systems apart: a row of 9-pixel print left at 3 times its size
    // would be about 25 high, while in the file's pixels it stays below 15.
    EXPECT_LT(region.bbox.height, 15);
  }
}

// Linux keeps one directory per live thread under /proc/self/task, so the number of entries is the
// thread count of the whole process, the main thread included.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(NativeOcr, RecognitionThreadsRunTesseractWithoutTeamsOfTheirOwn) {
  // Teams of spinning OpenMP threads under each recognition thread made a
  // page many times slower than one Tesseract process.
  fs::path png = profile_.dir() / "lines.png";
  render_text_png(png, {"First line of text", "Second line of text", "Third line of text"}, 32, 900, 200);
  platform::TesseractRecognition tesseract;
  OcrEngineState engines(&tesseract);
  // The pool has to be in place before the count, or its own threads would look like ones that
  // recognition added.
  engines.pool();
  const size_t before = thread_count();
  auto result = recognize_file(engines, png.string(), "en");
  ASSERT_TRUE(result) << json(result.error()).dump();
  EXPECT_EQ(result->regions.size(), 3u);
  // OpenMP runtimes commonly keep their workers waiting after a parallel region, so a team started
  // during the read would still show up here although the read is over.
  EXPECT_EQ(thread_count(), before);
}

TEST_F(NativeOcr, SmallImagesAreReadEnlargedAndBoxedInTheirOwnPixels) {
  fs::path png = profile_.dir() / "small.png";
  render_text_png(png, {"Hello"}, 14, 60, 24);  // shorter side 24: read at 3 x
  platform::TesseractRecognition tesseract;
  OcrEngineState engines(&tesseract);
  auto result = recognize_file(engines, png.string(), "en");
  ASSERT_TRUE(result) << json(result.error()).dump();
  EXPECT_EQ(result->text, "Hello");
  ASSERT_EQ(result->regions.size(), 1u);
  // In the enlarged picture of 180 x 72 the word ends near x 127, so this bound holds only if the
  // box was divided by 3 again.
  EXPECT_LE(result->regions[0].bbox.x + result->regions[0].bbox.width, 60.5f);
  EXPECT_LE(result->regions[0].bbox.y + result->regions[0].bbox.height, 24.5f);
}

TEST_F(NativeOcr, ErrorsCarryTheirKinds) {
  platform::FakeTextRecognition fake;
  OcrEngineState engines(&fake);
  fs::path png = profile_.dir() / "any.png";
  // The picture is valid, so the refusals that follow can come from the language alone.
  render_text_png(png, {"x"}, 20, 80, 80);

  auto missing_pack = recognize_file(engines, png.string(), "xx-ZZ");
  ASSERT_FALSE(missing_pack);
  // The whole object is compared: it has no other keys, and it carries the tag as the caller wrote
  // it, not the name of a pack.
  EXPECT_EQ(json(missing_pack.error()), (json{{"kind", "lang_pack_missing"}, {"lang", "xx-ZZ"}}));
  auto warned = log_lines("[ocr] Tesseract engine creation failed (lang pack missing for 'xx-ZZ'): ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("WARN"), std::string::npos) << warned[0];
  // "Auto" is a tag like any other; "de" is not installed in the double.
  EXPECT_EQ(json(recognize_file(engines, png.string(), "Auto").error())["lang"], "Auto");
  EXPECT_EQ(json(recognize_file(engines, png.string(), "de-DE").error())["kind"], "lang_pack_missing");
  // A malformed tag gets the same kind as a well-formed one without a pack, so callers have one
  // case to handle.
  EXPECT_EQ(json(recognize_file(engines, png.string(), "not a tag!").error())["kind"], "lang_pack_missing");

  // "en" has a pack in the double, so the call gets past the language and fails on the file.
  auto no_file = recognize_file(engines, (profile_.dir() / "none.png").string(), "en");
  ASSERT_FALSE(no_file);
  // The reason goes with the kind, so the OCR window can say why.
  EXPECT_EQ(json(no_file.error()), (json{{"kind", "file_read_failed"}, {"message", "No such file or directory (os error 2)"}}));
  fs::path text_file = profile_.dir() / "notes.png";
  // The temporary stream is closed at the end of this statement, so the words are on disk before
  // the read. The name ends in .png, but the content decides.
  std::ofstream(text_file) << "not an image";
  json unreadable = json(recognize_file(engines, text_file.string(), "en").error());
  EXPECT_EQ(unreadable["kind"], "file_read_failed");
  // Only the start is fixed, because the rest of the message comes from the decoder.
  EXPECT_TRUE(unreadable["message"].get<std::string>().starts_with("could not decode the image: ")) << unreadable;
}

TEST_F(NativeOcr, OnlyALeadingVerbatimPrefixIsStripped) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\/tmp/a.png"), "/tmp/a.png");
  EXPECT_EQ(strip_verbatim_prefix("/tmp/x\\\\?\\y.png"), "/tmp/x\\\\?\\y.png");
}

TEST_F(NativeOcr, DoubleAnswersTheScenarioWordsAsRowsAndRegions) {
  // Two words share the row at y 10 and a third stands alone at y 80, which gives one row to join
  // and one gap to judge.
  testing::TestHost host(json{{"ocrLines", json::array({json::array({{{"text", "Hello"}, {"x", 10}, {"y", 10}, {"width", 50}, {"height", 20}},
                                                                     {{"text", "world"}, {"x", 70}, {"y", 10}, {"width", 50}, {"height", 20}}}),
                                                        json::array({{{"text", "again"}, {"x", 10}, {"y", 80}, {"width", 50}, {"height", 20}}})})}});
  fs::path png = profile_.dir() / "any.png";
  render_text_png(png, {"x"}, 20, 200, 200);
  auto reply = host.call("native_ocr", {{"imagePath", png.string()}, {"lang", "auto"}, {"cjkLatinSpace", true}, {"useNativeTextJoin", false}});
  ASSERT_TRUE(reply.ok()) << reply.error().dump();
  // Words in a row are joined by a space. The first row ends at y 30 and the next starts at 80, a
  // gap of 50 between rows 20 high, and that comes out as an empty line.
  EXPECT_EQ(reply.value()["text"], "Hello world\n\nagain");
  ASSERT_EQ(reply.value()["regions"].size(), 2u);
  // The region's box encloses both words: it runs from x 10 to 70 + 50 = 120, so its width is 110,
  // with the space between the words included.
  EXPECT_EQ(reply.value()["regions"][0], (json{{"text", "Hello world"}, {"bbox", {{"x", 10}, {"y", 10}, {"width", 110}, {"height", 20}}}}));
  auto bad = host.call("native_ocr", {{"imagePath", png.string()}, {"lang", "xx-ZZ"}, {"cjkLatinSpace", true}, {"useNativeTextJoin", false}});
  EXPECT_EQ(bad.error(), (json{{"kind", "lang_pack_missing"}, {"lang", "xx-ZZ"}}));
  EXPECT_EQ(host.call("native_ocr_supported_languages").value(), (json::array({{{"code", "auto"}, {"label", "Auto"}}, {{"code", "en"}, {"label", "English"}}})));
}

TEST(OcrLanguages, TagsPacksAndTheAutoSet) {
  EXPECT_EQ(pack_for_tag("en-US"), "eng");
  EXPECT_EQ(pack_for_tag("de"), "deu");
  EXPECT_EQ(pack_for_tag("ja"), "jpn");
  // Chinese has two packs, so here the rest of the tag decides: CN or Hans gives the simplified
  // one, TW or Hant the traditional one. For en-US the region makes no difference.
  EXPECT_EQ(pack_for_tag("zh-CN"), "chi_sim");
  EXPECT_EQ(pack_for_tag("zh-Hans"), "chi_sim");
  EXPECT_EQ(pack_for_tag("zh-TW"), "chi_tra");
  EXPECT_EQ(pack_for_tag("zh-Hant-HK"), "chi_tra");
  EXPECT_EQ(pack_for_tag("xx-ZZ"), "");
  // Two of the tags above lead to chi_sim, but the way back gives just one, the form with the
  // region.
  EXPECT_EQ(tag_for_pack("chi_sim"), "zh-CN");
  // The guards set all four locale variables, so the result does not depend on the machine. A
  // value of nullopt leaves the variable unset.
  testing::ScopedEnv language("LANGUAGE", "de_AT:fr");
  testing::ScopedEnv all("LC_ALL", std::nullopt);
  testing::ScopedEnv messages("LC_MESSAGES", "C");
  testing::ScopedEnv lang("LANG", "zh_CN.UTF-8");
  // From LANGUAGE, de_AT gives deu, and fr is passed over because fra is not among the packs. C
  // names no language, and zh_CN.UTF-8 from LANG adds chi_sim. English comes last although no
  // variable asks for it, and osd is left out since it is no language.
  EXPECT_EQ(auto_packs({"chi_sim", "deu", "eng", "osd"}), (std::vector<std::string>{"deu", "chi_sim", "eng"}));
  // Five packs give four entries: equ and osd hold equation and orientation data, not languages,
  // and "auto" is put in front.
  auto list = list_ocr_languages({"chi_sim", "deu", "eng", "equ", "osd"});
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].code, "auto");
  EXPECT_EQ(list[1].code, "zh-CN");
  EXPECT_EQ(list[2].code, "de");
  EXPECT_EQ(list[3].code, "en");
  EXPECT_FALSE(list[2].label.empty());
  // Even without packs the list is not empty.
  EXPECT_EQ(list_ocr_languages({}).size(), 1u);
}

TEST(OcrUpscale, FactorsFollowTheShorterSide) {
  // An out_w of 0 stands for "not enlarged", where the function returns nothing.
  struct Case {
    int w, h;
    int out_w, out_h;
  };
  // The shorter side picks the factor: 20 and 10 give 3, 30 gives 2, and 60 is large enough
  // already. In 59 x 10 the height decides, so the result is 177 x 30.
  for (const Case& c : {Case{20, 500, 60, 1500}, Case{30, 30, 60, 60}, Case{59, 10, 177, 30}, Case{60, 60, 0, 0}}) {
    platform::RgbaImage image{std::vector<uint8_t>(size_t(c.w) * c.h * 4, 200), c.w, c.h};
    auto up = upscale_small_image(image);
    if (c.out_w == 0) {
      EXPECT_FALSE(up);
      continue;
    }
    ASSERT_TRUE(up);
    EXPECT_EQ(up->image.width, c.out_w);
    EXPECT_EQ(up->image.height, c.out_h);
    EXPECT_EQ(up->image.rgba[0], 200);  // a flat image stays flat
  }
}

TEST(OcrBands, CutsFallInBlankRowsNearEvenSplits) {
  // 400 rows: ink on rows 0-89, 110-189, 210-389; blank elsewhere.
  platform::RgbaImage image{std::vector<uint8_t>(100 * 400 * 4, 255), 100, 400};
  // Sets only the red byte of the pixel in column 50 to 0, for rows from up to but not including
  // to. That one darker pixel must be enough for a row to count as inked.
  auto ink = [&](int from, int to) {
    for (int y = from; y < to; ++y) image.rgba[(size_t(y) * 100 + 50) * 4] = 0;
  };
  ink(0, 90);
  ink(110, 190);
  ink(210, 390);
  // Four even bands of 400 rows would be cut at 100, 200 and 300. Row 300 lies inside the ink of
  // 210-389, so that cut is dropped and the last band runs from 200 to 400.
  auto bands = cut_bands(image, 4, 96);
  // Cuts in the middles of the gaps at 90-109 and 190-209; none near 300.
  ASSERT_EQ(bands.size(), 3u);
  // bottom is the row after the band's last one. It equals the next band's top, so no row is lost
  // or read twice.
  EXPECT_EQ(bands[0].bottom, 100u);
  EXPECT_EQ(bands[1].top, 100u);
  EXPECT_EQ(bands[1].bottom, 200u);
  EXPECT_EQ(bands[2].bottom, 400u);
  EXPECT_EQ(cut_bands(image, 1, 96).size(), 1u);
  ink(0, 400);  // ink on every row: no cut at all
  EXPECT_EQ(cut_bands(image, 4, 96).size(), 1u);
}

TEST(OcrEngines, SmallTextIsEnlargedWithinItsBounds) {
  struct Case {
    float line_height;
    uint32_t width, height, factor;
  };
  // The factor is about 32 divided by the line height: 32 / 11 is 2.9 and gives 3, while 32 / 5 is
  // 6.4 and is held at 4. At 3 times, 2000 x 1500 becomes 27 million pixels and passes, but 4000 x
  // 3000 would become 108 million. It then stays at 1 and does not fall back to 2.
  const Case cases[] = {
      {0, 600, 200, 1},       // no line found
      {20, 600, 200, 1},      // readable already
      {16, 600, 200, 2},      // to about 32 pixels
      {11, 600, 200, 3},
      {5, 600, 200, 4},       // at most 4 times
      {11, 4000, 3000, 1},    // 3 times would pass the pixel budget
      {11, 2000, 1500, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(small_text_factor(c.line_height, c.width, c.height), c.factor) << c.line_height << " " << c.width;
  }
}

TEST(OcrEngines, SetsAreSharedAndTheLeastRecentlyUsedIsFreed) {
  platform::FakeTextRecognition fake;
  fake.set_packs({"eng", "deu", "fra"});
  OcrEnginePool pool(&fake, 2, 2);
  // Sixteen bytes are 2 x 2 white pixels of four bytes each. The double needs no real text, as
  // these tests look only at whether a read succeeded.
  auto image = std::make_shared<const platform::RgbaImage>(platform::RgbaImage{std::vector<uint8_t>(16, 255), 2, 2});
  // Waits for the answer before returning, so the reads happen strictly in the order written. The
  // order of last use, and with it the set that is freed, depends on that.
  auto read = [&](std::vector<std::string> packs) {
    std::promise<bool> done;
    pool.recognize(packs, image, 1.0, [&](Result<PooledPage, PoolError> r) { done.set_value(r.ok()); });
    return done.get_future().get();
  };
  EXPECT_TRUE(read({"eng"}));
  EXPECT_TRUE(read({"eng"}));
  // The second read of the same packs must reuse the engine of the first.
  EXPECT_EQ(fake.engines_created(), 1);
  EXPECT_TRUE(read({"deu"}));
  EXPECT_TRUE(read({"fra"}));  // a third set: eng, used longest ago, goes
  EXPECT_EQ(pool.sets(), 2u);
  EXPECT_EQ(pool.engines_of({"eng"}), 0u);
  EXPECT_EQ(pool.engines_of({"fra"}), 1u);
  std::promise<PoolError> failed;
  // The double has no jpn pack, so no engine can be made. The error must say so through its engine
  // flag and still arrive by the callback.
  pool.recognize({"jpn"}, image, 1.0, [&](Result<PooledPage, PoolError> r) { failed.set_value(r.error()); });
  auto e = failed.get_future().get();
  EXPECT_TRUE(e.engine);
}

TEST(OcrEngines, EnginesLeftUnusedAreFreedAndMadeAgainOnTheNextRead) {
  platform::FakeTextRecognition fake;
  fake.set_packs({"eng"});
  // Engines may stay idle for only 20 ms here, so the test sees them freed without a long wait.
  OcrEnginePool pool(&fake, 2, 2, std::chrono::milliseconds(20));
  auto image = std::make_shared<const platform::RgbaImage>(platform::RgbaImage{std::vector<uint8_t>(16, 255), 2, 2});
  auto read = [&] {
    std::promise<bool> done;
    pool.recognize({"eng"}, image, 1.0, [&](Result<PooledPage, PoolError> r) { done.set_value(r.ok()); });
    return done.get_future().get();
  };
  auto freed = [&] { return pool.sets() == 0; };
  EXPECT_TRUE(read());
  // The freeing happens some time after the read has answered, so the test polls for it and does
  // not check once.
  EXPECT_TRUE(testing::eventually(freed));
  EXPECT_TRUE(testing::eventually([&] { return fake.caches_released() == 1; }));  // with the last engine
  EXPECT_TRUE(read());
  // The first engine is gone by now, so this read had to make a second one.
  EXPECT_EQ(fake.engines_created(), 2);
  EXPECT_TRUE(testing::eventually(freed));
  // Warming makes an engine without a read and has no callback here, so the count of engines made
  // is the sign that it happened.
  pool.warm({"eng"});
  EXPECT_TRUE(testing::eventually([&] { return fake.engines_created() == 3; }));
  EXPECT_TRUE(testing::eventually(freed));  // a warmed engine nobody takes goes as well
}

}  // namespace
}  // namespace velnor::ocr
