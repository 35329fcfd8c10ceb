// Turns recognised words into reading text: visual rows, joins with or
// without spaces by script and punctuation, paragraphs by vertical gaps, one
// region per row, NFC; and the helpers that find the word under a cursor,
// counted in UTF-16 units as the web UI counts string positions. Pure
// functions only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velnor::ocr {

// One recognised word; pixels of the recognised image, origin top left.
struct OcrWord {
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  uint32_t block = 0;  // the text block of the page layout (a column); rows never span blocks
};

using OcrLine = std::vector<OcrWord>;
using OcrRow = std::vector<OcrWord>;
using WordRefs = std::vector<const OcrWord*>;

struct OcrBox {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct OcrRegion {
  std::string text;
  OcrBox bbox;
};

enum class ScriptClass { Latin, Cjk, Hangul, Thai, Other };

struct Utf16CharEntry {
  size_t byte_offset = 0;
  uint32_t utf16_start = 0;
  uint32_t utf16_end = 0;
  char32_t ch = 0;
};

struct CursorWordSpan {
  std::string word;
  uint32_t index_in_word = 0;
  uint32_t start = 0;
  uint32_t end = 0;
};

ScriptClass classify_ocr_script(char32_t cp);
bool is_word_separator(char32_t cp);

// The words of one row, in reading order, joined by the spacing rules.
std::string join_ocr_words(const WordRefs& words, bool cjk_latin_space);
// Regroups the engine's lines into visual rows (creation order); the lines
// of a row are ordered by their left edge, each keeping the engine's word order.
std::vector<OcrRow> group_ocr_rows(std::vector<OcrLine> lines);
// Rows joined with "\n", paragraphs (split at large vertical gaps and
// between text blocks) with "\n\n".
std::string join_ocr_paragraphs(const std::vector<WordRefs>& rows, bool cjk_latin_space);
std::optional<OcrRegion> build_row_region(const OcrRow& row, bool cjk_latin_space);
std::string nfc_normalize(std::string_view text);

uint32_t estimate_cursor_char_index(std::string_view word, float x, float width, float cursor_x);
std::vector<Utf16CharEntry> utf16_char_table(std::string_view text);
CursorWordSpan word_at_utf16_index(std::string_view text, uint32_t index);
std::string normalize_ocr_dashes(const std::vector<char32_t>& chars);

// Helpers of the row and cursor code.
WordRefs refs_of(const OcrRow& row);
std::vector<WordRefs> refs_of(const std::vector<OcrRow>& rows);
std::u16string to_utf16(std::string_view text);
std::vector<char32_t> code_points(std::string_view text);
std::string to_utf8(char32_t cp);

}  // namespace velnor::ocr
