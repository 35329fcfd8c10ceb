// The OCR history folder: one "{captureId}.png" per kept capture, copied in,
// deleted one by one or all at once, and measured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/result.h"

namespace velnor::ocr {

inline constexpr const char* kOcrHistoryLogTarget = "velnor_lib::commands::ocr_history";

struct OcrHistorySize {
  uint64_t count = 0;
  uint64_t bytes = 0;
};
void to_json(json& j, const OcrHistorySize& size);

// 1 to 32 bytes of ASCII letters, digits, "_" and "-", or "__all__".
Outcome<> validate_capture_id(const std::string& capture_id);
// The folder, created with any missing parents.
Result<std::filesystem::path> ensure_ocr_history_dir();

// Writes 8-bit RGBA pixels as a PNG file; the encoder's error text otherwise.
Outcome<> write_rgba_png(const std::filesystem::path& path, const std::vector<uint8_t>& rgba, uint32_t width,
                         uint32_t height);

using FileRemover = std::function<void(const std::filesystem::path&, std::error_code&)>;
// Removes every "*.png" file directly in `dir` (lower-case extension; folders
// and other files stay), going on past files that cannot be removed, and then
// reports the first of those: "remove {path}: {error}", followed by
// " (and N more)" when others failed too.
Outcome<> remove_history_images(const std::filesystem::path& dir, const FileRemover& remove);

// The blocking jobs behind the three commands (the id is checked first where there is one).
Result<std::string> copy_to_ocr_history_job(const std::string& capture_id, const std::string& src_path);
Outcome<> delete_ocr_capture_job(const std::string& capture_id);
Result<OcrHistorySize> ocr_history_size_job();

}  // namespace velnor::ocr
