// Text recognition on Tesseract 5 (LSTM engine, automatic page
// segmentation). The language packs are the traineddata files in
// TESSDATA_PREFIX, else in Debian's tessdata folder.
#pragma once

#include <filesystem>

#include "platform/platform.h"

namespace velnor::platform {

// The folder the traineddata files are read from.
std::filesystem::path tessdata_dir();

class TesseractRecognition : public TextRecognition {
 public:
  std::vector<std::string> installed_packs() override;
  Result<std::unique_ptr<TextRecognitionEngine>> create_engine(const std::vector<std::string>& packs) override;
};

}  // namespace velnor::platform
