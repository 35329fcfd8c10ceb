// Warm recognition engines. An engine is made once per language set (its
// initialisation costs far more than a small recognition) and then reused;
// each serves one caller at a time, a set may have several, and the least
// recently used sets are freed past a limit. Engines left unused for a while
// are freed too: each holds tens of megabytes, and recognition is occasional.
// The page layout of an image is found first; each of its text blocks is
// cut into bands at blank rows and the bands are read on several threads at
// once, so that columns keep their reading order. Small text is read
// enlarged. Callers are answered on the pool's threads, so no waiting holds
// theirs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/image_decode.h"
#include "platform/platform.h"
#include "support/result.h"

namespace velnor::ocr {

struct Band {
  uint32_t top = 0;
  uint32_t bottom = 0;  // one past the last row
};

// Cuts the image into at most `max_bands` bands of at least `min_height` rows,
// each cut in the middle of a run of blank (uniform) rows near an even split;
// one band when no such cut exists.
std::vector<Band> cut_bands(const platform::RgbaImage& image, unsigned max_bands, uint32_t min_height);
std::vector<Band> cut_bands(const platform::RgbaView& image, unsigned max_bands, uint32_t min_height);

// Bands are at least this many rows of the image read.
inline constexpr uint32_t kMinBandRows = 96;
// Lines lower than this (median of the page) are read enlarged, to about
// the readable height, at most 4 times and within a pixel budget.
inline constexpr float kSmallLineHeight = 20;
inline constexpr float kReadableLineHeight = 32;
inline constexpr uint32_t kMaxEnlargement = 4;
inline constexpr uint64_t kMaxEnlargedPixels = 32'000'000;

// How many times to enlarge a width x height image whose text lines are
// `line_height` pixels high (0: unknown); 1 leaves it as it is.
uint32_t small_text_factor(float line_height, uint32_t width, uint32_t height);

struct PooledPage {
  platform::RecognizedPage page;  // words in pixels of the whole image
  std::vector<uint32_t> line_blocks;  // the text block of each line of `page`
  int64_t engine_ms = 0;          // longest wait for an engine, making one included
  int64_t recognize_ms = 0;       // the layout and the longest recognition of a band
  size_t bands = 0;               // pieces read: the bands of all text blocks
  uint32_t factor = 1;            // the enlargement of small text
};

// A failure while making an engine, or while reading with one.
struct PoolError {
  bool engine = false;
  std::string text;
};

class OcrEnginePool {
 public:
  using Done = std::function<void(Result<PooledPage, PoolError>)>;

  // Making an engine costs 0.1-0.5 s (one language to three), which a
  // user's next recognition after a long pause can bear; five minutes keep
  // the engines through a spell of lookups.
  static constexpr std::chrono::minutes kIdleRelease{5};

  // threads = 0: one per core, at most 8. Idle engines are freed once no
  // engine has been taken or given back for `idle_release`.
  OcrEnginePool(platform::TextRecognition* recognition, unsigned threads = 0, size_t max_sets = 3,
                std::chrono::steady_clock::duration idle_release = kIdleRelease);
  ~OcrEnginePool();
  OcrEnginePool(const OcrEnginePool&) = delete;
  OcrEnginePool& operator=(const OcrEnginePool&) = delete;

  // Reads the image with engines of `packs` (installed ones); `done` runs on a pool thread.
  void recognize(std::vector<std::string> packs, std::shared_ptr<const platform::RgbaImage> image, double scale,
                 Done done);
  // Makes one engine of `packs` ready in the background, when the set has none.
  void warm(std::vector<std::string> packs);

  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }
  // Engines held for `packs`, idle and busy.
  size_t engines_of(const std::vector<std::string>& packs) const;
  size_t sets() const;

 private:
  using Engine = std::unique_ptr<platform::TextRecognitionEngine>;
  struct EngineSet {
    std::vector<Engine> idle;
    size_t busy = 0;
    uint64_t last_used = 0;
  };

  struct Request;
  static std::string key_of(const std::vector<std::string>& packs);
  void plan(const std::shared_ptr<Request>& request);
  void read_piece(const std::shared_ptr<Request>& request, size_t piece);
  void submit(std::function<void()> job);
  void run_worker();
  Result<Engine> acquire(const std::vector<std::string>& packs, bool& made);
  void release(const std::vector<std::string>& packs, Engine engine);
  void evict_locked(const std::string& keep, std::vector<Engine>& freed);
  // Waits for a job; frees the idle engines when the pool stays unused past its time.
  bool wait_for_job(std::unique_lock<std::mutex>& lock);
  bool holds_only_idle_engines_locked() const;

  platform::TextRecognition* recognition_;
  size_t max_sets_;
  std::chrono::steady_clock::duration idle_release_;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::string, EngineSet> sets_;
  uint64_t use_counter_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace velnor::ocr
