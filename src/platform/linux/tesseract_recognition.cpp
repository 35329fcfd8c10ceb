/*
 * Turns RGBA images into words grouped by line, or into text blocks found by layout analysis
 * alone. The factory checks that the requested packs exist, initializes a TessBaseAPI and hands it
 * to an engine, which owns it until destruction. Both engine calls follow one path: set the image,
 * run Tesseract, copy the results out, clear. They share that one instance and its current image,
 * so calls on the same engine must not overlap.
 */
#include "platform/linux/tesseract_recognition.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/text_layout.h"

namespace velnor::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDebianTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// Tesseract takes several languages as one string: {"eng", "deu"} becomes "eng+deu".
std::string joined(const std::vector<std::string>& packs) {
  std::string out;
  for (const auto& p : packs) out += (out.empty() ? "" : "+") + p;
  return out;
}

// Takes ownership, as Tesseract returns text in a new[] array that the caller must delete; null
// becomes an empty string.
std::string take_text(char* text) {
  std::unique_ptr<char[]> owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// Tesseract's LSTM runs OpenMP teams of its own; the callers already read
// bands on several threads, so each of them keeps its team to itself.
// Tesseract asks for its team sizes in its parallel regions, which override
// the thread's default team size; no active parallel level makes every
// region run on the calling thread alone. Eight callers each running teams
// of spinning OpenMP threads made a page several times slower than one
// Tesseract process.
void one_openmp_thread_here() {
  thread_local bool done = false;
  if (done) return;
  // Set before the lookups, so a thread that finds no OpenMP runtime does not search again.
  done = true;
  using SetInt = void (*)(int);
  // Looked up among the libraries already loaded; a function that is not there is skipped.
  if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) set(0);
  if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

class TesseractEngine : public TextRecognitionEngine, public TextLayout {
 public:
  explicit TesseractEngine(std::unique_ptr<tesseract::TessBaseAPI> api) : api_(std::move(api)) {}
  ~TesseractEngine() override { api_->End(); }

  Result<RecognizedPage> recognize(const RgbaView& image, double scale) override {
    // An empty image succeeds with an empty page, without calling Tesseract.
    if (image.width == 0 || image.height == 0) return RecognizedPage{};
    set_image(image, scale);
    if (api_->Recognize(nullptr) != 0) {
      api_->Clear();
      return fail(std::string("Tesseract recognition failed"));
    }
    RecognizedPage page;
    // Lines and text are both copied before Clear(), which frees the recognition results.
    collect_lines(page);
    page.text = take_text(api_->GetUTF8Text());
    api_->Clear();
    return page;
  }

  Result<std::vector<TextBlock>> find_text_blocks(const RgbaView& image, double scale) override {
    std::vector<TextBlock> blocks;
    if (image.width == 0 || image.height == 0) return blocks;
    set_image(image, scale);
    std::unique_ptr<tesseract::PageIterator> it(api_->AnalyseLayout());
    if (it) collect_blocks(*it, blocks);
    // The iterator points into results held by the API, so it has to go before Clear() frees them.
    it.reset();
    api_->Clear();
    return blocks;
  }

 private:
  // Scale 1 stands for 96 dpi: 1.25 gives 120, while 0.5 gives 48 and is raised to 70. The
  // resolution has to follow SetImage, as it applies to the image just set.
  void set_image(const RgbaView& image, double scale) {
    one_openmp_thread_here();
    api_->SetImage(image.pixels, static_cast<int>(image.width), static_cast<int>(image.height), 4,
                   static_cast<int>(image.stride));
    // Without a known scale Tesseract estimates the resolution from the text, as its command line does.
    if (scale > 0) api_->SetSourceResolution(std::clamp(static_cast<int>(96.0 * scale + 0.5), 70, 2400));
  }

  // Text blocks in the layout's order, each with the median height of its lines.
  static void collect_blocks(tesseract::PageIterator& it, std::vector<TextBlock>& blocks) {
    // heights[i] belongs to blocks[i]; the two grow together.
    std::vector<std::vector<int>> heights;
    bool in_text_block = false;
    do {
      int left, top, right, bottom;
      if (it.IsAtBeginningOf(tesseract::RIL_BLOCK)) {
        // Decided at the first line of a block and kept for its other lines, so lines outside text
        // blocks are not measured.
        in_text_block = PTIsTextType(it.BlockType()) && it.BoundingBox(tesseract::RIL_BLOCK, &left, &top, &right, &bottom);
        if (in_text_block) {
          blocks.push_back({Rect{left, top, right - left, bottom - top}});
          heights.emplace_back();
        }
      }
      if (in_text_block && it.BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
        heights.back().push_back(bottom - top);
      }
    } while (it.Next(tesseract::RIL_TEXTLINE));
    for (size_t i = 0; i < blocks.size(); ++i) {
      auto& h = heights[i];
      blocks[i].lines = static_cast<uint32_t>(h.size());
      if (h.empty()) continue;
      // A full sort is not needed for the median. An even count takes the upper middle: 10, 12,
      // 14, 30 gives index 2, so 14.
      std::nth_element(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(h.size() / 2), h.end());
      blocks[i].line_height = static_cast<float>(h[h.size() / 2]);
    }
  }

  void collect_lines(RecognizedPage& page) {
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (!it) return;
    std::vector<RecognizedWord>* line = nullptr;
    do {
      // The pointer leads into page.lines, whose elements may move when it grows, so it is renewed
      // with each added line.
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || line == nullptr) line = &page.lines.emplace_back();
      std::string text = take_text(it->GetUTF8Text(tesseract::RIL_WORD));
      int left, top, right, bottom;
      // In a do-while loop, continue still evaluates Next(), so the walk goes on after a skipped
      // word.
      if (text.empty() || !it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
      line->push_back({std::move(text), static_cast<float>(left), static_cast<float>(top),
                       static_cast<float>(right - left), static_cast<float>(bottom - top)});
    } while (it->Next(tesseract::RIL_WORD));
    std::erase_if(page.lines, [](const auto& l) { return l.empty(); });
  }

  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace

fs::path tessdata_dir() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  if (prefix && *prefix) return fs::path(prefix);
  return fs::path(kDebianTessdata);
}

void TesseractRecognition::release_caches() { tesseract::TessBaseAPI::ClearPersistentCache(); }

std::vector<std::string> TesseractRecognition::installed_packs() {
  std::vector<std::string> packs;
  std::error_code ec;
  // The error code overloads make a missing or unreadable folder end the loop instead of throwing;
  // packs found before that are still returned.
  for (fs::directory_iterator it(tessdata_dir(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".traineddata") packs.push_back(it->path().stem().string());
  }
  std::sort(packs.begin(), packs.end());
  return packs;
}

Result<std::unique_ptr<TextRecognitionEngine>> TesseractRecognition::create_engine(
    const std::vector<std::string>& packs) {
  if (packs.empty()) return fail(std::string("no language pack given"));
  fs::path dir = tessdata_dir();
  for (const auto& p : packs) {
    std::error_code ec;
    // Checked before Init so that the error can name the pack and the folder. A failed query
    // counts as missing.
    if (!fs::is_regular_file(dir / (p + ".traineddata"), ec)) {
      return fail("no " + p + ".traineddata in " + dir.string());
    }
  }
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (api->Init(dir.c_str(), joined(packs).c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    return fail("Tesseract Init(" + joined(packs) + ") failed");
  }
  api->SetPageSegMode(tesseract::PSM_AUTO);
  api->SetVariable("debug_file", "/dev/null");  // keeps Tesseract's own notes off standard error
  return std::unique_ptr<TextRecognitionEngine>(std::make_unique<TesseractEngine>(std::move(api)));
}

}  // namespace velnor::platform
