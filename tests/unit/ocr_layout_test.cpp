// Rows, joins, paragraphs, regions and the cursor-word helpers of the OCR layout.
#include <gtest/gtest.h>

#include "commands/ocr/ocr_layout.h"

namespace velnor::ocr {
namespace {

OcrWord w(std::string text, float x, float y, float width, float height) { return {std::move(text), x, y, width, height}; }

std::string join(const std::vector<OcrWord>& words, bool cjk_latin_space = false) {
  return join_ocr_words(refs_of(words), cjk_latin_space);
}

TEST(OcrLayout, WordJoinsFollowGapsScriptsAndPunctuation) {
  struct Case {
    std::vector<OcrWord> words;
    bool cjk_latin_space;
    std::string expected;
  };
  const Case cases[] = {
      {{w("Hel", 0, 0, 30, 20), w("lo", 32, 0, 20, 20)}, false, "Hello"},          // gap 2 < 0.2 x 20
      {{w("Hel", 0, 0, 30, 20), w("lo", 29, 0, 20, 20)}, false, "Hel lo"},         // overlap gives a space
      {{w("Hel", 0, 0, 30, 20), w("lo", 34, 0, 20, 20)}, false, "Hel lo"},         // gap 4 = threshold
      {{w("a", 0, 0, 5, 0.5f), w("b", 5.1f, 0, 5, 0.5f)}, false, "ab"},            // threshold 0.2 px below 1 px
      {{w("a", 0, 0, 5, 0.5f), w("b", 5.3f, 0, 5, 0.5f)}, false, "a b"},
      {{w("Hello", 0, 0, 50, 20), w(",", 60, 0, 5, 20)}, false, "Hello,"},
      {{w("(", 0, 0, 5, 20), w("x", 20, 0, 5, 20), w(")", 40, 0, 5, 20)}, false, "(x)"},
      {{w("\xEF\xBC\x88", 0, 0, 5, 20), w("x", 20, 0, 5, 20)}, false, "\xEF\xBC\x88x"},  // fullwidth (
      {{w("\xE4\xB8\xAD", 0, 0, 20, 20), w("\xE6\x96\x87", 200, 0, 20, 20)}, true, "\xE4\xB8\xAD\xE6\x96\x87"},
      {{w("abc", 0, 0, 20, 20), w("\xE4\xB8\xAD", 40, 0, 20, 20)}, false, "abc\xE4\xB8\xAD"},
      {{w("abc", 0, 0, 20, 20), w("\xE4\xB8\xAD", 40, 0, 20, 20)}, true, "abc \xE4\xB8\xAD"},
      {{w("abc", 0, 0, 20, 20), w("\xE4\xB8\xAD", 21, 0, 20, 20)}, true, "abc\xE4\xB8\xAD"},
      {{w("\xD0\xB4\xD0\xB0", 0, 0, 20, 20), w("\xE4\xB8\xAD", 40, 0, 20, 20)}, false, "\xD0\xB4\xD0\xB0 \xE4\xB8\xAD"},
      // CJK punctuation (，、。) runs on without a space, before and after.
      {{w("\xE5\xA5\xBD\xEF\xBC\x8C", 0, 0, 40, 20), w("\xE9\x80\x82", 60, 0, 20, 20)}, true,
       "\xE5\xA5\xBD\xEF\xBC\x8C\xE9\x80\x82"},
      {{w("\xE4\xB9\xA6\xE3\x80\x81", 0, 0, 40, 20), w("\xE5\x86\x99", 60, 0, 20, 20)}, true,
       "\xE4\xB9\xA6\xE3\x80\x81\xE5\x86\x99"},
      {{w("OK", 0, 0, 40, 20), w("\xE3\x80\x82", 60, 0, 20, 20)}, true, "OK\xE3\x80\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.words, c.cjk_latin_space), c.expected);
  EXPECT_EQ(join({}), "");
}

TEST(OcrLayout, LinesMergeIntoRowsByCentreAndHorizontalGap) {
  // Same height, 3 x height apart: one row, sorted by centre; 5 x apart: two rows.
  auto merged = group_ocr_rows({{w("right", 160, 0, 40, 20)}, {w("left", 0, 0, 100, 20)}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0][0].text, "left");
  EXPECT_EQ(group_ocr_rows({{w("a", 0, 0, 100, 20)}, {w("b", 200, 0, 40, 20)}}).size(), 2u);
  // A centre exactly 0.5 x the larger height away does not join.
  EXPECT_EQ(group_ocr_rows({{w("a", 0, 0, 100, 20)}, {w("b", 0, 10, 100, 20)}}).size(), 2u);
  EXPECT_EQ(group_ocr_rows({{w("a", 0, 0, 100, 20)}, {w("b", 0, 9, 100, 20)}}).size(), 1u);
}

TEST(OcrLayout, AnEnginesLineKeepsItsWordOrderAndColumnsStayApart) {
  // The engine's boxes of CJK characters overlap: 们 before 我 by centre, yet read 我们.
  auto kept = group_ocr_rows({{w("\xE6\x88\x91", 10, 0, 30, 20), w("\xE4\xBB\xAC", 0, 0, 20, 20),
                               w("\xE8\xAE\xA4\xE4\xB8\xBA", 40, 0, 40, 20)}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(join(kept[0], true), "\xE6\x88\x91\xE4\xBB\xAC\xE8\xAE\xA4\xE4\xB8\xBA");
  // Lines of two text blocks side by side (columns) never share a row, however
  // near; the second block opens a paragraph even right beside the first.
  auto in_block = [](OcrWord word, uint32_t block) {
    word.block = block;
    return word;
  };
  auto columns = group_ocr_rows({{in_block(w("left", 0, 0, 100, 20), 0)}, {in_block(w("down", 0, 25, 100, 20), 0)},
                                 {in_block(w("right", 130, 0, 100, 20), 1)}});
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(join_ocr_paragraphs(refs_of(columns), false), "left\ndown\n\nright");
}

TEST(OcrLayout, ParagraphsBreakOnlyAboveTheGapThreshold) {
  // Heights 10: a gap of exactly 12 continues the paragraph, 13 opens one.
  std::vector<OcrRow> rows{{w("one", 0, 0, 30, 10)}, {w("two", 0, 22, 30, 10)}, {w("three", 0, 45, 30, 10)}};
  EXPECT_EQ(join_ocr_paragraphs(refs_of(rows), false), "one\ntwo\n\nthree");
  EXPECT_EQ(join_ocr_paragraphs({}, false), "");
  std::vector<OcrRow> flat{{w("a", 0, 0, 30, 0)}, {w("b", 0, 500, 30, 0)}};
  EXPECT_EQ(join_ocr_paragraphs(refs_of(flat), false), "a\nb");
}

TEST(OcrLayout, RegionsAreRowBoxesWithNormalisedText) {
  auto region = build_row_region({w("Cafe\xCC\x81", 10, 5, 40, 20), w("au", 60, 2, 20, 30)}, false);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->text, "Caf\xC3\xA9 au");
  EXPECT_FLOAT_EQ(region->bbox.x, 10);
  EXPECT_FLOAT_EQ(region->bbox.y, 2);
  EXPECT_FLOAT_EQ(region->bbox.width, 70);
  EXPECT_FLOAT_EQ(region->bbox.height, 30);
  EXPECT_FALSE(build_row_region({}, false));
  EXPECT_FALSE(build_row_region({w("\xE3\x80\x80", 0, 0, 5, 5)}, false));  // ideographic space only
}

TEST(OcrLayout, CursorIndexStaysInsideTheWordAndNeverSplitsAPair) {
  EXPECT_EQ(estimate_cursor_char_index("hello", 100, 50, 0), 0u);
  EXPECT_EQ(estimate_cursor_char_index("hello", 100, 50, 500), 4u);
  EXPECT_EQ(estimate_cursor_char_index("hello", 100, 0, 120), 0u);
  EXPECT_EQ(estimate_cursor_char_index("", 100, 50, 120), 0u);
  // "a😀b": 4 units; r = 0.5 gives 2, between the two halves of the emoji, so 3.
  EXPECT_EQ(estimate_cursor_char_index("a\xF0\x9F\x98\x80" "b", 0, 40, 20), 3u);
}

TEST(OcrLayout, WordAroundAnIndex) {
  struct Case {
    std::string text;
    uint32_t index;
    std::string word;
    uint32_t index_in_word, start, end;
  };
  const Case cases[] = {
      {"(hello),", 3, "hello", 2, 1, 6},
      {"one two", 100, "two", 3, 4, 7},
      {"end.The", 1, "end", 1, 0, 3},
      {"example.com", 2, "example", 2, 0, 7},
      {"3.14", 1, "3.14", 1, 0, 4},
      {"a.b.c", 1, "a.b.c", 1, 0, 5},
      {".net", 2, "net", 1, 1, 4},  // the leading dot is edge punctuation
      {"ab.c1", 1, "ab.c1", 1, 0, 5},
      {"A\xE2\x80\x90" "1", 0, "A-1", 0, 0, 3},
      {"...", 1, "", 0, 1, 1},
      {"", 0, "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto span = word_at_utf16_index(c.text, c.index);
    EXPECT_EQ(span.word, c.word) << c.text;
    EXPECT_EQ(span.index_in_word, c.index_in_word) << c.text;
    EXPECT_EQ(span.start, c.start) << c.text;
    EXPECT_EQ(span.end, c.end) << c.text;
  }
}

TEST(OcrLayout, DashesBecomeHyphensOnlyBetweenLettersOrDigits) {
  EXPECT_EQ(normalize_ocr_dashes(code_points("A\xE2\x80\x90" "1")), "A-1");
  EXPECT_EQ(normalize_ocr_dashes(code_points("\xE2\x80\x93" "ab")), "\xE2\x80\x93" "ab");
  EXPECT_EQ(normalize_ocr_dashes(code_points("a\xE2\x80\x93 b")), "a\xE2\x80\x93 b");
}

TEST(OcrLayout, ScriptClassesAndSeparators) {
  EXPECT_EQ(classify_ocr_script(U'z'), ScriptClass::Latin);
  EXPECT_EQ(classify_ocr_script(0x3042), ScriptClass::Cjk);
  EXPECT_EQ(classify_ocr_script(0x30FC), ScriptClass::Other);
  EXPECT_EQ(classify_ocr_script(0xAC00), ScriptClass::Hangul);
  EXPECT_EQ(classify_ocr_script(0x0E01), ScriptClass::Thai);
  EXPECT_EQ(classify_ocr_script(0x03B1), ScriptClass::Other);
  EXPECT_TRUE(is_word_separator(U' '));
  EXPECT_TRUE(is_word_separator(0x300C));
  EXPECT_FALSE(is_word_separator(U'.'));
}

}  // namespace
}  // namespace velnor::ocr
