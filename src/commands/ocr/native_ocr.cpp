/*
 * Turns an image file or a bitmap into recognised text by choosing language packs and handing the
 * pixels to a shared engine pool. The file path first decodes the image, enlarges it if it is
 * small and flattens its transparency, and build_result later takes the enlargement out of the
 * boxes; the bitmap path passes its pixels on as they are and returns grouped rows. Results and
 * errors both arrive through the done callback. The pool is created on first use and lasts until
 * OcrEngineState::shutdown().
 */
#include "commands/ocr/native_ocr.h"

#include <chrono>
#include <cstdlib>

#include "commands/ocr/ocr_shared.h"
#include "logging/logging.h"
#include "platform/linux/image_decode.h"
#include "support/image_file.h"
#include "support/text.h"

namespace velnor::ocr {
namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

void log_error(const std::string& line) { log::error(kNativeOcrLogTarget, line); }

Err<NativeOcrError> file_read_failed(std::string reason) {
  return Err{NativeOcrError{NativeOcrError::Kind::FileReadFailed, {}, std::move(reason)}};
}
Err<NativeOcrError> lang_pack_missing(const std::string& lang) {
  return Err{NativeOcrError{NativeOcrError::Kind::LangPackMissing, lang, {}}};
}
Err<NativeOcrError> recognize_failed(std::string message) {
  return Err{NativeOcrError{NativeOcrError::Kind::RecognizeFailed, {}, std::move(message)}};
}

// The file's pixels: opened, read and decoded once.
Result<platform::RgbaImage, NativeOcrError> read_image(const std::string& path) {
  auto bytes = image_file::read_image_file(path);
  if (!bytes) {
    log_error("[ocr] read(" + path + ") failed: " + bytes.error());
    return file_read_failed(bytes.error());
  }
  auto image = platform::decode_image(*bytes);
  if (!image) {
    log_error("[ocr] decode_image failed: " + image.error());
    return file_read_failed(image.error());
  }
  // A decode that succeeds without pixels counts as a failed read, so the later steps can rely on
  // positive dimensions.
  if (image->width <= 0 || image->height <= 0) {
    log_error("[ocr] decode_image failed: empty image");
    return file_read_failed("empty image");
  }
  return std::move(*image);
}

// Translucent pixels laid over white, as a viewer shows them.
void flatten_alpha(platform::RgbaImage& image) {
  // Four bytes make one RGBA pixel; the bound leaves an incomplete last pixel untouched.
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    uint8_t a = image.rgba[i + 3];
    if (a == 255) continue;
    // Each channel is weighted against white: black at alpha 128 gives (0 * 128 + 255 * 127) / 255
    // = 127, and at alpha 0 it gives 255.
    for (int c = 0; c < 3; ++c) image.rgba[i + c] = static_cast<uint8_t>((image.rgba[i + c] * a + 255 * (255 - a)) / 255);
    image.rgba[i + 3] = 255;
  }
}

// Moves the word texts out of the page's lines, so it can be used once per page; page.text stays
// intact for build_result. Blank words are dropped, and so is a line left with no words.
std::vector<OcrLine> lines_of(PooledPage& read) {
  std::vector<OcrLine> lines;
  auto& page = read.page;
  for (size_t i = 0; i < page.lines.size(); ++i) {
    // A line without an entry in line_blocks falls into block 0.
    const uint32_t block = i < read.line_blocks.size() ? read.line_blocks[i] : 0;
    OcrLine out;
    for (auto& w : page.lines[i]) {
      if (text::trim_unicode(w.text).empty()) continue;
      out.push_back({std::move(w.text), w.x, w.y, w.width, w.height, block});
    }
    if (!out.empty()) lines.push_back(std::move(out));
  }
  return lines;
}

// Copied into the pool's callback, so the logged total runs from before the file is read until the
// result is built, time spent waiting in the pool included.
struct FileTiming {
  Clock::time_point start;
  int64_t prep_ms = 0;
};

// With native_join the engine's own text is returned and no regions are built. Otherwise the words
// are grouped into rows, which give both the joined text and the regions; a page without usable
// words falls back to the engine's text.
NativeOcrResult build_result(PooledPage& read, bool cjk_latin_space, bool native_join, uint32_t factor) {
  NativeOcrResult result;
  auto& page = read.page;
  if (native_join) {
    result.text = nfc_normalize(page.text);
    return result;
  }
  auto lines = lines_of(read);
  if (lines.empty()) {
    result.text = nfc_normalize(page.text);
    return result;
  }
  auto rows = group_ocr_rows(std::move(lines));
  result.text = nfc_normalize(join_ocr_paragraphs(refs_of(rows), cjk_latin_space));
  for (const auto& row : rows) {
    if (auto region = build_row_region(row, cjk_latin_space)) result.regions.push_back(std::move(*region));
  }
  // Counting code points walks both texts, so it is done only when the line will be logged.
  if (log::enabled(log::Level::Debug, kNativeOcrLogTarget)) {
    log::debug(kNativeOcrLogTarget, "[ocr] structured lines=" + std::to_string(rows.size()) +
                                        " chars=" + std::to_string(text::count_code_points(result.text)) +
                                        " native chars=" + std::to_string(text::count_code_points(page.text)));
  }
  // The boxes were measured on the enlarged image and must refer to the file's own pixels: with a
  // factor of 2, x = 300 and width = 80 become 150 and 40.
  if (factor > 1) {
    auto f = static_cast<float>(factor);
    for (auto& r : result.regions) r.bbox = {r.bbox.x / f, r.bbox.y / f, r.bbox.width / f, r.bbox.height / f};
  }
  return result;
}

// VELNOR_OCR_IDLE_RELEASE_MS shortens the idle time after which engines are
// freed, so that tests and benchmarks can watch the memory come back.
std::chrono::steady_clock::duration idle_release_time() {
  const char* value = std::getenv("VELNOR_OCR_IDLE_RELEASE_MS");
  if (!value || !*value) return OcrEnginePool::kIdleRelease;
  char* end = nullptr;
  // The whole value must be a positive number: "5000" gives five seconds, while "5s", "0" and "-1"
  // keep the default.
  long long ms = std::strtoll(value, &end, 10);
  if (*end != '\0' || ms <= 0) return OcrEnginePool::kIdleRelease;
  return std::chrono::milliseconds(ms);
}

}  // namespace

// The pool is built under the lock, so simultaneous first callers share one. The reference is
// valid until shutdown() destroys the pool.
OcrEnginePool& OcrEngineState::pool() {
  std::lock_guard lock(mutex_);
  if (!pool_) pool_ = std::make_unique<OcrEnginePool>(recognition, 0, 3, idle_release_time());
  return *pool_;
}

void OcrEngineState::shutdown() {
  // Takes the pointer out under the lock; a repeated shutdown finds it null and does nothing.
  std::unique_ptr<OcrEnginePool> pool;
  {
    std::lock_guard lock(mutex_);
    pool = std::move(pool_);
  }
  pool.reset();  // outside the lock: its last jobs may ask for the pool
}

void to_json(json& j, const NativeOcrResult& result) {
  json regions = json::array();
  for (const auto& r : result.regions) {
    regions.push_back({{"text", r.text},
                       {"bbox", {{"x", r.bbox.x}, {"y", r.bbox.y}, {"width", r.bbox.width}, {"height", r.bbox.height}}}});
  }
  j = json::object();
  j["text"] = result.text;
  j["regions"] = std::move(regions);
}

// The kind decides which other fields exist: lang for a missing pack, message for a failed
// recognition, and for a failed read a message only when there is one.
void to_json(json& j, const NativeOcrError& error) {
  j = json::object();
  switch (error.kind) {
    case NativeOcrError::Kind::LangPackMissing:
      j["kind"] = "lang_pack_missing";
      j["lang"] = error.lang;
      break;
    case NativeOcrError::Kind::FileReadFailed:
      j["kind"] = "file_read_failed";
      if (!error.message.empty()) j["message"] = error.message;
      break;
    case NativeOcrError::Kind::RecognizeFailed:
      j["kind"] = "recognize_failed";
      j["message"] = error.message;
      break;
  }
}

// Removes the Windows verbatim prefix: \\?\C:\scans\a.png becomes C:\scans\a.png, and a path
// without the prefix comes back unchanged.
std::string strip_verbatim_prefix(const std::string& path) {
  static const std::string kPrefix = "\\\\?\\";
  return text::starts_with(path, kPrefix) ? path.substr(kPrefix.size()) : path;
}

// When reading the file or resolving the packs fails, done is called before this returns; after
// that it moves into the pool's callback, which reports the result or the engine's error.
void recognize_image_file(OcrEngineState& engines, const std::string& image_path, const std::string& lang,
                          bool cjk_latin_space, bool use_native_text_join, NativeOcrDone done) {
  FileTiming timing{Clock::now()};
  const std::string path = strip_verbatim_prefix(image_path);
  auto image = read_image(path);
  if (!image) return done(Err{image.error()});
  uint32_t factor = 1;
  // The factor stays 1 for an image kept at its size, and travels with the callback because
  // build_result needs it to scale the boxes back.
  if (auto upscaled = upscale_small_image(*image)) {
    *image = std::move(upscaled->image);
    factor = upscaled->factor;
  }
  flatten_alpha(*image);
  timing.prep_ms = ms_between(timing.start, Clock::now());

  // Without a recognition backend the list is empty, and resolve_packs works from that.
  std::vector<std::string> installed = engines.recognition ? engines.recognition->installed_packs()
                                                           : std::vector<std::string>{};
  auto packs = resolve_packs(lang, installed);
  if (!packs) {
    // The caller gets the same missing-pack error for both problems; only the log tells a
    // malformed tag, an error, from an absent pack, a warning.
    if (packs.error().problem == PackProblem::InvalidTag) {
      log_error("[ocr] parse language tag('" + lang + "') failed: " + packs.error().detail);
    } else {
      log::warn(kNativeOcrLogTarget,
                "[ocr] Tesseract engine creation failed (lang pack missing for '" + lang + "'): " + packs.error().detail);
    }
    return done(lang_pack_missing(lang));
  }
  // The pixels become shared and constant here, after the last step that changes them, so that
  // they can outlive this call while the pool works on them.
  auto shared = std::make_shared<const platform::RgbaImage>(std::move(*image));
  // An image file says nothing reliable of the screen it was taken from: the engine judges its resolution.
  engines.pool().recognize(
      std::move(*packs), shared, 0.0,
      [timing, lang, cjk_latin_space, use_native_text_join, factor, done = std::move(done)](
          Result<PooledPage, PoolError> read) {
        if (!read) {
          // The engine flag separates a failed engine start from a failed page in the log; the
          // caller sees RecognizeFailed for both.
          const PoolError& e = read.error();
          log_error(std::string(e.engine ? "[ocr] Tesseract engine creation failed: " : "[ocr] Recognize failed: ") +
                    e.text);
          return done(recognize_failed(e.text));
        }
        auto post_start = Clock::now();
        NativeOcrResult result = build_result(*read, cjk_latin_space, use_native_text_join, factor);
        auto end = Clock::now();
        log::info(kNativeOcrLogTarget,
                  "[ocr-timing] native_ocr (lang=" + lang + " smart_join=" + (use_native_text_join ? "false" : "true") +
                      "): " + std::to_string(text::count_code_points(result.text)) + " chars " +
                      std::to_string(result.regions.size()) + " regions | prep=" + std::to_string(timing.prep_ms) +
                      "ms engine=" + std::to_string(read->engine_ms) + "ms recognize=" +
                      std::to_string(read->recognize_ms) + "ms post=" + std::to_string(ms_between(post_start, end)) +
                      "ms | total=" + std::to_string(ms_between(timing.start, end)) + "ms");
        done(std::move(result));
      });
}

void recognize_bitmap(OcrEngineState& engines, std::shared_ptr<const platform::RgbaImage> image,
                      const std::string& lang, double scale, BitmapDone done) {
  std::vector<std::string> installed = engines.recognition ? engines.recognition->installed_packs()
                                                           : std::vector<std::string>{};
  // An empty language means auto. Unlike the file path, a named language that cannot be resolved
  // is tried again as auto before giving up.
  auto packs = resolve_packs(lang.empty() ? std::string("auto") : lang, installed);
  if (!packs && lang != "auto" && !lang.empty()) packs = resolve_packs("auto", installed);
  if (!packs) {
    // After a failed second try the message names the requested language, while the detail comes
    // from the auto attempt.
    return done(fail(lang.empty() || lang == "auto" ? "Tesseract engine: " + packs.error().detail
                                                    : "Tesseract engine lang=" + lang + ": " + packs.error().detail));
  }
  engines.pool().recognize(std::move(*packs), std::move(image), scale,
                           [done = std::move(done)](Result<PooledPage, PoolError> read) {
                             if (!read) {
                               return done(fail((read.error().engine ? "Tesseract engine: " : "Recognize: ") +
                                                read.error().text));
                             }
                             // Nothing was enlarged on this path, so the boxes need no division.
                             done(group_ocr_rows(lines_of(*read)));
                           });
}

std::vector<OcrLanguage> supported_languages(OcrEngineState& engines) {
  // Without a backend the list still offers auto, so it is not empty.
  if (!engines.recognition) return {{"auto", "Auto"}};
  return list_ocr_languages(engines.recognition->installed_packs());
}

void warm_auto_engine(OcrEngineState& engines) {
  if (!engines.recognition) return;
  auto packs = auto_packs(engines.recognition->installed_packs());
  // The pool is not created when there is no pack to warm.
  if (!packs.empty()) engines.pool().warm(std::move(packs));
}

}  // namespace velnor::ocr
