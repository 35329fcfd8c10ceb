#include "commands/ocr/ocr_engines.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <malloc.h>

namespace velnor::ocr {
namespace {

constexpr int kUniformSpread = 24;  // luminance spread of a row that holds no ink

int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::vector<bool> blank_rows(const platform::RgbaImage& image) {
  std::vector<bool> blank(static_cast<size_t>(image.height));
  const auto width = static_cast<size_t>(image.width);
  for (size_t y = 0; y < blank.size(); ++y) {
    const uint8_t* p = image.rgba.data() + y * width * 4;
    int lo = 255, hi = 0;
    for (size_t x = 0; x < width; ++x, p += 4) {
      int luma = (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
      lo = std::min(lo, luma);
      hi = std::max(hi, luma);
    }
    blank[y] = hi - lo <= kUniformSpread;
  }
  return blank;
}

// Merges the bands' pages into one, moving words down to the band's place.
platform::RecognizedPage merge_pages(std::vector<platform::RecognizedPage>& pages, const std::vector<Band>& bands) {
  platform::RecognizedPage out;
  for (size_t i = 0; i < pages.size(); ++i) {
    for (auto& line : pages[i].lines) {
      for (auto& w : line) w.y += static_cast<float>(bands[i].top);
      out.lines.push_back(std::move(line));
    }
    if (!pages[i].text.empty()) {
      if (!out.text.empty() && out.text.back() != '\n') out.text += '\n';
      out.text += pages[i].text;
    }
  }
  return out;
}

// One image's bands in flight: the last band to finish answers.
struct Request {
  std::shared_ptr<const platform::RgbaImage> image;
  std::vector<std::string> packs;
  double scale = 1.0;
  std::vector<Band> bands;
  std::vector<platform::RecognizedPage> pages;
  std::vector<std::optional<PoolError>> errors;
  std::vector<int64_t> engine_ms;
  std::vector<int64_t> recognize_ms;
  std::atomic<size_t> remaining{0};
  OcrEnginePool::Done done;
};

}  // namespace

std::vector<Band> cut_bands(const platform::RgbaImage& image, unsigned max_bands, uint32_t min_height) {
  auto height = static_cast<uint32_t>(std::max(image.height, 0));
  min_height = std::max<uint32_t>(min_height, 1);
  unsigned count = std::min<unsigned>(std::max(max_bands, 1u), std::max<uint32_t>(height / min_height, 1));
  if (count <= 1) return {Band{0, height}};
  auto blank = blank_rows(image);
  // Middles of the runs of blank rows.
  std::vector<uint32_t> middles;
  for (uint32_t y = 0; y < height;) {
    if (!blank[y]) {
      ++y;
      continue;
    }
    uint32_t start = y;
    while (y < height && blank[y]) ++y;
    if (start > 0 && y < height) middles.push_back(start + (y - start) / 2);
  }
  std::vector<Band> bands;
  uint32_t top = 0;
  for (unsigned i = 1; i < count; ++i) {
    uint32_t target = static_cast<uint32_t>(uint64_t{height} * i / count);
    uint32_t best = 0;
    uint32_t best_distance = UINT32_MAX;
    for (uint32_t m : middles) {
      if (m < top + min_height || m + min_height > height) continue;
      uint32_t distance = m > target ? m - target : target - m;
      if (distance < best_distance) {
        best = m;
        best_distance = distance;
      }
    }
    if (best_distance > height / count / 2 + 1) continue;
    bands.push_back({top, best});
    top = best;
  }
  bands.push_back({top, height});
  return bands;
}

OcrEnginePool::OcrEnginePool(platform::TextRecognition* recognition, unsigned threads, size_t max_sets,
                             std::chrono::steady_clock::duration idle_release)
    : recognition_(recognition), max_sets_(std::max<size_t>(max_sets, 1)), idle_release_(idle_release) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run_worker(); });
}

OcrEnginePool::~OcrEnginePool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) {
    // A pool released by its own last job cannot wait for itself.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

std::string OcrEnginePool::key_of(const std::vector<std::string>& packs) {
  std::string key;
  for (const auto& p : packs) key += (key.empty() ? "" : "+") + p;
  return key;
}

void OcrEnginePool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void OcrEnginePool::run_worker() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      if (!wait_for_job(lock)) return;  // stopping, nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

bool OcrEnginePool::holds_only_idle_engines_locked() const {
  if (sets_.empty()) return false;
  for (const auto& [key, set] : sets_) {
    if (set.busy > 0) return false;
  }
  return true;
}

bool OcrEnginePool::wait_for_job(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    if (!jobs_.empty()) return true;
    if (stopping_) return false;
    if (!holds_only_idle_engines_locked()) {
      wake_.wait(lock);
      continue;
    }
    const auto idle_until = last_activity_ + idle_release_;
    if (std::chrono::steady_clock::now() < idle_until) {
      wake_.wait_until(lock, idle_until);
      continue;  // everything is looked at again, whatever woke the wait
    }
    std::vector<Engine> freed;
    for (auto& [key, set] : sets_) {
      for (auto& e : set.idle) freed.push_back(std::move(e));
    }
    sets_.clear();
    lock.unlock();
    freed.clear();
    // The engines' many small blocks go back to the free lists; hand the pages to the system.
    malloc_trim(0);
    lock.lock();
  }
}

Result<OcrEnginePool::Engine> OcrEnginePool::acquire(const std::vector<std::string>& packs, bool& made) {
  std::string key = key_of(packs);
  made = false;
  {
    std::lock_guard lock(mutex_);
    auto& set = sets_[key];
    set.last_used = ++use_counter_;
    ++set.busy;
    last_activity_ = std::chrono::steady_clock::now();
    if (!set.idle.empty()) {
      Engine engine = std::move(set.idle.back());
      set.idle.pop_back();
      return engine;
    }
  }
  if (!recognition_) {
    release(packs, nullptr);
    return fail(std::string("text recognition is not available on this platform"));
  }
  auto engine = recognition_->create_engine(packs);
  if (!engine) {
    release(packs, nullptr);
    return fail(engine.error());
  }
  made = true;
  return std::move(*engine);
}

void OcrEnginePool::release(const std::vector<std::string>& packs, Engine engine) {
  std::string key = key_of(packs);
  std::vector<Engine> freed;
  {
    std::lock_guard lock(mutex_);
    auto& set = sets_[key];
    if (set.busy > 0) --set.busy;
    last_activity_ = std::chrono::steady_clock::now();
    if (engine) set.idle.push_back(std::move(engine));
    if (set.idle.empty() && set.busy == 0) sets_.erase(key);
    evict_locked(key, freed);
  }
  freed.clear();  // engines end outside the lock
  wake_.notify_one();  // a worker starts the idle count once nothing is busy
}

void OcrEnginePool::evict_locked(const std::string& keep, std::vector<Engine>& freed) {
  while (sets_.size() > max_sets_) {
    auto oldest = sets_.end();
    for (auto it = sets_.begin(); it != sets_.end(); ++it) {
      if (it->first == keep || it->second.busy > 0) continue;
      if (oldest == sets_.end() || it->second.last_used < oldest->second.last_used) oldest = it;
    }
    if (oldest == sets_.end()) return;  // every other set is in use
    for (auto& e : oldest->second.idle) freed.push_back(std::move(e));
    sets_.erase(oldest);
  }
}

void OcrEnginePool::recognize(std::vector<std::string> packs, std::shared_ptr<const platform::RgbaImage> image,
                              double scale, Done done) {
  auto request = std::make_shared<Request>();
  request->bands = cut_bands(*image, threads(), 96);
  const size_t n = request->bands.size();
  request->image = std::move(image);
  request->packs = std::move(packs);
  request->scale = scale;
  request->pages.resize(n);
  request->errors.resize(n);
  request->engine_ms.resize(n);
  request->recognize_ms.resize(n);
  request->remaining = n;
  request->done = std::move(done);
  for (size_t i = 0; i < n; ++i) {
    submit([this, request, i] {
      auto started = std::chrono::steady_clock::now();
      bool made = false;
      auto engine = acquire(request->packs, made);
      request->engine_ms[i] = ms_since(started);
      if (!engine) {
        request->errors[i] = PoolError{true, engine.error()};
      } else {
        const auto& img = *request->image;
        const Band band = request->bands[i];
        platform::RgbaView view{img.rgba.data() + size_t{band.top} * static_cast<size_t>(img.width) * 4,
                                static_cast<uint32_t>(img.width), band.bottom - band.top,
                                static_cast<uint32_t>(img.width) * 4};
        auto reading = std::chrono::steady_clock::now();
        auto page = (*engine)->recognize(view, request->scale);
        request->recognize_ms[i] = ms_since(reading);
        if (page) request->pages[i] = std::move(*page);
        else request->errors[i] = PoolError{false, page.error()};
        release(request->packs, std::move(*engine));
      }
      if (request->remaining.fetch_sub(1) != 1) return;
      for (const auto& e : request->errors) {
        if (e) return request->done(Err{*e});
      }
      PooledPage out;
      out.page = merge_pages(request->pages, request->bands);
      out.engine_ms = *std::max_element(request->engine_ms.begin(), request->engine_ms.end());
      out.recognize_ms = *std::max_element(request->recognize_ms.begin(), request->recognize_ms.end());
      out.bands = request->bands.size();
      request->done(std::move(out));
    });
  }
}

void OcrEnginePool::warm(std::vector<std::string> packs) {
  submit([this, packs = std::move(packs)] {
    if (engines_of(packs) > 0) return;
    bool made = false;
    auto engine = acquire(packs, made);
    if (engine) release(packs, std::move(*engine));
  });
}

size_t OcrEnginePool::engines_of(const std::vector<std::string>& packs) const {
  std::lock_guard lock(mutex_);
  auto it = sets_.find(key_of(packs));
  return it == sets_.end() ? 0 : it->second.idle.size() + it->second.busy;
}

size_t OcrEnginePool::sets() const {
  std::lock_guard lock(mutex_);
  return sets_.size();
}

}  // namespace velnor::ocr
