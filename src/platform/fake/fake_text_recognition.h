// Text recognition of the platform double: every image reads as the
// scenario's lines of words (key "ocrLines": lines of {text, x, y, width,
// height} in the pixels of the image given), with the packs of
// "ocrLanguages" installed ("eng" when absent).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text_layout.h"

namespace velnor::platform {

class FakeTextRecognition final : public TextRecognition, public RecognitionCaches {
 public:
  using Lines = std::vector<std::vector<RecognizedWord>>;
  static Lines lines_from_json(const json& lines);

  void set_lines(Lines lines);
  void set_packs(std::vector<std::string> packs);
  // How many engines were made so far.
  int engines_created() const { return engines_created_.load(); }
  // How often the shared caches were released.
  int caches_released() const { return caches_released_.load(); }
  void release_caches() override { caches_released_.fetch_add(1); }

  std::vector<std::string> installed_packs() override;
  Result<std::unique_ptr<TextRecognitionEngine>> create_engine(const std::vector<std::string>& packs) override;

 private:
  mutable std::mutex mutex_;
  Lines lines_;
  std::vector<std::string> packs_{"eng"};
  std::atomic<int> engines_created_{0};
  std::atomic<int> caches_released_{0};
};

}  // namespace velnor::platform
