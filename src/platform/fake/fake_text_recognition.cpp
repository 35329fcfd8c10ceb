/*
 * Answers recognition requests with scripted lines of words instead of reading pixels. The lines
 * and packs set beforehand are shared state under one mutex. create_engine checks the requested
 * packs and copies the current lines into a new engine, which repeats them for every image, so
 * lines set later reach only engines made afterwards.
 */
#include "platform/fake/fake_text_recognition.h"

#include <algorithm>

namespace velnor::platform {
namespace {

class FakeEngine : public TextRecognitionEngine {
 public:
  explicit FakeEngine(FakeTextRecognition::Lines lines) : lines_(std::move(lines)) {}

  Result<RecognizedPage> recognize(const RgbaView&, double) override {
    RecognizedPage page;
    page.lines = lines_;
    for (const auto& line : lines_) {
      std::string row;
      // Words are joined by a space and lines by a newline: the lines {a, b} and {c} give "a
      // b\nc".
      for (const auto& w : line) row += (row.empty() ? "" : " ") + w.text;
      page.text += (page.text.empty() ? "" : "\n") + row;
    }
    return page;
  }

 private:
  FakeTextRecognition::Lines lines_;
};

}  // namespace

FakeTextRecognition::Lines FakeTextRecognition::lines_from_json(const json& lines) {
  Lines out;
  for (const auto& line : lines) {
    auto& words = out.emplace_back();
    for (const auto& w : line) {
      words.push_back({w.at("text").get<std::string>(), w.at("x").get<float>(), w.at("y").get<float>(),
                       w.at("width").get<float>(), w.at("height").get<float>()});
    }
  }
  return out;
}

void FakeTextRecognition::set_lines(Lines lines) {
  std::lock_guard lock(mutex_);
  lines_ = std::move(lines);
}

void FakeTextRecognition::set_packs(std::vector<std::string> packs) {
  std::lock_guard lock(mutex_);
  std::sort(packs.begin(), packs.end());
  packs_ = std::move(packs);
}

std::vector<std::string> FakeTextRecognition::installed_packs() {
  std::lock_guard lock(mutex_);
  return packs_;
}

Result<std::unique_ptr<TextRecognitionEngine>> FakeTextRecognition::create_engine(
    const std::vector<std::string>& packs) {
  std::lock_guard lock(mutex_);
  for (const auto& p : packs) {
    // The first missing pack ends the call before the counter moves, so refused requests are not
    // counted.
    if (std::find(packs_.begin(), packs_.end(), p) == packs_.end()) return fail("no " + p + ".traineddata");
  }
  engines_created_.fetch_add(1);
  return std::unique_ptr<TextRecognitionEngine>(std::make_unique<FakeEngine>(lines_));
}

}  // namespace velnor::platform
