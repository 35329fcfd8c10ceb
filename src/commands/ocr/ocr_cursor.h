// OCR at the cursor: the scope-sized screen area around the pointer,
// recognised in memory; the word, sentence and paragraph under the pointer
// with their screen rectangles; the paragraph pre-capture after a word
// request; and the cursor region screenshot for file-reading recognisers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "commands/ocr/ocr_layout.h"
#include "platform/linux/image_decode.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::ocr {

inline constexpr const char* kOcrCursorLogTarget = "velnor_lib::commands::ocr_cursor";

enum class OcrScope { Word, Sentence, Paragraph };
std::optional<OcrScope> parse_ocr_scope(const std::string& text);
std::string scope_json(OcrScope scope);
std::string scope_display_name(OcrScope scope);

struct CursorRegionCapture {
  platform::RgbaImage image;
  double coord_scale = 1.0;  // image pixels per screen unit
  float cursor_x = 0;        // the pointer in crop pixels
  float cursor_y = 0;
  int32_t origin_x = 0;      // screen position of the crop's top-left corner
  int32_t origin_y = 0;
  double monitor_scale = 1.0;  // the monitor's scale factor: the engine reads at 96 dpi times it
  // One byte per crop pixel, 1 where one of the program's own windows was
  // painted out; empty when none showed in the crop.
  std::vector<uint8_t> hidden;
};

struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 1;
  int32_t height = 1;
  bool operator==(const ScreenRect&) const = default;
};
void to_json(json& j, const ScreenRect& rect);

struct CursorOcrProjection {
  std::string text;
  std::optional<std::string> context;
  std::optional<uint32_t> cursor_char_index;
  std::optional<ScreenRect> highlight_rect;
};

struct CursorOcrResult {
  CursorOcrProjection chosen;
  OcrScope initial_scope = OcrScope::Word;
  std::optional<CursorOcrProjection> word;
  std::optional<CursorOcrProjection> sentence;
  std::optional<CursorOcrProjection> paragraph;
};
void to_json(json& j, const CursorOcrResult& result);

// The slot of the paragraph pre-capture (one per process), and the count of
// pre-capture threads still running.
struct ParagraphPrecaptureState {
  std::mutex mutex;
  std::optional<CursorRegionCapture> capture;
  int32_t x = 0;
  int32_t y = 0;
  int running = 0;
  std::condition_variable idle;
};

// Lets the pre-capture threads and the recognitions in flight finish before the application goes.
void shutdown_cursor_ocr(app::AppHandle& app);

// A box in crop pixels converted to the screen (floor of the near edges, ceil of the far ones).
ScreenRect crop_box_to_screen(float bx, float by, float bw, float bh, double coord_scale, int32_t ox, int32_t oy);

// A window on screen as the cursor capture sees it (screen pixels).
struct ShownWindow {
  platform::Rect frame;
  bool own = false;  // one of the program's own windows
};

// Paints, with the image's background colour, the pixels of `area` (the
// screen rectangle `image` shows) where one of the program's own windows is
// what the screen shows: the topmost of `stack` (bottom to top) holding the
// pixel is an own window. An own window covered by another program's window
// there leaves that program's text as it is. Answers which pixels it painted
// (one byte per pixel), or nothing when no own window shows in `area`.
std::vector<uint8_t> hide_own_windows(platform::RgbaImage& image, const platform::Rect& area, const std::vector<ShownWindow>& stack);

// The scope-sized area around (x, y) on the monitor that holds it (the first monitor otherwise).
Result<CursorRegionCapture> capture_cursor_region(app::AppHandle& app, int32_t x, int32_t y, OcrScope scope);

struct CursorParagraph {
  std::string text;
  ScreenRect rect;
};
// The paragraph of the anchor word's column, cut at large vertical gaps.
CursorParagraph assemble_cursor_paragraph(const std::vector<OcrRow>& rows, const OcrWord& anchor, double coord_scale,
                                          int32_t ox, int32_t oy, bool cjk_latin_space);

// The readings of a recognised crop (steps after recognition); "ocr-no-text" when nothing fits.
Result<CursorOcrResult> build_cursor_result(const std::vector<OcrRow>& rows, const CursorRegionCapture& capture,
                                            OcrScope scope, bool cjk_latin_space);

std::optional<CursorRegionCapture> take_paragraph_precapture(app::AppHandle& app, int32_t x, int32_t y);
void clear_paragraph_precapture(app::AppHandle& app);
// Runs `paragraph_precapture` on a detached thread.
void start_paragraph_precapture(app::AppHandle& app, int32_t x, int32_t y);
void paragraph_precapture(app::AppHandle& app, int32_t x, int32_t y);

using CursorOcrDone = std::function<void(Result<CursorOcrResult>)>;
// The whole request; `done` may run on a recognition thread.
void ocr_cursor_capture_impl(app::AppHandle& app, int32_t x, int32_t y, OcrScope scope, std::string lang,
                             bool cjk_latin_space, CursorOcrDone done);
// The area around (x, y) as a BMP in the private temporary folder; its path.
Result<std::string> screenshot_cursor_region_impl(app::AppHandle& app, int32_t x, int32_t y, OcrScope scope);

}  // namespace velnor::ocr
