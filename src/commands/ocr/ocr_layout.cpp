/*
 * Turns recognised words and their boxes into readable text, and finds the word at a text
 * position. Engine lines are merged into rows by block, height and distance; rows then become
 * either regions with one box each or text split into paragraphs, and both use the same word
 * joiner. The cursor side counts in UTF-16 units: one step estimates a unit index from a
 * horizontal position, another cuts the word out around such an index. Joining works on pointers
 * into the rows, so the rows must stay alive and unchanged meanwhile.
 */
#include "commands/ocr/ocr_layout.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/text.h"

namespace velnor::ocr {
namespace {

// Mean vertical centre and mean height of a group of words; both are 0 for an empty group.
struct Stats {
  float centre = 0;
  float height = 0;
};

Stats stats_of(const std::vector<OcrWord>& words) {
  if (words.empty()) return {};
  float c = 0, h = 0;
  for (const auto& w : words) {
    c += w.y + 0.5f * w.height;
    h += w.height;
  }
  auto n = static_cast<float>(words.size());
  return {c / n, h / n};
}

Stats stats_of(const WordRefs& words) {
  if (words.empty()) return {};
  float c = 0, h = 0;
  for (const auto* w : words) {
    c += w->y + 0.5f * w->height;
    h += w->height;
  }
  auto n = static_cast<float>(words.size());
  return {c / n, h / n};
}

struct Extent {
  float left = 0;
  float right = 0;
};

// An empty line yields an inverted extent, with left at the largest float. It therefore sorts
// behind all others, and horizontally_near has to test for emptiness before using it.
Extent extent_of(const std::vector<OcrWord>& words) {
  Extent e{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
  for (const auto& w : words) {
    e.left = std::min(e.left, w.x);
    e.right = std::max(e.right, w.x + w.width);
  }
  return e;
}

bool horizontally_near(const std::vector<OcrWord>& row, const std::vector<OcrWord>& line, float m) {
  if (row.empty() || line.empty()) return true;
  Extent r = extent_of(row), l = extent_of(line);
  if (r.right >= l.left && l.right >= r.left) return true;
  float gap = r.right < l.left ? l.left - r.right : r.left - l.right;
  return gap < 4.0f * m;
}

bool in(char32_t cp, std::initializer_list<char32_t> set) { return std::find(set.begin(), set.end(), cp) != set.end(); }

bool no_space_before(char32_t cp) {
  return in(cp, {0x21, 0x29, 0x2C, 0x2E, 0x3A, 0x3B, 0x3F, 0x5D, 0x7D, 0x2019, 0x201D, 0x2026, 0x3001, 0x3002, 0x300B,
                 0x300D, 0x300F, 0x3011, 0xFF01, 0xFF09, 0xFF0C, 0xFF1A, 0xFF1B, 0xFF1F});
}

bool no_space_after(char32_t cp) {
  return in(cp, {0x28, 0x5B, 0x7B, 0x2018, 0x201C, 0x300A, 0x300C, 0x300E, 0x3010, 0xFF08});
}

// Characters trimmed from both ends of a word, while inside it they stay. "$", "%" and "&" lie
// outside the ranges, so "$5," is trimmed to "$5".
bool is_edge_punctuation(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x23) || (c >= 0x28 && c <= 0x2F) ||
         (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5D) || c == 0x5F || c == 0x60 || (c >= 0x7B && c <= 0x7E) ||
         (c >= 0x2010 && c <= 0x2015) ||
         in(c, {0x2018, 0x2019, 0x201C, 0x201D, 0x2026, 0x2212, 0x3001, 0x3002, 0xFE58, 0xFE63, 0xFF01, 0xFF08, 0xFF09,
                0xFF0C, 0xFF0D, 0xFF1A, 0xFF1B, 0xFF1F}) ||
         (c >= 0x300A && c <= 0x3011);
}

// Each of these takes a single UTF-16 unit, so replacing one by "-" leaves offsets into the word
// unchanged.
bool is_dash_variant(char32_t c) {
  return c == 0x2D || (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xFE58 || c == 0xFE63 || c == 0xFF0D;
}

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// CJK punctuation and full-width forms: the script's own text runs on
// across them without a space.
bool is_cjk_punctuation(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
         (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

bool unspaced(ScriptClass s) { return s == ScriptClass::Cjk || s == ScriptClass::Hangul || s == ScriptClass::Thai; }

// The walk cannot be stopped early, so the flag keeps the first code point from being overwritten.
// Empty text gives 0.
char32_t first_cp(std::string_view s) {
  char32_t out = 0;
  bool done = false;
  text::for_each_code_point(s, [&](char32_t cp, std::string_view) {
    if (!done) out = cp;
    done = true;
  });
  return out;
}

char32_t last_cp(std::string_view s) {
  char32_t out = 0;
  text::for_each_code_point(s, [&](char32_t cp, std::string_view) { out = cp; });
  return out;
}

// Punctuation is decided before script, as it overrides it: no space goes before "," or after "("
// whatever the neighbours are. Between Latin, which includes digits here, and an unspaced script
// the caller's flag decides.
bool space_allowed(const OcrWord& p, const OcrWord& c, bool cjk_latin_space) {
  if (p.text.empty() || c.text.empty()) return true;
  char32_t first = first_cp(c.text), last = last_cp(p.text);
  if (no_space_before(first)) return false;
  if (no_space_after(last)) return false;
  if (is_cjk_punctuation(last) || is_cjk_punctuation(first)) return false;
  ScriptClass a = classify_ocr_script(last), b = classify_ocr_script(first);
  if (unspaced(a) && unspaced(b)) return false;
  if ((a == ScriptClass::Latin && unspaced(b)) || (unspaced(a) && b == ScriptClass::Latin)) return cjk_latin_space;
  return true;
}

uint32_t utf16_length(std::string_view s) { return static_cast<uint32_t>(to_utf16(s).size()); }

}  // namespace

// Digits and full-width letters count as Latin. Scripts without a class of their own, Cyrillic for
// example, become Other and are spaced like ordinary words.
ScriptClass classify_ocr_script(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 0xC0 && c <= 0x2AF) ||
      (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0xA720 && c <= 0xA7FF) || (c >= 0xFF10 && c <= 0xFF19) ||
      (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A)) {
    return ScriptClass::Latin;
  }
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
      (c >= 0x3041 && c <= 0x3096) || (c >= 0x309D && c <= 0x309F) || (c >= 0x31F0 && c <= 0x31FF) ||
      (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FD && c <= 0x30FF)) {
    return ScriptClass::Cjk;
  }
  if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0xA960 && c <= 0xA97F) ||
      (c >= 0xD7B0 && c <= 0xD7FF)) {
    return ScriptClass::Hangul;
  }
  if (c >= 0x0E00 && c <= 0x0E7F) return ScriptClass::Thai;
  return ScriptClass::Other;
}

// Hyphens and dots are not separators, so "well-known" and "file.txt" are first taken whole and
// dealt with later in word_at_utf16_index. Apostrophes are, so "don't" is split.
bool is_word_separator(char32_t c) {
  return text::is_unicode_white_space(c) ||
         in(c, {0x22, 0x27, 0x28, 0x29, 0x2F, 0x3C, 0x3E, 0x5B, 0x5C, 0x5D, 0x7B, 0x7D, 0x2018, 0x2019, 0x201C, 0x201D,
                0xFF08, 0xFF09}) ||
         (c >= 0x300A && c <= 0x3011);
}

std::string join_ocr_words(const WordRefs& words, bool cjk_latin_space) {
  if (words.empty()) return {};
  std::string out = words[0]->text;
  for (size_t i = 1; i < words.size(); ++i) {
    const OcrWord& p = *words[i - 1];
    const OcrWord& c = *words[i];
    float gap = c.x - (p.x + p.width);
    // Boxes closer than a fifth of the smaller height are taken as one word that was split. With
    // heights 20 and 30 the threshold is 4: a gap of 3 joins, a gap of 5 gets a space if the
    // characters allow one. Overlapping boxes have a negative gap and are left to the character
    // rules alone.
    float threshold = 0.2f * std::max(1.0f, std::min(p.height, c.height));
    bool joins_directly = gap >= 0 && gap < threshold;
    if (space_allowed(p, c, cjk_latin_space) && !joins_directly) out += ' ';
    out += c.text;
  }
  return out;
}

// Puts each line into the first row that has the same block, a close enough centre and a small
// enough horizontal gap, or opens a new row. Rows keep the order in which their first line
// arrived; they are not sorted vertically.
std::vector<OcrRow> group_ocr_rows(std::vector<OcrLine> lines) {
  std::vector<OcrRow> rows;
  std::vector<Stats> row_stats;
  std::vector<std::vector<OcrLine>> row_lines;  // the engine's lines that make each row
  for (auto& line : lines) {
    Stats ls = stats_of(line);
    const uint32_t block = line.empty() ? 0 : line.front().block;
    bool placed = false;
    for (size_t r = 0; r < rows.size(); ++r) {
      if (!rows[r].empty() && !line.empty() && rows[r].front().block != block) continue;
      float m = std::max(row_stats[r].height, ls.height);
      // Centres must differ by less than half the larger mean height: at height 20, centres 100
      // and 109 share a row, 100 and 110 do not.
      if (!(std::fabs(row_stats[r].centre - ls.centre) < 0.5f * m)) continue;
      if (!horizontally_near(rows[r], line, m)) continue;
      // The words are copied here because the line itself is moved into row_lines just below; the
      // copy must come first. The row's stats are then renewed, so the next line is compared with
      // the whole row.
      rows[r].insert(rows[r].end(), line.begin(), line.end());
      row_stats[r] = stats_of(rows[r]);
      row_lines[r].push_back(std::move(line));
      placed = true;
      break;
    }
    if (!placed) {
      // Copied before the move two lines down, which empties the line.
      rows.push_back(line);
      row_stats.push_back(ls);
      row_lines.emplace_back().push_back(std::move(line));
    }
  }
  // The engine's order of words within a line is its reading order (its
  // boxes of CJK characters overlap and would sort wrongly); only lines that
  // share a row are put in order, by their left edge.
  for (size_t r = 0; r < rows.size(); ++r) {
    auto& parts = row_lines[r];
    // A row made of one line keeps the engine's word order untouched.
    if (parts.size() < 2) continue;
    std::stable_sort(parts.begin(), parts.end(), [](const OcrLine& a, const OcrLine& b) {
      return extent_of(a).left < extent_of(b).left;
    });
    rows[r].clear();
    for (auto& part : parts) {
      for (auto& w : part) rows[r].push_back(std::move(w));
    }
  }
  return rows;
}

std::string join_ocr_paragraphs(const std::vector<WordRefs>& rows, bool cjk_latin_space) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      Stats p = stats_of(rows[i - 1]), c = stats_of(rows[i]);
      float m = std::max(p.height, c.height);
      bool new_paragraph = !rows[i].empty() && !rows[i - 1].empty() && rows[i].front()->block != rows[i - 1].front()->block;
      if (m > 0 && !new_paragraph) {
        // Free space from the bottom of the previous row to the top of this one, both taken from
        // mean values. At height 20, centres 100 and 140 leave 20, under the limit of 24, and give
        // a single line break; centres 100 and 145 leave 25 and start a paragraph. A change of
        // block starts one at any distance.
        float gap = (c.centre - 0.5f * c.height) - (p.centre + 0.5f * p.height);
        new_paragraph = std::max(gap, 0.0f) > 1.2f * m;
      }
      out += new_paragraph ? "\n\n" : "\n";
    }
    out += join_ocr_words(rows[i], cjk_latin_space);
  }
  return out;
}

// The box is the smallest one around all the row's words. An empty row, or one whose text is only
// white space, gives no region.
std::optional<OcrRegion> build_row_region(const OcrRow& row, bool cjk_latin_space) {
  if (row.empty()) return std::nullopt;
  std::string joined = nfc_normalize(join_ocr_words(refs_of(row), cjk_latin_space));
  if (text::trim_unicode(joined).empty()) return std::nullopt;
  float x0 = row[0].x, y0 = row[0].y, x1 = row[0].x + row[0].width, y1 = row[0].y + row[0].height;
  for (const auto& w : row) {
    x0 = std::min(x0, w.x);
    y0 = std::min(y0, w.y);
    x1 = std::max(x1, w.x + w.width);
    y1 = std::max(y1, w.y + w.height);
  }
  return OcrRegion{std::move(joined), OcrBox{x0, y0, x1 - x0, y1 - y0}};
}

// Composes characters into their NFC form, so a letter and its separate accent become one code
// point where one exists. If ICU reports a failure, the text comes back as it was.
std::string nfc_normalize(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString normalized = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// Assumes characters of equal width. A word of 5 units at x 100, 50 wide, with the cursor at 125
// gives 0.5 * 5 = 2.5, so index 2; a cursor left or right of the box gives the first or last unit.
uint32_t estimate_cursor_char_index(std::string_view word, float x, float width, float cursor_x) {
  std::u16string units = to_utf16(word);
  auto n = static_cast<uint32_t>(units.size());
  // Written as a negation so that a NaN width is caught along with zero and negative ones.
  if (n == 0 || !(width > 0)) return 0;
  float r = (cursor_x - x) / width;
  // clamp would let a NaN through, and converting that to an integer is undefined.
  if (std::isnan(r)) r = 0;
  r = std::clamp(r, 0.0f, 1.0f);
  double scaled = std::floor(static_cast<double>(n) * r);
  uint32_t i = scaled <= 0 ? 0 : scaled >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(scaled);
  i = std::min(i, n - 1);
  // An index between the two halves of a surrogate pair moves on to the next character. When the
  // pair ends the word, the result equals the unit count, which word_at_utf16_index accepts as
  // past the end.
  if (i > 0 && units[i - 1] >= 0xD800 && units[i - 1] <= 0xDBFF && units[i] >= 0xDC00 && units[i] <= 0xDFFF) return i + 1;
  return i;
}

std::vector<Utf16CharEntry> utf16_char_table(std::string_view text) {
  std::vector<Utf16CharEntry> out;
  uint32_t counter = 0;
  text::for_each_code_point(text, [&](char32_t cp, std::string_view bytes) {
    uint32_t units = cp > 0xFFFF ? 2 : 1;
    // The byte offset comes from pointer subtraction, so it relies on the callback's views
    // pointing into the text itself.
    out.push_back({static_cast<size_t>(bytes.data() - text.data()), counter, counter + units, cp});
    counter += units;
  });
  return out;
}

// Finds the character holding the index, widens to the separators on both sides, trims punctuation
// off the ends and tidies what is left. For "see foo, bar" and index 5 the span is first "foo,",
// then "foo", with start 4, end 7 and index_in_word 1.
CursorWordSpan word_at_utf16_index(std::string_view text, uint32_t index) {
  if (text.empty()) return {};
  auto table = utf16_char_table(text);
  size_t n = table.size();
  uint32_t total = table.back().utf16_end;
  // An index at or past the end of the text falls back to the last character.
  size_t m = n - 1;
  for (size_t k = 0; k < n; ++k) {
    if (table[k].utf16_end > index) {
      m = k;
      break;
    }
  }
  size_t t = 0;
  for (size_t k = m; k-- > 0;) {
    if (is_word_separator(table[k].ch)) {
      t = k + 1;
      break;
    }
  }
  size_t u = n;
  for (size_t k = m + 1; k < n; ++k) {
    if (is_word_separator(table[k].ch)) {
      u = k;
      break;
    }
  }
  size_t i = t;
  while (i < u && is_edge_punctuation(table[i].ch)) ++i;
  // Nothing but punctuation: the word is empty and the span has no length, placed at the character
  // that was hit.
  if (i == u) return CursorWordSpan{"", 0, table[m].utf16_start, table[m].utf16_start};
  while (u > i && is_edge_punctuation(table[u - 1].ch)) --u;
  size_t from = table[i].byte_offset;
  size_t to = u == n ? text.size() : table[u].byte_offset;
  std::string word(text.substr(from, to - from));
  uint32_t start = table[i].utf16_start;
  uint32_t span_end = u == n ? total : table[u].utf16_start;
  auto chars = code_points(word);
  // A dash is only changed between two neighbours, so shorter words cannot be affected.
  if (chars.size() > 2) word = normalize_ocr_dashes(chars);
  // With a single dot followed by at most 8 letters, and a letter somewhere before it, the word
  // ends at the dot: "end.The" becomes "end". "3.14" stays whole, as digits follow its dot.
  if (std::count(word.begin(), word.end(), '.') == 1) {
    size_t p = word.find('.');
    std::string_view after = std::string_view(word).substr(p + 1);
    std::string_view before = std::string_view(word).substr(0, p);
    bool after_letters = after.size() < 9 && std::all_of(after.begin(), after.end(), is_ascii_letter);
    bool before_letter = std::any_of(before.begin(), before.end(), is_ascii_letter);
    if (p > 0 && after_letters && before_letter) word.resize(p);
  }
  uint32_t len = utf16_length(word);
  // Signed, because the index may lie before start when it hit trimmed leading punctuation. The
  // clamp below then gives 0, and an index behind the word gives the word's length.
  int64_t offset = static_cast<int64_t>(index) - start;
  CursorWordSpan span;
  span.index_in_word = static_cast<uint32_t>(std::min<int64_t>(len, std::max<int64_t>(offset, 0)));
  span.start = start;
  // Uses the shorter of the trimmed span and the final word, so a word cut at its dot also ends
  // its span there.
  span.end = start + std::min(span_end - start, len);
  span.word = std::move(word);
  return span;
}

// Only dashes between two ASCII letters or digits become "-": "10–12" turns into "10-12", while a
// dash at either end or next to a space is kept.
std::string normalize_ocr_dashes(const std::vector<char32_t>& chars) {
  std::string out;
  for (size_t k = 0; k < chars.size(); ++k) {
    char32_t c = chars[k];
    if (is_dash_variant(c) && k > 0 && k + 1 < chars.size() && is_ascii_alnum(chars[k - 1]) &&
        is_ascii_alnum(chars[k + 1])) {
      c = U'-';
    }
    out += to_utf8(c);
  }
  return out;
}

// The pointers refer to the row's own elements, so changing or destroying the row leaves them
// dangling.
WordRefs refs_of(const OcrRow& row) {
  WordRefs out;
  out.reserve(row.size());
  for (const auto& w : row) out.push_back(&w);
  return out;
}

std::vector<WordRefs> refs_of(const std::vector<OcrRow>& rows) {
  std::vector<WordRefs> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(refs_of(row));
  return out;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  text::for_each_code_point(text, [&](char32_t cp, std::string_view) {
    if (cp > 0xFFFF) {
      // For U+1F600 the remainder is 0xF600; its upper bits give 0xD83D and its lower ten bits
      // 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  });
  return out;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  text::for_each_code_point(text, [&](char32_t cp, std::string_view) { out.push_back(cp); });
  return out;
}

// Expects a valid code point, as nothing above U+10FFFF is refused. U+2013 takes the three-byte
// branch and gives E2 80 93.
std::string to_utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

}  // namespace velnor::ocr
