// The built-in recognition engine behind `native_ocr` (an image file: text
// and one region per visual row), `native_ocr_supported_languages`, and the
// in-memory recognition of OCR at the cursor (rows of words).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "commands/ocr/ocr_engines.h"
#include "commands/ocr/ocr_languages.h"
#include "commands/ocr/ocr_layout.h"
#include "support/json.h"

namespace velnor::ocr {

inline constexpr const char* kNativeOcrLogTarget = "velnor_lib::commands::native_ocr";

// The warm engines of the process, made on first use.
struct OcrEngineState {
  explicit OcrEngineState(platform::TextRecognition* recognition) : recognition(recognition) {}
  OcrEnginePool& pool();
  // Finishes the jobs in flight and frees the engines, while the application
  // their answers reach still stands.
  void shutdown();

  platform::TextRecognition* recognition;

 private:
  std::mutex mutex_;
  std::unique_ptr<OcrEnginePool> pool_;
};

struct NativeOcrResult {
  std::string text;
  std::vector<OcrRegion> regions;
};
void to_json(json& j, const NativeOcrResult& result);

struct NativeOcrError {
  enum class Kind { LangPackMissing, FileReadFailed, RecognizeFailed };
  Kind kind = Kind::RecognizeFailed;
  std::string lang;     // LangPackMissing
  std::string message;  // RecognizeFailed; for FileReadFailed why the file could not be read (may be empty)
};
void to_json(json& j, const NativeOcrError& error);

// Removes one leading "\\?\" (a Windows long-path prefix); other occurrences are part of the name.
std::string strip_verbatim_prefix(const std::string& path);

using NativeOcrDone = std::function<void(Result<NativeOcrResult, NativeOcrError>)>;
// Reads, decodes (enlarging small images) and recognises an image file; `done`
// runs on a recognition thread. The file work runs on the caller's thread.
void recognize_image_file(OcrEngineState& engines, const std::string& image_path, const std::string& lang,
                          bool cjk_latin_space, bool use_native_text_join, NativeOcrDone done);

using BitmapDone = std::function<void(Result<std::vector<OcrRow>>)>;
// Recognises pixels held in memory (shown at `scale` × 96 dpi) and answers the
// visual rows of words; "auto" and an unusable `lang` read with the user's languages.
void recognize_bitmap(OcrEngineState& engines, std::shared_ptr<const platform::RgbaImage> image,
                      const std::string& lang, double scale, BitmapDone done);

std::vector<OcrLanguage> supported_languages(OcrEngineState& engines);
// Makes an engine of the "auto" set ready in the background.
void warm_auto_engine(OcrEngineState& engines);

}  // namespace velnor::ocr
