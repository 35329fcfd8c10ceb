/*
 * Reads the text under a screen point: it crops the monitor around the point, paints the program's
 * own windows out of the crop, has it recognised, and turns the rows of words into a word,
 * sentence or paragraph with a screen rectangle. Recognition answers through a callback, where
 * build_cursor_result makes the readings and crop_box_to_screen takes boxes back to the screen. A
 * successful word request also captures the paragraph-sized region into one mutex-guarded slot,
 * which the next paragraph request at the same point uses up. Every capture runs between the begin
 * and end of the highlight exclusion.
 */
#include "commands/ocr/ocr_cursor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "commands/ocr/native_ocr.h"
#include "commands/ocr/ocr_highlight.h"
#include "commands/ocr/ocr_history.h"
#include "commands/ocr/ocr_shared.h"
#include "logging/logging.h"
#include "support/rounding.h"
#include "support/temp_bitmap.h"
#include "support/temp_files.h"
#include "support/text.h"

namespace velnor::ocr {
namespace {

namespace fs = std::filesystem;

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = kOcrCursorLogTarget;
// Logical sizes, indexed by the numeric value of OcrScope, so the order here and in the heights
// must follow the enumerators. On a monitor of scale 1.5 the first pair, 600 by 200, becomes a
// crop of 900 by 300 pixels.
constexpr double kRegionWidths[] = {600, 1000, 1600};
constexpr double kRegionHeights[] = {200, 400, 1000};

void debug(const std::string& line) { log::debug(kTarget, line); }
// Asked before costly lines are put together, so their formatting is skipped when debug logging is
// off.
bool debugging() { return log::enabled(log::Level::Debug, kTarget); }

// Text beyond 63 characters is cut off, not written past the buffer, since snprintf is given its
// size.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The negated comparison catches NaN as well as zero and negative sizes, and large values stop at
// the type's maximum, because converting a double outside the range is undefined. For example 200
// at scale 1.25 gives 250.
uint32_t region_side(double logical, double scale) {
  double v = std::round(logical * scale);
  if (!(v > 0)) return 0;
  return v >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(v);
}

// Converting a float outside the int32 range is undefined, so the limits are tested first.
// 2147483647 has no exact float and becomes 2147483648, which is why the upper test uses >=. NaN
// becomes 0.
int32_t saturate_f32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

float centre_x(const OcrWord& w) { return w.x + 0.5f * w.width; }
float centre_y(const OcrWord& w) { return w.y + 0.5f * w.height; }

// Left squared because it is only compared with other distances, where the root would not change
// the order.
float squared_distance(const OcrWord& w, float px, float py) {
  float dx = centre_x(w) - px, dy = centre_y(w) - py;
  return dx * dx + dy * dy;
}

bool near_anchor(const OcrWord& w, const OcrWord& anchor, float tol) {
  return std::fabs(centre_x(w) - centre_x(anchor)) < tol && std::fabs(centre_y(w) - centre_y(anchor)) < tol;
}

// A tenth of the height, but at least two pixels: an anchor 40 high allows 4, one 12 high would
// give 1.2 and gets 2.
float anchor_tolerance(const OcrWord& anchor) { return std::max(0.1f * anchor.height, 2.0f); }

// The first row holding a word at the anchor's centre.
std::optional<size_t> row_of_anchor(const std::vector<OcrRow>& rows, const OcrWord& anchor) {
  // Words are matched by their centres, not by address or text, so the anchor may be a copy of a
  // word in the rows.
  float tol = anchor_tolerance(anchor);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (const auto& w : rows[r]) {
      if (near_anchor(w, anchor, tol)) return r;
    }
  }
  return std::nullopt;
}

// Min x, min y, max right, max bottom; a NaN never replaces a number.
struct Bounds {
  // NaN stands for "nothing added yet", so the first real number replaces it whatever its size.
  // Bounds without any word stay NaN, which crop_box_to_screen turns into a one-pixel rectangle at
  // 0, 0.
  float x0 = std::numeric_limits<float>::quiet_NaN();
  float y0 = x0, x1 = x0, y1 = x0;
  void add(const OcrWord& w) {
    auto lower = [](float& cur, float v) { if (std::isnan(cur) || v < cur) cur = std::isnan(v) ? cur : v; };
    auto upper = [](float& cur, float v) { if (std::isnan(cur) || v > cur) cur = std::isnan(v) ? cur : v; };
    lower(x0, w.x);
    lower(y0, w.y);
    upper(x1, w.x + w.width);
    upper(y1, w.y + w.height);
  }
};

ScreenRect bounds_to_screen(const Bounds& b, const CursorRegionCapture& c) {
  return crop_box_to_screen(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, c.coord_scale, c.origin_x, c.origin_y);
}

// The anchor points into the recognised rows and is valid only while they are. `span` and `units`
// belong to the same normalised text, and an empty span means that no word was found in it.
struct WordPick {
  const OcrWord* anchor = nullptr;
  std::optional<CursorWordSpan> span;
  uint32_t units = 0;  // UTF-16 length of the anchor's normalised text
};

// Normalises before measuring, so the span's indices and `units` count the same UTF-16 text and
// can be divided by each other. `units` is set even when no word is found.
std::optional<CursorWordSpan> token_of(const OcrWord& w, float px, uint32_t& units) {
  std::string t = nfc_normalize(w.text);
  units = static_cast<uint32_t>(to_utf16(t).size());
  auto span = word_at_utf16_index(t, estimate_cursor_char_index(t, w.x, w.width, px));
  if (span.word.empty()) return std::nullopt;
  return span;
}

// The word whose box holds the pointer, with a margin of a tenth of its
// height (at least 2 pixels) for a pointer on the edge of a letter; nullptr
// when the pointer is over no word. A nearest word would be a word of another
// line, or text the pointer is not on at all.
const OcrWord* word_under(const std::vector<const OcrWord*>& words, float px, float py) {
  // Where the margins of two words overlap, the first in reading order wins. A word 30 high is
  // widened by 3 pixels on each side, one 12 high by 2.
  for (const auto* w : words) {
    const float margin = std::max(0.1f * w->height, 2.0f);
    if (w->x - margin <= px && px <= w->x + w->width + margin && w->y - margin <= py &&
        py <= w->y + w->height + margin) {
      return w;
    }
  }
  return nullptr;
}

// Whether one of the program's own windows was painted out on or right next
// to the word's box: the word then runs on under a card or panel, and what was
// read of it is only a part (a half-covered line reads as other letters).
bool cut_by_own_window(const OcrWord& w, const CursorRegionCapture& capture) {
  // An empty mask means that no own window lay in the crop, and it must not be indexed.
  if (capture.hidden.empty()) return false;
  constexpr float kTouch = 1.0f;
  const int32_t width = capture.image.width, height = capture.image.height;
  // The box is widened by one pixel, rounded outwards and clamped to the image, so the mask is
  // never read outside its bounds. A word at x 10.4 and 20 wide checks columns 9 to 32; a box
  // wholly outside the image leaves an empty range.
  const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(w.x - kTouch)));
  const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(w.y - kTouch)));
  const int32_t x1 = std::min(width - 1, static_cast<int32_t>(std::ceil(w.x + w.width + kTouch)));
  const int32_t y1 = std::min(height - 1, static_cast<int32_t>(std::ceil(w.y + w.height + kTouch)));
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      if (capture.hidden[static_cast<size_t>(y) * width + x]) return true;
    }
  }
  return false;
}

// `hit` must not be null. The anchor moves to another word only if that word yields a span;
// otherwise the hit stays as anchor without one, which still serves the sentence and paragraph
// readings.
WordPick pick_word(const std::vector<const OcrWord*>& words, const OcrWord* hit, float px, float py) {
  WordPick pick{hit, std::nullopt, 0};
  pick.span = token_of(*hit, px, pick.units);
  if (pick.span) return pick;
  // Punctuation only: the nearest other word.
  const OcrWord* other = nullptr;
  float best = std::numeric_limits<float>::infinity();
  for (const auto* w : words) {
    if (w == hit) continue;
    float d = squared_distance(*w, px, py);
    // The first candidate is taken without comparing, so one is found even if its distance is
    // infinite or NaN.
    if (!other || d < best) {
      other = w;
      best = d;
    }
  }
  if (!other) return pick;
  uint32_t units = 0;
  // Only the nearest word is tried; if it is punctuation too, the search ends there.
  if (auto span = token_of(*other, px, units)) return WordPick{other, span, units};
  return pick;
}

// Needs a pick with a span, which build_cursor_result checks before the call.
CursorOcrProjection word_reading(const std::vector<OcrRow>& rows, const WordPick& pick,
                                 const CursorRegionCapture& capture, bool cjk_latin_space) {
  const OcrWord& a = *pick.anchor;
  const CursorWordSpan& span = *pick.span;
  CursorOcrProjection out;
  out.text = span.word;
  out.cursor_char_index = span.index_in_word;
  if (auto r = row_of_anchor(rows, a)) {
    std::string line = nfc_normalize(join_ocr_words(refs_of(rows[*r]), cjk_latin_space));
    // The context is the whole visual row, left out when the word is all the row holds.
    if (line != out.text) out.context = line;
  }
  float x = a.x, width = a.width;
  uint32_t n = pick.units;
  // Recognition gives one box for the whole text, so a part of it is placed by its share of the
  // UTF-16 length. With 10 units, a span from 6 to 10 in a box at x 100 and 200 wide gives x 220
  // and width 80. A span over the full text keeps the box, and the test of `n` prevents a division
  // by zero.
  if (span.start < span.end && n > 0 && (span.start != 0 || span.end != n)) {
    float f1 = std::min(static_cast<float>(span.start) / n, 1.0f);
    float f2 = std::min(static_cast<float>(span.end) / n, 1.0f);
    x = a.x + f1 * a.width;
    // A very short share still gets one pixel of width.
    width = std::max((f2 - f1) * a.width, 1.0f);
  }
  out.highlight_rect = crop_box_to_screen(x, a.y, width, a.height, capture.coord_scale, capture.origin_x,
                                          capture.origin_y);
  return out;
}

bool ends_sentence(std::string_view raw) {
  std::string_view t = text::trim_unicode(raw);
  // Only trailing white space is trimmed; leading space cannot end a word anyway.
  if (t.empty()) return false;
  char32_t last = code_points(t).back();
  auto dots = std::count(t.begin(), t.end(), '.');
  // Two or more dots mark an abbreviation or an ellipsis: "done." ends a sentence, "e.g." and
  // "wait..." do not. The dots are counted in the whole word, so they also rule out one closing
  // with ! or ?.
  if (last == U'.' || last == U'!' || last == U'?') return dots < 2;
  // The ideographic full stop and the full-width exclamation and question marks end a sentence
  // whatever the number of dots.
  return last == 0x3002 || last == 0xFF01 || last == 0xFF1F;
}

// `words` must be the words of `rows` in the same order. Sentences are cut from this flat list, so
// one may begin in one row and end in a later one.
CursorOcrProjection sentence_reading(const std::vector<OcrRow>& rows, const std::vector<const OcrWord*>& words,
                                     const OcrWord& anchor, const CursorRegionCapture& capture, bool cjk_latin_space) {
  CursorOcrProjection out;
  float tol = anchor_tolerance(anchor);
  // An anchor that no row holds has no neighbours to read, so the answer is the anchor alone.
  if (!row_of_anchor(rows, anchor)) {
    out.text = nfc_normalize(anchor.text);
    Bounds b;
    b.add(anchor);
    out.highlight_rect = bounds_to_screen(b, capture);
    return out;
  }
  const size_t n = words.size();
  size_t a = 0;
  // Uses the same tolerance as the row search, so the row check above guarantees a match here.
  for (size_t k = 0; k < n; ++k) {
    if (near_anchor(*words[k], anchor, tol)) {
      a = k;
      break;
    }
  }
  std::vector<size_t> boundaries{0};
  for (size_t k = 0; k < n; ++k) {
    // Each entry is the index of a sentence's first word; the last word opens no further one. "It
    // works. Try again." gives 0 and 2.
    if (k + 1 < n && ends_sentence(words[k]->text)) boundaries.push_back(k + 1);
  }
  size_t from = 0, to = n;
  for (size_t i = 0; i < boundaries.size(); ++i) {
    // The boundaries ascend and start at 0, so the last one not beyond the anchor wins and the
    // range holds at least the anchor. In the example above, an anchor at index 3 selects 2 up to
    // 4.
    if (boundaries[i] <= a) {
      from = boundaries[i];
      to = i + 1 < boundaries.size() ? boundaries[i + 1] : n;
    }
  }
  WordRefs sentence(words.begin() + static_cast<std::ptrdiff_t>(from), words.begin() + static_cast<std::ptrdiff_t>(to));
  out.text = nfc_normalize(join_ocr_words(sentence, cjk_latin_space));
  // With a single row the context is omitted; otherwise it is the text of all rows in the crop.
  if (rows.size() != 1) out.context = nfc_normalize(join_ocr_paragraphs(refs_of(rows), cjk_latin_space));
  Bounds b;
  // One rectangle encloses the whole sentence, so over several rows it also covers neighbouring
  // words between its outer edges.
  for (const auto* w : sentence) b.add(*w);
  out.highlight_rect = bounds_to_screen(b, capture);
  return out;
}

struct RowGeometry {
  float centre = 0;
  float height = 0;
  // Starts at the largest float so that any real left edge replaces it; a row without words keeps
  // it.
  float left = std::numeric_limits<float>::max();
};

// Centre and height are means over the words, which evens out tall and short letters, while the
// left edge is the smallest. An empty row returns early, before the division by its size.
RowGeometry geometry_of(const OcrRow& row) {
  RowGeometry g;
  if (row.empty()) return g;
  float c = 0, h = 0;
  for (const auto& w : row) {
    c += centre_y(w);
    h += w.height;
    if (!std::isnan(w.x) && w.x < g.left) g.left = w.x;
  }
  g.centre = c / static_cast<float>(row.size());
  g.height = h / static_cast<float>(row.size());
  return g;
}

std::string index_list(const std::vector<size_t>& indices) {
  std::string out = "[";
  for (size_t i = 0; i < indices.size(); ++i) out += (i ? ", " : "") + std::to_string(indices[i]);
  return out + "]";
}

// Saves the crop (debug level only) as "ocr-diag.png" in this run's temporary
// folder, replacing the last request's, and one line per row. The image is
// written to a fresh private file first and renamed over the old one, which
// replaces whatever sits under that name without writing through it.
void diagnostic_dump(const std::vector<OcrRow>& rows, const CursorRegionCapture& capture) {
  if (!debugging()) return;
  auto fresh = temp::create_temp_file("ocr-diag-", ".png");
  if (fresh) {
    std::error_code ec;
    // Staying in the fresh file's own folder keeps the rename within one directory.
    const fs::path path = fresh->parent_path() / "ocr-diag.png";
    if (write_rgba_png(*fresh, capture.image.rgba, static_cast<uint32_t>(capture.image.width),
                       static_cast<uint32_t>(capture.image.height))) {
      fs::rename(*fresh, path, ec);
      if (!ec) debug("[ocr-cursor-diag] saved crop to " + path.string());
    }
    fs::remove(*fresh, ec);  // left only when writing or renaming failed
  }
  // The rows are logged whether or not the image could be saved.
  for (size_t i = 0; i < rows.size(); ++i) {
    RowGeometry g = geometry_of(rows[i]);
    std::string words;
    for (const auto& w : rows[i]) words += (words.empty() ? "" : " ") + w.text;
    debug("[ocr-cursor-diag] line[" + std::to_string(i) + "] x=" + fixed(g.left, 0) + " y=" + fixed(g.centre, 0) +
          " h=" + fixed(g.height, 0) + " text=" + words);
  }
}

// The program's own mapped windows (cards, panels, the main window;
// decorations included), read on the UI thread.
std::vector<platform::OwnWindowInfo> own_mapped_windows(app::AppHandle& app) {
  if (!app.platform().windows) return {};
  auto* windows = app.platform().windows;
  // The windows are listed on the UI thread with a limit of 500 ms. The lambda holds only a copied
  // pointer and builds its own list, so it refers to nothing on this thread's stack.
  auto own = app.ui().run_sync(
      [windows] {
        std::vector<platform::OwnWindowInfo> out;
        for (auto& w : windows->own_windows()) {
          if (w.mapped && w.frame.width > 0 && w.frame.height > 0) out.push_back(std::move(w));
        }
        return out;
      },
      std::chrono::milliseconds(500));
  return own.value_or(std::vector<platform::OwnWindowInfo>{});
}

// The windows on screen bottom to top, the program's own marked. An own
// window the stacking order does not hold (or a platform that cannot tell
// the order) goes on top, so it is never read.
std::vector<ShownWindow> shown_windows(app::AppHandle& app) {
  const auto own = own_mapped_windows(app);
  // Without own windows there is nothing to hide, and an empty stack spares the query for the
  // stacking order.
  if (own.empty()) return {};
  auto* system = app.platform().system;
  std::vector<platform::StackedWindow> order = system ? system->stacking_order() : std::vector<platform::StackedWindow>{};
  std::vector<ShownWindow> stack;
  // The stack begins as a copy of `order`, entry for entry, and is only appended to, so an index
  // found in `order` stays valid for marking the same window below.
  for (const auto& w : order) stack.push_back({w.frame, false});
  for (const auto& w : own) {
    // A handle of 0 stands for no stacked window and must not match an entry, hence the extra test
    // in the search.
    const uint64_t top = system ? system->stacked_window_of(w.handle) : 0;
    auto at = std::find_if(order.begin(), order.end(), [top](const auto& s) { return top != 0 && s.handle == top; });
    if (at == order.end()) stack.push_back({w.frame, true});
    else stack[static_cast<size_t>(at - order.begin())].own = true;
  }
  return stack;
}

// The colour most of the crop shows (its background), sampled on a grid.
uint32_t background_colour(const platform::RgbaImage& image) {
  // Every third pixel of every third row is enough, about one in nine. Colours count as equal only
  // if all four bytes agree, and on a tie the colour that reached the count first stays. The bytes
  // are copied unchanged, so the result can be copied straight back as a pixel.
  std::unordered_map<uint32_t, uint32_t> counts;
  uint32_t best = 0xFFFFFFFFu, best_count = 0;
  for (int32_t y = 0; y < image.height; y += 3) {
    for (int32_t x = 0; x < image.width; x += 3) {
      uint32_t c;
      std::memcpy(&c, image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4, 4);
      if (++counts[c] > best_count) {
        best = c;
        best_count = counts[c];
      }
    }
  }
  return best;
}

}  // namespace

// Returns a mask with one byte per pixel, row by row, where 1 marks a painted pixel, or an empty
// vector if nothing had to be hidden. `image` must hold four bytes per pixel, with its first pixel
// at the screen position of `area`.
std::vector<uint8_t> hide_own_windows(platform::RgbaImage& image, const platform::Rect& area,
                                      const std::vector<ShownWindow>& stack) {
  if (image.width <= 0 || image.height <= 0) return {};
  const platform::Rect crop{area.x, area.y, image.width, image.height};
  std::vector<const ShownWindow*> in_crop;  // topmost first
  for (auto w = stack.rbegin(); w != stack.rend(); ++w) {
    const auto& f = w->frame;
    // The comparisons are strict, so a window that merely touches the crop's edge is not counted.
    if (f.x < crop.x + crop.width && crop.x < f.x + f.width && f.y < crop.y + crop.height && crop.y < f.y + f.height) {
      in_crop.push_back(&*w);
    }
  }
  if (std::none_of(in_crop.begin(), in_crop.end(), [](const auto* w) { return w->own; })) return {};
  // Sampled before any painting, so the fill comes from the captured pixels alone.
  const uint32_t fill = background_colour(image);
  std::vector<uint8_t> hidden(static_cast<size_t>(image.width) * image.height, 0);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const platform::Point p{area.x + x, area.y + y};
      // The list runs from the top down, so the first frame holding the point is the window that
      // shows there. If it belongs to another program the pixel is kept, even with an own window
      // beneath it.
      auto top = std::find_if(in_crop.begin(), in_crop.end(), [p](const auto* w) { return w->frame.contains(p); });
      if (top == in_crop.end() || !(*top)->own) continue;
      const size_t at = static_cast<size_t>(y) * image.width + x;
      std::memcpy(image.rgba.data() + at * 4, &fill, 4);
      hidden[at] = 1;
    }
  }
  return hidden;
}

namespace {

// The engines live as long as the application; their pool ends only after its last job.
OcrEngineState& engines_of(app::AppHandle& app) { return app.state<OcrEngineState>(); }

}  // namespace

// Only the exact lower-case names are known; the caller decides what an unknown one means.
std::optional<OcrScope> parse_ocr_scope(const std::string& text) {
  if (text == "word") return OcrScope::Word;
  if (text == "sentence") return OcrScope::Sentence;
  if (text == "paragraph") return OcrScope::Paragraph;
  return std::nullopt;
}

std::string scope_json(OcrScope scope) {
  switch (scope) {
    case OcrScope::Word: return "word";
    case OcrScope::Sentence: return "sentence";
    case OcrScope::Paragraph: return "paragraph";
  }
  // Reached only by a value outside the enumerators, which is written as a word scope.
  return "word";
}

std::string scope_display_name(OcrScope scope) {
  std::string name = scope_json(scope);
  // Relies on the names starting with a lower-case ASCII letter: "word" becomes "Word".
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

void to_json(json& j, const ScreenRect& rect) {
  j = json::object();
  j["x"] = rect.x;
  j["y"] = rect.y;
  j["width"] = rect.width;
  j["height"] = rect.height;
}

namespace {
// Missing parts are written as null instead of being left out, so a reader finds the same four
// keys each time.
json projection_json(const CursorOcrProjection& p) {
  json j = json::object();
  j["text"] = p.text;
  j["context"] = p.context ? json(*p.context) : json(nullptr);
  j["cursor_char_index"] = p.cursor_char_index ? json(*p.cursor_char_index) : json(nullptr);
  j["highlight_rect"] = p.highlight_rect ? json(*p.highlight_rect) : json(nullptr);
  return j;
}
json optional_projection(const std::optional<CursorOcrProjection>& p) { return p ? projection_json(*p) : json(nullptr); }
}  // namespace

void to_json(json& j, const CursorOcrResult& result) {
  // The chosen reading fills the top level and replaces all of `j`, so the package has to be added
  // after it.
  j = projection_json(result.chosen);
  json package = json::object();
  package["initial_scope"] = scope_json(result.initial_scope);
  package["word"] = optional_projection(result.word);
  package["sentence"] = optional_projection(result.sentence);
  package["paragraph"] = optional_projection(result.paragraph);
  j["scope_package"] = std::move(package);
}

// Rounds the left and top down and the right and bottom up, so the rectangle covers the whole box.
// A box at x 10, 15 wide, with scale 2 and origin 100 runs from 105 to 112.5 and gives left 105,
// width 8. `coord_scale` must not be zero.
ScreenRect crop_box_to_screen(float bx, float by, float bw, float bh, double coord_scale, int32_t ox, int32_t oy) {
  auto s = static_cast<float>(coord_scale);
  auto fx = static_cast<float>(ox), fy = static_cast<float>(oy);
  int32_t left = saturate_f32(std::floor(bx / s + fx));
  int32_t top = saturate_f32(std::floor(by / s + fy));
  int32_t right = saturate_f32(std::ceil((bx + bw) / s + fx));
  int32_t bottom = saturate_f32(std::ceil((by + bh) / s + fy));
  // The difference of two saturated 32-bit values may not fit in 32 bits, so it is taken in 64 and
  // then limited. Empty or negative sizes become 1, so there is always something to show.
  int64_t w = int64_t{right} - left, h = int64_t{bottom} - top;
  return ScreenRect{left, top, w < 2 ? 1 : static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)),
                    h < 2 ? 1 : static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX))};
}

Result<CursorRegionCapture> capture_cursor_region(app::AppHandle& app, int32_t x, int32_t y, OcrScope scope) {
  if (!app.platform().screen) return fail(std::string("list monitors: no screen on this platform"));
  auto monitors = app.platform().screen->monitors();
  if (monitors.empty()) return fail(std::string("No monitors found"));
  // If no monitor contains the point, the first one listed is used.
  const platform::Monitor* chosen = &monitors.front();
  for (const auto& m : monitors) {
    if (m.bounds.contains({x, y})) {
      chosen = &m;
      break;
    }
  }
  const platform::Rect b = chosen->bounds;
  const double scale = chosen->scale > 0 ? chosen->scale : 1.0;
  // The screen image of a monitor has the monitor's own pixel size here.
  const auto W = static_cast<uint32_t>(std::max(b.width, 0)), H = static_cast<uint32_t>(std::max(b.height, 0));
  // W is taken from the same bounds, so for a monitor with a positive width this ratio is 1.
  const double coord_scale = b.width == 0 ? 1.0 : static_cast<double>(W) / b.width;
  const int32_t cx = round_to_i32((static_cast<double>(x) - b.x) * coord_scale);
  const int32_t cy = round_to_i32((static_cast<double>(y) - b.y) * coord_scale);
  const auto index = static_cast<size_t>(scope);
  const uint32_t cw = region_side(kRegionWidths[index], scale), ch = region_side(kRegionHeights[index], scale);
  CursorRegionCapture out;
  out.coord_scale = coord_scale;
  out.monitor_scale = scale;
  platform::Rect area = b;
  // A region at least as large as the monitor in both directions takes it whole; a monitor larger
  // in just one direction goes through the clamping below.
  if (W <= cw && H <= ch) {
    out.cursor_x = static_cast<float>(cx);
    out.cursor_y = static_cast<float>(cy);
    out.origin_x = b.x;
    out.origin_y = b.y;
  } else {
    // The crop is centred on the pointer and then pushed back inside the monitor. At 1920 wide
    // with a 600 wide region, a pointer at 1800 first gives left 1500, which is limited to 1320.
    int64_t left = std::max<int64_t>(int64_t{cx} - static_cast<int64_t>(cw / 2), 0);
    int64_t top = std::max<int64_t>(int64_t{cy} - static_cast<int64_t>(ch / 2), 0);
    left = std::min<int64_t>(left, cw >= W ? 0 : int64_t{W} - cw);
    top = std::min<int64_t>(top, ch >= H ? 0 : int64_t{H} - ch);
    const int64_t width = std::min<int64_t>(int64_t{W} - left, cw), height = std::min<int64_t>(int64_t{H} - top, ch);
    area = {static_cast<int32_t>(b.x + left), static_cast<int32_t>(b.y + top), static_cast<int32_t>(width),
            static_cast<int32_t>(height)};
    // Measured from the shifted crop, so the pointer is off centre near an edge: 480 in the
    // example above, not 300.
    out.cursor_x = static_cast<float>(cx - left);
    out.cursor_y = static_cast<float>(cy - top);
    // The origin is the screen position of the crop's first pixel, which crop_box_to_screen later
    // adds to each box.
    out.origin_x = b.x + round_to_i32(static_cast<double>(left) / coord_scale);
    out.origin_y = b.y + round_to_i32(static_cast<double>(top) / coord_scale);
  }
  // Only the crop area is read, not the whole monitor. The program's own
  // windows showing in it are never read: a card or panel still on screen
  // would otherwise be recognised with the text under the pointer. Where
  // another program's window covers one of them, that program's text is kept.
  const auto stack = shown_windows(app);
  // The window stack is read directly before the pixels, so that the two describe nearly the same
  // moment.
  auto pixels = app.platform().screen->capture_area(area);
  if (!pixels) return fail("capture monitor image: " + pixels.error());
  // The pixels are copied because hide_own_windows paints into them.
  out.image = **pixels;
  out.hidden = hide_own_windows(out.image, area, stack);
  return out;
}

// `rows` must not be empty, since a target row is always read. Rows are first grouped into columns
// by their left edges, then the target's column is split at large vertical gaps, and the part
// holding the target is the paragraph.
CursorParagraph assemble_cursor_paragraph(const std::vector<OcrRow>& rows, const OcrWord& anchor, double coord_scale,
                                          int32_t ox, int32_t oy, bool cjk_latin_space) {
  const size_t target = row_of_anchor(rows, anchor).value_or(0);
  std::vector<RowGeometry> geo;
  float sum_h = 0;
  for (const auto& row : rows) {
    geo.push_back(geometry_of(row));
    sum_h += geo.back().height;
  }
  const float avg_h = rows.empty() ? 0 : sum_h / static_cast<float>(rows.size());
  // Four average row heights leave room for indents: rows 20 high on average may start up to 80
  // pixels apart.
  const float col_tol = 4 * avg_h;
  if (debugging()) {
    debug("[ocr-cursor-para] target_idx=" + std::to_string(target) + " total_lines=" + std::to_string(rows.size()) +
          " avg_h=" + fixed(avg_h, 1) + " col_tol=" + fixed(col_tol, 1));
  }
  struct Column {
    float rep_x;
    std::vector<size_t> rows;
  };
  std::vector<Column> columns;
  for (size_t r = 0; r < rows.size(); ++r) {
    bool placed = false;
    for (auto& c : columns) {
      // A row joins the first column that fits, and `rep_x` stays the left edge of that column's
      // first row, so a column cannot drift sideways. With a tolerance of 80, rows at 100 and 150
      // share a column, while one at 185 opens another.
      if (std::fabs(geo[r].left - c.rep_x) <= col_tol) {
        c.rows.push_back(r);
        placed = true;
        break;
      }
    }
    if (!placed) columns.push_back({geo[r].left, {r}});
  }
  std::vector<size_t> column{target};
  bool found = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    bool holds = std::find(columns[i].rows.begin(), columns[i].rows.end(), target) != columns[i].rows.end();
    if (debugging()) {
      debug("[ocr-cursor-para] col[" + std::to_string(i) + "] rep_x=" + fixed(columns[i].rep_x, 0) +
            " lines=" + index_list(columns[i].rows) + (holds ? " \u2190 target" : ""));
    }
    if (holds && !found) {
      column = columns[i].rows;
      found = true;
    }
  }
  // The gap test below compares neighbours, so it needs the rows from top to bottom; rows with
  // equal centres keep their reading order.
  std::stable_sort(column.begin(), column.end(), [&](size_t a, size_t b) { return geo[a].centre < geo[b].centre; });
  std::vector<std::vector<size_t>> paragraphs{{column.front()}};
  for (size_t i = 1; i < column.size(); ++i) {
    const RowGeometry& p = geo[column[i - 1]];
    const RowGeometry& c = geo[column[i]];
    // The gap lies between the lower edge of one row and the upper edge of the next, and
    // overlapping rows count as 0. Rows 20 high with centres 100 and 124 are 4 apart and stay
    // together; centres 100 and 150 are 30 apart, above the threshold of 24, and split.
    float edge_gap = std::max((c.centre - 0.5f * c.height) - (p.centre + 0.5f * p.height), 0.0f);
    float maxh = std::fmax(p.height, c.height);
    float threshold = 1.2f * maxh;
    // Without a usable height there is no scale to judge a gap by, so such rows stay together.
    if (maxh > 0 && edge_gap > threshold) {
      if (debugging()) {
        debug("[ocr-cursor-para] break between line " + std::to_string(column[i - 1]) + " and " +
              std::to_string(column[i]) + ": edge_gap=" + fixed(edge_gap, 1) + " > threshold=" + fixed(threshold, 1));
      }
      paragraphs.push_back({column[i]});
    } else {
      paragraphs.back().push_back(column[i]);
    }
  }
  std::vector<size_t> result{target};
  for (const auto& p : paragraphs) {
    if (std::find(p.begin(), p.end(), target) != p.end()) {
      result = p;
      break;
    }
  }
  if (debugging()) {
    debug("[ocr-cursor-para] result paragraph lines=" + index_list(result) + " (of " +
          std::to_string(paragraphs.size()) + " paragraphs in column)");
  }
  std::vector<WordRefs> refs;
  Bounds b;
  // The text follows the sorted rows, while the rectangle grows over every word in them.
  for (size_t r : result) {
    refs.push_back(refs_of(rows[r]));
    for (const auto& w : rows[r]) b.add(w);
  }
  CursorParagraph out;
  out.text = nfc_normalize(join_ocr_paragraphs(refs, cjk_latin_space));
  out.rect = crop_box_to_screen(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0, coord_scale, ox, oy);
  return out;
}

// The word pointers gathered here refer into `rows`, which must stay unchanged until the result is
// built; the result itself holds only copies.
Result<CursorOcrResult> build_cursor_result(const std::vector<OcrRow>& rows, const CursorRegionCapture& capture,
                                            OcrScope scope, bool cjk_latin_space) {
  std::vector<const OcrWord*> words;
  for (const auto& row : rows) {
    for (const auto& w : row) words.push_back(&w);
  }
  if (words.empty()) return fail(std::string("ocr-no-text"));
  // Comes before the search for the word, so a request that finds none under the pointer is dumped
  // too.
  if (scope == OcrScope::Paragraph) diagnostic_dump(rows, capture);
  const OcrWord* hit = word_under(words, capture.cursor_x, capture.cursor_y);
  if (!hit) return fail(std::string("ocr-no-text"));
  WordPick pick = pick_word(words, hit, capture.cursor_x, capture.cursor_y);
  // Better nothing than a word read from its uncovered half.
  if (cut_by_own_window(*pick.anchor, capture)) {
    log::info(kTarget, "[ocr-cursor] the word under the pointer runs on under one of the program's own windows: nothing read");
    return fail(std::string("ocr-no-text"));
  }
  CursorOcrResult result;
  result.initial_scope = scope;
  if (pick.span) result.word = word_reading(rows, pick, capture, cjk_latin_space);
  // Only a word request fails for want of a word; the other scopes go on with the punctuation as
  // their anchor.
  if (scope == OcrScope::Word && !result.word) return fail(std::string("ocr-no-text"));
  // Built for every scope, so a word answer also carries its sentence.
  result.sentence = sentence_reading(rows, words, *pick.anchor, capture, cjk_latin_space);
  // Only this scope captures the largest region, so for the others the paragraph stays empty.
  if (scope == OcrScope::Paragraph) {
    auto p = assemble_cursor_paragraph(rows, *pick.anchor, capture.coord_scale, capture.origin_x, capture.origin_y,
                                       cjk_latin_space);
    result.paragraph = CursorOcrProjection{p.text, std::nullopt, std::nullopt, p.rect};
  }
  // Each value read here is present: the word was checked above, the sentence is always built, and
  // the paragraph is built for its own scope.
  switch (scope) {
    case OcrScope::Word: result.chosen = *result.word; break;
    case OcrScope::Sentence: result.chosen = *result.sentence; break;
    case OcrScope::Paragraph: result.chosen = *result.paragraph; break;
  }
  return result;
}

std::optional<CursorRegionCapture> take_paragraph_precapture(app::AppHandle& app, int32_t x, int32_t y) {
  auto& slot = app.state<ParagraphPrecaptureState>();
  std::lock_guard lock(slot.mutex);
  if (!slot.capture) return std::nullopt;
  // The slot is emptied before the point is compared, so a capture made for another point is
  // dropped and cannot turn up in a later request.
  auto capture = std::exchange(slot.capture, std::nullopt);
  if (slot.x != x || slot.y != y) return std::nullopt;
  log::info(kTarget, "[ocr-cursor] using paragraph precapture for (" + std::to_string(x) + ", " + std::to_string(y) + ")");
  return capture;
}

void clear_paragraph_precapture(app::AppHandle& app) {
  auto& slot = app.state<ParagraphPrecaptureState>();
  std::lock_guard lock(slot.mutex);
  slot.capture.reset();
}

void paragraph_precapture(app::AppHandle& app, int32_t x, int32_t y) {
  // If the exclusion cannot begin, nothing is captured and there is nothing to end.
  if (auto begun = begin_highlight_capture_exclusion(app); !begun) {
    log::warn(kTarget, "[ocr-cursor] paragraph precapture failed: " + begun.error());
    return;
  }
  auto capture = capture_cursor_region(app, x, y, OcrScope::Paragraph);
  // Ended before the result is looked at, so a failed capture ends the exclusion as well.
  end_highlight_capture_exclusion(app);
  if (!capture) {
    log::warn(kTarget, "[ocr-cursor] paragraph precapture failed: " + capture.error());
    return;
  }
  auto& slot = app.state<ParagraphPrecaptureState>();
  // The lock is taken only after the capture, so a request arriving meanwhile does not wait for
  // it; it finds the slot empty and captures for itself.
  std::lock_guard lock(slot.mutex);
  debug("[ocr-cursor] paragraph precapture stored for (" + std::to_string(x) + ", " + std::to_string(y) + ") " +
        std::to_string(capture->image.width) + "\u00D7" + std::to_string(capture->image.height));
  slot.capture = std::move(*capture);
  slot.x = x;
  slot.y = y;
}

void start_paragraph_precapture(app::AppHandle& app, int32_t x, int32_t y) {
  auto& slot = app.state<ParagraphPrecaptureState>();
  {
    // Counted before the thread exists, so shutdown_cursor_ocr cannot see 0 while one is about to
    // start.
    std::lock_guard lock(slot.mutex);
    ++slot.running;
  }
  auto finished = [&slot] {
    std::lock_guard lock(slot.mutex);
    --slot.running;
    slot.idle.notify_all();
  };
  try {
    std::thread([&app, x, y, finished] {
      // An exception leaving a thread's function would end the process, so it is logged here, and
      // the count still goes down afterwards.
      try {
        paragraph_precapture(app, x, y);
      } catch (const std::exception& e) {
        log::error(kTarget, std::string("[ocr-paragraph-precapture] thread panicked: ") + e.what());
      }
      finished();
    }).detach();
  } catch (const std::system_error& e) {
    // The thread never started, so its count is taken back here.
    finished();
    log::warn(kTarget, std::string("[ocr-cursor] paragraph precapture failed: ") + e.what());
  }
}

void shutdown_cursor_ocr(app::AppHandle& app) {
  if (auto slot = app.state_handle<ParagraphPrecaptureState>()) {
    std::unique_lock lock(slot->mutex);
    // The detached threads cannot be joined, so their count is awaited instead, for ten seconds at
    // most; after that the shutdown goes on whatever the count.
    slot->idle.wait_for(lock, std::chrono::seconds(10), [&] { return slot->running == 0; });
  }
  if (auto engines = app.state_handle<OcrEngineState>()) engines->shutdown();
}

// Failures before recognition call `done` on the caller's thread, later answers come from the
// recognition callback. `app` is used in that callback and must still exist then.
void ocr_cursor_capture_impl(app::AppHandle& app, int32_t x, int32_t y, OcrScope scope, std::string lang,
                             bool cjk_latin_space, CursorOcrDone done) {
  const auto start = Clock::now();
  if (auto begun = begin_highlight_capture_exclusion(app); !begun) return done(fail(begun.error()));
  std::optional<CursorRegionCapture> taken;
  // Only a paragraph request may use the stored capture; the other scopes discard it, since their
  // own crop has another size.
  if (scope == OcrScope::Paragraph) taken = take_paragraph_precapture(app, x, y);
  else clear_paragraph_precapture(app);
  Result<CursorRegionCapture> capture = taken ? Result<CursorRegionCapture>(std::move(*taken))
                                              : capture_cursor_region(app, x, y, scope);
  end_highlight_capture_exclusion(app);
  if (!capture) return done(fail(capture.error()));
  if (debugging()) {
    debug("[ocr-cursor] scope=" + scope_display_name(scope) + " crop=" + std::to_string(capture->image.width) +
          "\u00D7" + std::to_string(capture->image.height) + " cursor_in_crop=(" + fixed(capture->cursor_x, 0) + "," +
          fixed(capture->cursor_y, 0) + ") coord_scale=" + fixed(capture->coord_scale, 3));
  }
  auto& engines = engines_of(app);
  auto shared = std::make_shared<CursorRegionCapture>(std::move(*capture));
  // This pointer shares ownership of the whole capture while pointing at its image, so the pixels
  // live as long as the recognition needs them, without a copy.
  auto image = std::shared_ptr<const platform::RgbaImage>(shared, &shared->image);
  recognize_bitmap(engines, image, lang, shared->monitor_scale,
                   [&app, shared, start, x, y, scope, cjk_latin_space,
                    done = std::move(done)](Result<std::vector<OcrRow>> rows) {
                     if (!rows) return done(fail(rows.error()));
                     size_t words = 0;
                     for (const auto& r : *rows) words += r.size();
                     debug("[ocr-cursor] " + std::to_string(words) + " words " + std::to_string(rows->size()) +
                           " lines in " + std::to_string(ms_since(start)) + "ms");
                     auto result = build_cursor_result(*rows, *shared, scope, cjk_latin_space);
                     if (!result) return done(std::move(result));
                     log::info(kTarget, "[ocr-cursor-timing] scope=" + scope_display_name(scope) +
                                            " total=" + std::to_string(ms_since(start)) +
                                            "ms text_len=" + std::to_string(result->chosen.text.size()));
                     // Started only after a successful word reading, and before the answer goes
                     // out, so that a paragraph request following at the same point may find its
                     // crop ready.
                     if (scope == OcrScope::Word) start_paragraph_precapture(app, x, y);
                     done(std::move(result));
                   });
}

Result<std::string> screenshot_cursor_region_impl(app::AppHandle& app, int32_t x, int32_t y, OcrScope scope) {
  if (auto begun = begin_highlight_capture_exclusion(app); !begun) return fail(begun.error());
  auto capture = capture_cursor_region(app, x, y, scope);
  end_highlight_capture_exclusion(app);
  if (!capture) return fail(capture.error());
  platform::RgbaImage image = std::move(capture->image);
  // A small crop is replaced by its enlarged form; without one the captured pixels are written as
  // they are.
  if (auto up = upscale_small_image(image)) image = std::move(up->image);
  auto path = temp::write_ocr_temp_bmp(image.rgba, static_cast<uint32_t>(image.width),
                                       static_cast<uint32_t>(image.height), "extension");
  if (!path) return fail(path.error());
  debug("[ocr-cursor] screenshot_cursor_region -> " + path->string());
  // The path is sent as JSON, which has to be valid UTF-8, while a file name need not be.
  return text::sanitize_utf8(path->string());
}

}  // namespace velnor::ocr
