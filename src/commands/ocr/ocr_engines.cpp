/*
 * Reads text from images on a pool of worker threads that share recognition engines, kept in sets
 * by language pack. A request is queued as a planning job, which finds the text blocks, picks an
 * enlargement and cuts the image into pieces. Each piece then becomes a job of its own, and the
 * last one to finish merges the pages and calls the caller's callback. The job queue and the
 * engine sets share one mutex, while recognition and the making and freeing of engines run outside
 * it. Every acquire is paired with a release, even after a failure, because the busy counts decide
 * when engines may be freed.
 */
#include "commands/ocr/ocr_engines.h"

#include "commands/ocr/ocr_shared.h"
#include "platform/text_layout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <malloc.h>

namespace velnor::ocr {
namespace {

// Measured on the 0 to 255 luma scale: a row running from 230 to 250 (spread 20) counts as blank,
// one from 200 to 250 does not.
constexpr int kUniformSpread = 24;  // luminance spread of a row that holds no ink

int64_t ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Looks at contrast within a row rather than its colour, so dark and light backgrounds work alike.
std::vector<bool> blank_rows(const platform::RgbaView& image) {
  std::vector<bool> blank(image.height);
  for (size_t y = 0; y < blank.size(); ++y) {
    const uint8_t* p = image.pixels + y * image.stride;
    int lo = 255, hi = 0;
    for (size_t x = 0; x < image.width; ++x, p += 4) {
      // The weights add up to 256, so the shift by 8 brings the sum back to 0 to 255 without
      // floating point.
      int luma = (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
      lo = std::min(lo, luma);
      hi = std::max(hi, luma);
    }
    blank[y] = hi - lo <= kUniformSpread;
  }
  return blank;
}

// Borrows the pixels, so the image must outlive the view. Negative sizes become an empty view.
platform::RgbaView view_of(const platform::RgbaImage& image) {
  const auto width = static_cast<uint32_t>(std::max(image.width, 0));
  return {image.rgba.data(), width, static_cast<uint32_t>(std::max(image.height, 0)), width * 4};
}

// Copies nothing: the stride stays that of the full image, so stepping down a row skips the pixels
// beside the area. The area must already lie inside the image, which is why callers clamp it
// first.
platform::RgbaView sub_view(const platform::RgbaImage& image, const platform::Rect& area) {
  const auto stride = static_cast<size_t>(image.width) * 4;
  return {image.rgba.data() + static_cast<size_t>(area.y) * stride + static_cast<size_t>(area.x) * 4,
          static_cast<uint32_t>(area.width), static_cast<uint32_t>(area.height), static_cast<uint32_t>(stride)};
}

// A copy of `area`, `factor` times larger.
platform::RgbaImage enlarged(const platform::RgbaImage& image, const platform::Rect& area, uint32_t factor) {
  platform::RgbaImage piece;
  piece.width = area.width;
  piece.height = area.height;
  // The rows are packed tightly here because an RgbaImage has no stride to describe an area inside
  // a wider image.
  piece.rgba.resize(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) * 4);
  auto view = sub_view(image, area);
  for (int32_t y = 0; y < area.height; ++y) {
    const uint8_t* row = view.pixels + static_cast<size_t>(y) * view.stride;
    std::copy(row, row + static_cast<size_t>(area.width) * 4, piece.rgba.begin() + static_cast<std::ptrdiff_t>(y) * area.width * 4);
  }
  return resize_lanczos3(piece, static_cast<uint32_t>(area.width) * factor, static_cast<uint32_t>(area.height) * factor);
}

// One rectangle of the image read by one job: a band of a text block,
// widened by a margin, keeping the words whose centre lies in the block.
struct Piece {
  uint32_t block = 0;
  platform::Rect area;
  platform::Rect keep;
};

// The right and bottom edges are excluded, so a centre on the border of two touching rectangles
// belongs to one of them. A word at x 10 with width 20 has its centre at 20, outside a rectangle
// spanning 0 to 20.
bool centre_inside(const platform::RecognizedWord& w, const platform::Rect& r) {
  float cx = w.x + 0.5f * w.width, cy = w.y + 0.5f * w.height;
  return cx >= static_cast<float>(r.x) && cx < static_cast<float>(r.x + r.width) && cy >= static_cast<float>(r.y) &&
         cy < static_cast<float>(r.y + r.height);
}

// The pieces' pages in reading order (block by block, bands top to bottom).
PooledPage merge_pages(std::vector<platform::RecognizedPage>& pages, const std::vector<Piece>& pieces) {
  // Relies on pages and pieces having the same length and order. line_blocks grows in step with
  // the lines, so entry n names the block of line n.
  PooledPage merged;
  platform::RecognizedPage& out = merged.page;
  for (size_t i = 0; i < pages.size(); ++i) {
    auto& page = pages[i];
    for (auto& line : page.lines) {
      out.lines.push_back(std::move(line));
      merged.line_blocks.push_back(pieces[i].block);
    }
    if (!page.text.empty()) {
      // Keeps the last line of one piece from running into the first line of the next, without
      // doubling a newline the page already ends with.
      if (!out.text.empty() && out.text.back() != '\n') out.text += '\n';
      out.text += page.text;
    }
  }
  return merged;
}

// Clamps both edges rather than the size: x -5 with width 20 becomes x 0 with width 15. A
// rectangle wholly outside ends with zero width or height, which plan_pieces uses to drop it.
platform::Rect clamp_to(const platform::Rect& r, int32_t width, int32_t height) {
  int32_t x0 = std::clamp(r.x, 0, width), y0 = std::clamp(r.y, 0, height);
  int32_t x1 = std::clamp(r.x + r.width, 0, width), y1 = std::clamp(r.y + r.height, 0, height);
  return {x0, y0, x1 - x0, y1 - y0};
}

// Blocks that follow each other down one column (paragraphs, a heading
// over its text) are read as one: Tesseract reads a lone line worse than the
// same line among others. Blocks side by side stay apart, in the layout's order.
std::vector<platform::TextBlock> join_columns(const std::vector<platform::TextBlock>& blocks) {
  std::vector<platform::TextBlock> out;
  for (const auto& b : blocks) {
    // Compares with the last joined block alone, so the layout's order is kept and a block in
    // between stops two parts of a column from joining.
    if (!out.empty()) {
      auto& c = out.back();
      const int32_t overlap = std::min(c.area.x + c.area.width, b.area.x + b.area.width) - std::max(c.area.x, b.area.x);
      // Lets the boxes overlap vertically by up to half a line, since neighbouring boxes may touch
      // or cross slightly.
      const bool below = b.area.y >= c.area.y + c.area.height - static_cast<int32_t>(c.line_height / 2);
      // The shared width must be at least half of the narrower block: a heading from 50 to 150
      // over text from 0 to 200 shares 100 of its 100 pixels and joins.
      if (below && 2 * overlap >= std::min(c.area.width, b.area.width)) {
        const int32_t x0 = std::min(c.area.x, b.area.x), y0 = std::min(c.area.y, b.area.y);
        const int32_t x1 = std::max(c.area.x + c.area.width, b.area.x + b.area.width);
        const int32_t y1 = std::max(c.area.y + c.area.height, b.area.y + b.area.height);
        c.area = {x0, y0, x1 - x0, y1 - y0};
        // Average weighted by line count: 3 lines of height 20 and 1 of height 12 give 18. It must
        // run before the count below is raised, and the zero case avoids a division by zero.
        c.line_height = c.lines + b.lines > 0
                            ? (c.line_height * static_cast<float>(c.lines) + b.line_height * static_cast<float>(b.lines)) /
                                  static_cast<float>(c.lines + b.lines)
                            : 0;
        c.lines += b.lines;
        continue;
      }
    }
    out.push_back(b);
  }
  return out;
}

// Cuts every block into bands, the bands of all blocks together about as many as the threads.
std::vector<Piece> plan_pieces(const platform::RgbaImage& image, std::vector<platform::TextBlock> blocks,
                               unsigned threads, uint32_t factor) {
  const platform::Rect whole{0, 0, image.width, image.height};
  // Blocks with no area inside the image would give empty pieces. If none is left, the whole image
  // stands in, so at least one piece is planned for every request.
  std::erase_if(blocks, [&](const auto& b) {
    auto r = clamp_to(b.area, image.width, image.height);
    return r.width <= 0 || r.height <= 0;
  });
  if (blocks.empty()) blocks.push_back({whole});
  blocks = join_columns(blocks);
  // One column: the whole image is read, as without a layout, so that marks
  // the layout left outside its block (a letter against a frame) are read too.
  if (blocks.size() == 1) blocks[0].area = whole;
  int64_t text_rows = 0;
  for (const auto& b : blocks) text_rows += b.area.height;
  std::vector<Piece> pieces;
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    const platform::Rect keep = clamp_to(b.area, image.width, image.height);
    // Tesseract reads worse when ink touches the edge of its image.
    const auto margin = static_cast<int32_t>(std::clamp(0.4f * b.line_height, 4.0f, 12.0f));
    const platform::Rect area =
        clamp_to({keep.x - margin, keep.y - margin, keep.width + 2 * margin, keep.height + 2 * margin}, image.width,
                 image.height);
    // The layout may leave small marks at a line's end (a full stop of CJK
    // text) outside its block; the lines above and below belong to other blocks.
    const platform::Rect kept{area.x, keep.y, area.width, keep.height};
    // Threads are shared out by height: with 8 threads, areas 316 and 116 rows high and 400 text
    // rows in total, the shares are 6 and 2. A small block can round to 0, hence the minimum of 1
    // below.
    const auto share = static_cast<unsigned>(std::llround(static_cast<double>(threads) * area.height /
                                                          static_cast<double>(std::max<int64_t>(text_rows, 1))));
    // The pieces are enlarged by the factor before reading, so the minimum band height in source
    // rows shrinks by the same factor.
    auto bands = cut_bands(sub_view(image, area), std::max(share, 1u), std::max<uint32_t>(kMinBandRows / factor, 1));
    for (const auto& band : bands) {
      // Band rows count from the top of the area, so its y is added to get image rows. Bands of
      // one block share the same keep rectangle and do not overlap each other.
      pieces.push_back({i, {area.x, area.y + static_cast<int32_t>(band.top), area.width,
                            static_cast<int32_t>(band.bottom - band.top)}, kept});
    }
  }
  return pieces;
}

}  // namespace

// One image in flight: the layout first, then its pieces; the last piece to finish answers.
struct OcrEnginePool::Request {
  // Shared ownership keeps the pixels alive until the last job lets go of the request.
  std::shared_ptr<const platform::RgbaImage> image;
  std::vector<std::string> packs;
  double scale = 1.0;
  uint32_t factor = 1;
  int64_t layout_ms = 0;
  int64_t layout_engine_ms = 0;
  std::vector<Piece> pieces;
  // This and the three vectors below have one slot per piece. Each job writes just its own slot,
  // so no lock is needed.
  std::vector<platform::RecognizedPage> pages;
  std::vector<std::optional<PoolError>> errors;
  std::vector<int64_t> engine_ms;
  std::vector<int64_t> recognize_ms;
  // Pieces not yet finished, failed ones included; the job that takes it from 1 to 0 is the one
  // that answers.
  std::atomic<size_t> remaining{0};
  OcrEnginePool::Done done;
};

std::vector<Band> cut_bands(const platform::RgbaImage& image, unsigned max_bands, uint32_t min_height) {
  return cut_bands(view_of(image), max_bands, min_height);
}

uint32_t small_text_factor(float line_height, uint32_t width, uint32_t height) {
  // Written as a negated comparison so that NaN is caught along with zero and negative heights;
  // all of them mean no enlargement.
  if (!(line_height > 0) || line_height >= kSmallLineHeight || width == 0 || height == 0) return 1;
  // Rounds up so that the enlarged line reaches the readable height; the steps below then lower
  // the factor, to 1 if need be, until the result fits the pixel limit.
  auto factor = static_cast<uint32_t>(std::ceil(kReadableLineHeight / line_height));
  factor = std::min(factor, kMaxEnlargement);
  while (factor > 1 && uint64_t{width} * height * factor * factor > kMaxEnlargedPixels) --factor;
  return factor;
}

// The bands cover the full height from top to bottom without gaps or overlap, and cuts fall on
// blank rows so no line of text is split. Fewer bands than asked for come back when the image is
// short or has no blank rows near a wanted cut.
std::vector<Band> cut_bands(const platform::RgbaView& image, unsigned max_bands, uint32_t min_height) {
  auto height = image.height;
  min_height = std::max<uint32_t>(min_height, 1);
  // An image 300 rows high with a minimum of 100 gives at most 3 bands, whatever the caller asks
  // for.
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
    // Runs touching the top or bottom edge are left out, as a cut there would separate no text.
    if (start > 0 && y < height) middles.push_back(start + (y - start) / 2);
  }
  std::vector<Band> bands;
  uint32_t top = 0;
  for (unsigned i = 1; i < count; ++i) {
    uint32_t target = static_cast<uint32_t>(uint64_t{height} * i / count);
    uint32_t best = 0;
    uint32_t best_distance = UINT32_MAX;
    for (uint32_t m : middles) {
      // Both the band being closed and everything left below it must keep the minimum height.
      if (m < top + min_height || m + min_height > height) continue;
      uint32_t distance = m > target ? m - target : target - m;
      if (distance < best_distance) {
        best = m;
        best_distance = distance;
      }
    }
    // A cut further than about half a band from its even position is skipped, and the band simply
    // grows. With 300 rows and 3 bands the limit is 51 rows; when no middle qualified, the
    // distance is still UINT32_MAX and is skipped too.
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
  // hardware_concurrency may answer 0 when it cannot tell, so the lower limit guarantees a worker.
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run_worker(); });
}

OcrEnginePool::~OcrEnginePool() {
  {
    std::lock_guard lock(mutex_);
    // Workers empty the queue before they look at this flag, so jobs already submitted still run,
    // including the pieces a planning job adds while the pool is stopping.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) {
    // A pool released by its own last job cannot wait for itself.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
}

// The order of the packs is part of the key: "deu+eng" and "eng+deu" get separate engine sets.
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
    // Runs without the lock, because jobs call submit, acquire and release, which take the same
    // mutex.
    job();
  }
}

// Tells a waiting worker whether an idle deadline makes sense. With no engines there is nothing to
// free, and with a busy one the count must wait for its release.
bool OcrEnginePool::holds_only_idle_engines_locked() const {
  if (sets_.empty()) return false;
  for (const auto& [key, set] : sets_) {
    if (set.busy > 0) return false;
  }
  return true;
}

// Called and left with the lock held. Returns true when a job is ready and false when the pool
// stops with an empty queue; in between it frees engines that stayed unused for the idle period.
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
    // Engines are moved out under the lock and destroyed after unlocking, so a slow teardown does
    // not block submit. The loop then starts over, as jobs may have arrived meanwhile.
    std::vector<Engine> freed;
    for (auto& [key, set] : sets_) {
      for (auto& e : set.idle) freed.push_back(std::move(e));
    }
    sets_.clear();
    lock.unlock();
    freed.clear();
    // No engine is left: the dictionaries they shared go too.
    if (auto* caches = dynamic_cast<platform::RecognitionCaches*>(recognition_)) caches->release_caches();
    // The engines' many small blocks go back to the free lists; hand the pages to the system.
    malloc_trim(0);
    lock.lock();
  }
}

// Hands out an idle engine of these packs or creates one. On success the caller must give it back
// through release; on failure the busy count has already been undone. `made` is true only for a
// newly created engine.
Result<OcrEnginePool::Engine> OcrEnginePool::acquire(const std::vector<std::string>& packs, bool& made) {
  std::string key = key_of(packs);
  made = false;
  {
    std::lock_guard lock(mutex_);
    auto& set = sets_[key];
    set.last_used = ++use_counter_;
    // Counted before the engine exists, so that neither eviction nor the idle release drops the
    // set while the engine is being created outside the lock.
    ++set.busy;
    last_activity_ = std::chrono::steady_clock::now();
    if (!set.idle.empty()) {
      Engine engine = std::move(set.idle.back());
      set.idle.pop_back();
      return engine;
    }
  }
  if (!recognition_) {
    // A null engine returns nothing to the set but lowers the busy count, and removes the set if
    // it is now empty.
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
    // The idle period counts from the end of use, so a long recognition does not use it up.
    last_activity_ = std::chrono::steady_clock::now();
    if (engine) set.idle.push_back(std::move(engine));
    if (set.idle.empty() && set.busy == 0) sets_.erase(key);
    // The limit on sets is enforced here and not in acquire, so the number of sets may exceed it
    // for a while.
    evict_locked(key, freed);
  }
  freed.clear();  // engines end outside the lock
  wake_.notify_one();  // a worker starts the idle count once nothing is busy
}

// Drops the least recently used sets that are neither busy nor the one just released. With a limit
// of 2, keeping C and idle sets A (last used 5) and B (last used 3), B goes. The engines are
// passed back for the caller to destroy after unlocking.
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

// Returns at once; `done` runs later on a worker thread, so it should not assume the caller's
// thread.
void OcrEnginePool::recognize(std::vector<std::string> packs, std::shared_ptr<const platform::RgbaImage> image,
                              double scale, Done done) {
  auto request = std::make_shared<Request>();
  request->image = std::move(image);
  request->packs = std::move(packs);
  request->scale = scale;
  request->done = std::move(done);
  submit([this, request] { plan(request); });
}

// The layout of the whole image decides the reading order (column by
// column, as Tesseract reads a page) and whether the text is small enough
// to enlarge; then the pieces are read at once.
void OcrEnginePool::plan(const std::shared_ptr<Request>& request) {
  auto started = std::chrono::steady_clock::now();
  bool made = false;
  auto engine = acquire(request->packs, made);
  request->layout_engine_ms = ms_since(started);
  // The flag in PoolError is true when no engine could be had, and false when the layout or the
  // reading itself failed.
  if (!engine) return request->done(Err{PoolError{true, engine.error()}});
  const auto& img = *request->image;
  auto laying_out = std::chrono::steady_clock::now();
  auto* layout = dynamic_cast<platform::TextLayout*>(engine->get());
  // An engine without a layout step reads the whole image as one block.
  Result<std::vector<platform::TextBlock>> blocks =
      layout ? layout->find_text_blocks(view_of(img), request->scale) : std::vector<platform::TextBlock>{};
  request->layout_ms = ms_since(laying_out);
  // Given back before the pieces are queued, so one of them can reuse this engine instead of
  // creating another.
  release(request->packs, std::move(*engine));
  if (!blocks) return request->done(Err{PoolError{false, blocks.error()}});

  std::vector<float> heights;
  for (const auto& b : *blocks) {
    // One entry per line makes the median follow the bulk of the text: a heading line of height 40
    // and five lines of 12 give 12. Without lines the height stays 0, which means no enlargement.
    for (uint32_t i = 0; i < b.lines; ++i) heights.push_back(b.line_height);
  }
  float line_height = 0;
  if (!heights.empty()) {
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
    line_height = heights[heights.size() / 2];
  }
  request->factor = small_text_factor(line_height, static_cast<uint32_t>(img.width), static_cast<uint32_t>(img.height));
  request->pieces = plan_pieces(img, std::move(*blocks), threads(), request->factor);
  const size_t n = request->pieces.size();
  // The slots are sized and the counter set before the first submit, because a piece may start,
  // and even finish, while this loop is still queuing the others.
  request->pages.resize(n);
  request->errors.resize(n);
  request->engine_ms.resize(n);
  request->recognize_ms.resize(n);
  request->remaining = n;
  for (size_t i = 0; i < n; ++i) submit([this, request, i] { read_piece(request, i); });
}

void OcrEnginePool::read_piece(const std::shared_ptr<Request>& request, size_t i) {
  auto started = std::chrono::steady_clock::now();
  bool made = false;
  auto engine = acquire(request->packs, made);
  request->engine_ms[i] = ms_since(started);
  if (!engine) {
    request->errors[i] = PoolError{true, engine.error()};
  } else {
    const auto& img = *request->image;
    const Piece& piece = request->pieces[i];
    const uint32_t f = request->factor;
    auto reading = std::chrono::steady_clock::now();
    Result<platform::RecognizedPage> page = platform::RecognizedPage{};
    if (f > 1) {
      auto big = enlarged(img, piece.area, f);
      // The scale grows with the pixels, so the engine is told the same physical text size as
      // before the enlargement.
      page = (*engine)->recognize(view_of(big), request->scale * f);
    } else {
      page = (*engine)->recognize(sub_view(img, piece.area), request->scale);
    }
    request->recognize_ms[i] = ms_since(reading);
    release(request->packs, std::move(*engine));
    if (page) {
      const auto ff = static_cast<float>(f);
      for (auto& line : page->lines) {
        // Maps words back to pixels of the full image: with factor 2 and a piece at x 100, a word
        // at x 50 and width 30 moves to x 125 and width 15. This must precede the centre test, as
        // the keep rectangle is in image pixels.
        for (auto& w : line) {
          w = {std::move(w.text), static_cast<float>(piece.area.x) + w.x / ff,
               static_cast<float>(piece.area.y) + w.y / ff, w.width / ff, w.height / ff};
        }
        std::erase_if(line, [&](const auto& w) { return !centre_inside(w, piece.keep); });
      }
      std::erase_if(page->lines, [](const auto& l) { return l.empty(); });
      request->pages[i] = std::move(*page);
    } else {
      request->errors[i] = PoolError{false, page.error()};
    }
  }
  // fetch_sub answers the value before the subtraction, so 1 marks the last piece. Its atomic
  // order also makes the other jobs' slots visible to this thread.
  if (request->remaining.fetch_sub(1) != 1) return;
  // One failed piece fails the whole request; with several failures, the first in piece order is
  // reported.
  for (const auto& e : request->errors) {
    if (e) return request->done(Err{*e});
  }
  PooledPage out = merge_pages(request->pages, request->pieces);
  // Pieces run side by side, so the slowest one counts rather than the sum. A layout of 40 ms
  // followed by pieces of 120 and 90 ms reports 160 ms of recognition.
  out.engine_ms = std::max(request->layout_engine_ms,
                           *std::max_element(request->engine_ms.begin(), request->engine_ms.end()));
  out.recognize_ms =
      request->layout_ms + *std::max_element(request->recognize_ms.begin(), request->recognize_ms.end());
  out.bands = request->pieces.size();
  out.factor = request->factor;
  request->done(std::move(out));
}

void OcrEnginePool::warm(std::vector<std::string> packs) {
  submit([this, packs = std::move(packs)] {
    // Does nothing when an engine of these packs exists or is being created. A failure here is
    // dropped silently, and the next real request meets it again.
    if (engines_of(packs) > 0) return;
    bool made = false;
    auto engine = acquire(packs, made);
    if (engine) release(packs, std::move(*engine));
  });
}

size_t OcrEnginePool::engines_of(const std::vector<std::string>& packs) const {
  std::lock_guard lock(mutex_);
  auto it = sets_.find(key_of(packs));
  // Busy includes engines still being created, so the number can be higher than the engines that
  // exist at that moment.
  return it == sets_.end() ? 0 : it->second.idle.size() + it->second.busy;
}

size_t OcrEnginePool::sets() const {
  std::lock_guard lock(mutex_);
  return sets_.size();
}

}  // namespace velnor::ocr
