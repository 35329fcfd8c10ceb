// Text recognition on Tesseract 5 (LSTM engine, automatic page
// segmentation). The language packs are the traineddata files in
// TESSDATA_PREFIX, else in Debian's tessdata folder.
#pragma once

#include <filesystem>

#include "platform/platform.h"
#include "platform/text_layout.h"

namespace velnor::platform {

// The folder the traineddata files are read from.
std::filesystem::path tessdata_dir();

class TesseractRecognition : public TextRecognition, public RecognitionCaches {
 public:
  // Tesseract keeps the dictionaries of every language read in a process-wide cache.
  void release_caches() override;
  std::vector<std::string> installed_packs() override;
  Result<std::unique_ptr<TextRecognitionEngine>> create_engine(const std::vector<std::string>& packs) override;
};

}  // namespace velnor::platform
