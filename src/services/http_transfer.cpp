/*
 * Runs one HTTP exchange on a curl easy handle inside a multi handle of its own and hands out the
 * response head first and then the body in pieces. Either start gives the exchange a thread that
 * loops in run, or the caller drives it with start_here, read_here and close_here; both ways go
 * through advance and end in conclude. Curl's callbacks fill the pending head and buffer_, and
 * reads wait in readers_ until there is something to give them. mutex_ guards what other threads
 * touch, and callbacks to the user are collected under it but called after it is released.
 * TransferGroup keeps weak references so that its owner can cancel everything and wait for the
 * threads.
 */
#include "services/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <thread>

#include "support/text.h"

namespace velnor::services {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && kLineEnd.find(line.back()) != std::string_view::npos) line.remove_suffix(1);
  return line;
}

// "HTTP/1.1 404 Not Found" -> "Not Found"; HTTP/2 status lines have none.
std::string reason_phrase(std::string_view status_line) {
  // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the phrase starts at 13. "HTTP/2
  // 200" has no second space and gives an empty phrase.
  size_t first = status_line.find(' ');
  if (first == std::string_view::npos) return {};
  size_t second = status_line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(trim_blanks(status_line.substr(second + 1)));
}

// curl_easy_setopt is variadic and reads the argument with the type the option expects, so numbers
// must arrive as long: callers pass 1L, not 1.
template <class T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

HttpTransfer::HttpTransfer(HttpRequestConfig config) : config_(std::move(config)) {}

// Frees what conclude has not: after a finished exchange both handles are null and only the header
// list remains. The easy handle has to leave the multi handle before either is cleaned up, and the
// list must last as long as the easy handle that uses it.
HttpTransfer::~HttpTransfer() {
  if (added_ && multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
  if (easy_) curl_easy_cleanup(easy_);
  if (multi_) curl_multi_cleanup(multi_);
  curl_slist_free_all(header_list_);
}

// The object is owned by a shared_ptr from the start because start and start_here call
// shared_from_this. If configure fails, the destructor frees whatever was already created.
Result<std::shared_ptr<HttpTransfer>> HttpTransfer::create(HttpRequestConfig config) {
  std::shared_ptr<HttpTransfer> transfer(new HttpTransfer(std::move(config)));
  if (auto configured = transfer->configure(); !configured) return fail(configured.error());
  return transfer;
}

Outcome<> HttpTransfer::configure() {
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (!easy_ || !multi_) return fail("failed to initialize the HTTP client");
  const auto& c = config_;
  // Signals are off because exchanges run on several threads. The headers of a proxy's CONNECT
  // answer are suppressed, since on_header_line would take them for the final response. Redirects
  // are held to http and https like the first URL.
  bool ok = set(easy_, CURLOPT_URL, c.url.c_str()) && set(easy_, CURLOPT_PROTOCOLS_STR, "http,https") &&
            set(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(easy_, CURLOPT_NOSIGNAL, 1L) &&
            set(easy_, CURLOPT_ERRORBUFFER, error_buffer_) && set(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
            set(easy_, CURLOPT_HEADERFUNCTION, &HttpTransfer::header_callback) &&
            set(easy_, CURLOPT_HEADERDATA, this) && set(easy_, CURLOPT_WRITEFUNCTION, &HttpTransfer::write_callback) &&
            set(easy_, CURLOPT_WRITEDATA, this);
  long max_redirections = c.max_redirections.value_or(kDefaultMaxRedirections);
  ok = ok && set(easy_, CURLOPT_FOLLOWLOCATION, max_redirections > 0 ? 1L : 0L) &&
       set(easy_, CURLOPT_MAXREDIRS, max_redirections);
  if (c.http1_only) ok = ok && set(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (c.connect_timeout_ms) ok = ok && set(easy_, CURLOPT_CONNECTTIMEOUT_MS, *c.connect_timeout_ms);
  if (c.idle_timeout_ms) {
    // Curl counts whole seconds, so the value is rounded up: 1500 ms gives 2499 / 1000 = 2. The
    // minimum of 1 matters for 0 ms, because a time of 0 would switch the check off.
    long seconds = std::max(1L, (*c.idle_timeout_ms + 999) / 1000);
    ok = ok && set(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L) && set(easy_, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  if (c.decode_body) ok = ok && set(easy_, CURLOPT_ACCEPT_ENCODING, "gzip, deflate, br");
  // The method: curl's own modes where they exist, so that a 301/302/303
  // after a POST continues as a GET the way browsers do.
  if (c.method == "HEAD") {
    // NOBODY also tells curl not to wait for a body; a custom "HEAD" method alone would leave it
    // waiting for one.
    ok = ok && set(easy_, CURLOPT_NOBODY, 1L);
  } else if (c.method == "GET" && !c.body) {
    ok = ok && set(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    if (c.method == "POST" || c.body) {
      const std::string& body = c.body ? *c.body : std::string();
      // Curl keeps the POSTFIELDS pointer and does not copy the data, so it points into config_,
      // which must stay unchanged during the exchange, and not into the local body. The explicit
      // size lets the body contain NUL bytes. A POST without a body passes "" because a null
      // pointer would make curl ask its read callback for data.
      ok = ok && set(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
           set(easy_, CURLOPT_POSTFIELDS, c.body ? c.body->data() : "");
    }
    // POST is left out because a custom method would be repeated after a redirect, which defeats
    // the switch to GET.
    if (c.method != "POST") ok = ok && set(easy_, CURLOPT_CUSTOMREQUEST, c.method.c_str());
  }
  bool has_agent = false;
  bool has_accept = false;
  for (const auto& [name, value] : c.headers) {
    if (name == "origin" && value.empty()) continue;  // an empty origin asks for none
    has_agent = has_agent || name == "user-agent";
    has_accept = has_accept || name == "accept";
    // curl drops "Name:" but sends "Name;" as a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  header_list_ = curl_slist_append(header_list_, "Expect:");  // no 100-continue round trip
  if (!c.client_accept && !has_accept) header_list_ = curl_slist_append(header_list_, "Accept:");
  ok = ok && set(easy_, CURLOPT_HTTPHEADER, header_list_);
  if (!has_agent) ok = ok && set(easy_, CURLOPT_USERAGENT, "velnor");
  if (!ok) return fail("failed to configure the HTTP client");
  return ok_status();
}

void HttpTransfer::start(std::shared_ptr<TransferGroup> group, HeadCallback on_head) {
  on_head_ = std::move(on_head);
  // A request canceled before it was sent never gets a thread; the answer comes on the calling
  // thread, before start returns.
  if (canceled_) {
    head_delivered_ = true;
    auto answer = std::move(on_head_);
    answer(fail("request canceled"));
    return;
  }
  // Counted before the thread exists, so that stop_all can't find zero running exchanges while one
  // is about to begin.
  group->enter(shared_from_this());
  std::thread([self = shared_from_this(), group]() mutable {
    self->run();
    self.reset();  // the exchange is freed before its owner may go away
    group->leave();
  }).detach();
}

void HttpTransfer::run() {
  curl_multi_add_handle(multi_, easy_);
  added_ = true;
  int code = CURLE_OK;
  while (!advance(code)) wait_for_activity();
  conclude(code);
}

// One step of the exchange: returns true when it is over, with the result in code. Finished
// messages are read before canceled_ is tested, so an exchange that completed keeps curl's own
// result code. Only the driving thread may call this, since curl handles must not be used by two
// threads at once.
bool HttpTransfer::advance(int& code) {
  resume_if_room();
  int running = 0;
  if (curl_multi_perform(multi_, &running) != CURLM_OK) {
    code = CURLE_FAILED_INIT;
    return true;
  }
  bool done = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg == CURLMSG_DONE) {
      code = message->data.result;
      done = true;
    }
  }
  if (done) return true;
  if (canceled_) {
    code = CURLE_ABORTED_BY_CALLBACK;
    return true;
  }
  return false;
}

// Sleeps until there is socket activity, a wakeup from wake, or one second has passed.
void HttpTransfer::wait_for_activity() { curl_multi_poll(multi_, nullptr, 0, 1000, nullptr); }

void HttpTransfer::conclude(int code) {
  curl_multi_remove_handle(multi_, easy_);
  added_ = false;
  // finish still reads error details from easy_, so it has to come before the cleanup.
  finish(code);
  // Done: the connection goes now, not when the page lets go of the body.
  {
    std::lock_guard lock(mutex_);
    curl_multi_cleanup(multi_);
    // Cleared under the lock because wake may be using multi_ from another thread at this moment.
    multi_ = nullptr;
  }
  curl_easy_cleanup(easy_);
  easy_ = nullptr;
}

// The caller's thread drives the exchange until the head or a failure is known. on_head_ refers to
// the local answer, so it is cleared before returning. The loop ends only after the head was
// delivered or conclude ran, and finish answers if nothing else has, so answer is set by then.
Result<HttpResponseHead> HttpTransfer::start_here(const std::shared_ptr<TransferGroup>& group) {
  std::optional<Result<HttpResponseHead>> answer;
  on_head_ = [&answer](Result<HttpResponseHead> head) { answer = std::move(head); };
  if (canceled_) {
    head_delivered_ = true;
    on_head_ = nullptr;
    return fail("request canceled");
  }
  // Tracked but not counted: stop_all cancels such an exchange but doesn't wait for it, as no
  // thread of its own runs it.
  group->track(shared_from_this());
  // Each round hands over what it read before the next is read: the first
  // piece goes out without waiting for the client to fill a whole buffer.
  {
    std::lock_guard lock(mutex_);
    buffer_limit_ = kDrivenBufferLimit;
  }
  curl_multi_add_handle(multi_, easy_);
  added_ = true;
  int code = CURLE_OK;
  for (;;) {
    if (advance(code)) {
      conclude(code);
      break;
    }
    if (head_delivered_) break;
    wait_for_activity();
  }
  on_head_ = nullptr;
  return std::move(*answer);
}

// Serves what is buffered first, then a failure, then the end, and drives the exchange only when
// there is none of these. Bytes that arrived before a failure are therefore still handed out.
// After conclude the next round returns, because finish has set the end or an error.
Result<BodyChunk> HttpTransfer::read_here() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!buffer_.empty()) {
        return BodyChunk{take_piece(), false};
      }
      if (body_error_) return fail(*body_error_);
      if (body_done_) return BodyChunk{{}, true};
      // Such an exchange has already freed its handles, so going on to advance would use null
      // pointers.
      if (!head_sent_) return fail("response body canceled");  // the exchange ended before a head
    }
    int code = CURLE_OK;
    if (advance(code)) {
      conclude(code);
      continue;
    }
    bool arrived = false;
    {
      std::lock_guard lock(mutex_);
      arrived = !buffer_.empty();
    }
    // Skipped when this step brought data, which would otherwise sit in the buffer for up to a
    // second.
    if (!arrived) wait_for_activity();
  }
}

// Must be called by the driving thread, as it frees the curl handles. Canceling first makes finish
// report a cancellation and not a read error. A null easy_ means the exchange has already been
// concluded.
void HttpTransfer::close_here() {
  cancel();
  if (easy_) conclude(CURLE_ABORTED_BY_CALLBACK);
}

// Gives the exchange its one outcome. If no head went out, on_head_ gets the failure; otherwise
// the body is marked as ended or failed and the waiting reads are answered.
void HttpTransfer::finish(int code) {
  bool canceled = canceled_;
  if (code != CURLE_OK) {
    TransferFailure failure{code, error_buffer_, 0, 0};
    long os_errno = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_errno);
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &failure.redirects);
    failure.os_errno = static_cast<int>(os_errno);
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  // A response that ended without the final-head test passing (a redirect
  // that was not followed for a reason of curl's own) still has a head.
  if (!head_delivered_ && !canceled && code == CURLE_OK) deliver_head();
  if (!head_delivered_) {
    head_delivered_ = true;
    // Reads canceled_ again and not the copy from above: deliver_head may just have given way to a
    // cancel that came after that copy was made.
    std::string why = canceled_ ? "request canceled"
                      : code == CURLE_TOO_MANY_REDIRECTS ? "error following redirect: " + error_text(code)
                                                         : "error sending request: " + error_text(code);
    auto answer = std::move(on_head_);
    answer(fail(why));
    return;
  }
  std::vector<Answer> answers;
  {
    std::lock_guard lock(mutex_);
    if (code == CURLE_OK && !canceled) {
      body_done_ = true;
    } else if (!body_error_) {
      body_error_ = canceled ? "response body canceled" : "error reading response body: " + error_text(code);
    }
    collect_reads(answers);
  }
  for (auto& answer : answers) answer();
}

std::string HttpTransfer::error_text(int code) const {
  std::string text = curl_easy_strerror(static_cast<CURLcode>(code));
  if (error_buffer_[0] != '\0') text += " (" + std::string(error_buffer_) + ")";
  return text;
}

void HttpTransfer::wake() {
  // The lock keeps conclude from freeing multi_ between the test and the wakeup.
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(multi_);
}

void HttpTransfer::resume_if_room() {
  {
    std::lock_guard lock(mutex_);
    if (!paused_ || buffer_.size() >= buffer_limit_ || canceled_) return;
    // Cleared before curl resumes, because on_body can run inside curl_easy_pause and set it
    // again; clearing it afterwards would lose that pause and the transfer would stall.
    paused_ = false;
  }
  curl_easy_pause(easy_, CURLPAUSE_CONT);  // may write at once: outside the lock
}

// Called with mutex_ held. With kMaxChunk + 10 bytes buffered, the first call returns kMaxChunk
// bytes and the next one the remaining 10.
std::string HttpTransfer::take_piece() {
  if (buffer_.size() <= kMaxChunk) return std::exchange(buffer_, {});  // the usual case: no copy
  std::string piece = buffer_.substr(0, kMaxChunk);
  buffer_.erase(0, kMaxChunk);
  return piece;
}

// Matches waiting reads with what there is, oldest first; call with mutex_ held and run the
// answers after unlocking, since they may call back into this object. With two reads waiting and
// one small piece buffered, the first gets the piece and the second keeps waiting unless an error
// or the end is known.
void HttpTransfer::collect_reads(std::vector<Answer>& answers) {
  while (!readers_.empty()) {
    ChunkCallback& reader = readers_.front();
    if (!buffer_.empty()) {
      answers.push_back([r = std::move(reader), p = take_piece()]() mutable { r(BodyChunk{std::move(p), false}); });
    } else if (body_error_) {
      answers.push_back([r = std::move(reader), e = *body_error_]() { r(fail(e)); });
    } else if (body_done_) {
      answers.push_back([r = std::move(reader)]() { r(BodyChunk{{}, true}); });
    } else {
      return;
    }
    readers_.pop_front();
  }
}

void HttpTransfer::read(ChunkCallback on_chunk) {
  std::vector<Answer> answers;
  bool room_again = false;
  {
    std::lock_guard lock(mutex_);
    readers_.push_back(std::move(on_chunk));
    collect_reads(answers);
    // This read may have made room for a paused transfer. Only the driving thread may resume curl,
    // so it is woken and does that in resume_if_room.
    room_again = paused_ && buffer_.size() < buffer_limit_;
  }
  for (auto& answer : answers) answer();
  if (room_again) wake();
}

void HttpTransfer::cancel_request() {
  {
    std::lock_guard lock(mutex_);
    // Once the head is out the request part is over, and the body must not be affected.
    if (head_sent_) return;
    canceled_ = true;
  }
  wake();
}

// Before the head this only sets the flag, and the driving thread reports the failure. After it,
// buffered bytes are dropped and waiting reads are answered right here, without waiting for that
// thread.
void HttpTransfer::cancel() {
  std::vector<Answer> answers;
  {
    std::lock_guard lock(mutex_);
    canceled_ = true;
    if (head_sent_) {
      buffer_.clear();
      body_error_ = "response body canceled";
      collect_reads(answers);
    }
  }
  for (auto& answer : answers) answer();
  wake();
}

std::optional<TransferFailure> HttpTransfer::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void HttpTransfer::deliver_head() {
  long status = 0;
  char* url = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
  HttpResponseHead head{status, std::move(pending_reason_), url ? url : "", std::move(pending_headers_)};
  {
    std::lock_guard lock(mutex_);
    // canceled_ and head_sent_ are decided under one lock, so either the cancel or the head wins.
    // If the cancel does, head_delivered_ stays false and finish sends the failure.
    if (canceled_) return;  // a cancel that came first wins
    head_sent_ = true;
  }
  head_delivered_ = true;
  auto answer = std::move(on_head_);
  answer(std::move(head));
}

// Gets one header line at a time, for every response of the exchange including redirects and 1xx.
// A status line resets the pending head, and the empty line after the headers decides whether this
// response is the final one.
void HttpTransfer::on_header_line(std::string_view raw) {
  if (head_delivered_) return;  // trailers
  std::string_view line = strip_line_end(raw);
  if (text::starts_with(line, "HTTP/")) {  // a new response begins (after a redirect or a 1xx)
    pending_headers_.clear();
    pending_has_location_ = false;
    pending_reason_ = reason_phrase(line);
  } else if (line.empty()) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return;  // informational: the real response follows
    bool follows = config_.max_redirections.value_or(kDefaultMaxRedirections) > 0;
    // curl follows (or fails on the limit) every 3xx that names a location.
    if (follows && status >= 300 && status < 400 && pending_has_location_) return;
    deliver_head();
  } else if ((line.front() == ' ' || line.front() == '\t') && !pending_headers_.empty()) {
    // A line " b" after "x: a" makes the value "a b".
    pending_headers_.back().second += " " + std::string(trim_blanks(line));  // folded line
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string name = text::ascii_lower(trim_blanks(line.substr(0, colon)));
    std::string value(trim_blanks(line.substr(colon + 1)));
    if (name == "location" && !value.empty()) pending_has_location_ = true;
    pending_headers_.emplace_back(std::move(name), std::move(value));
  }
}

size_t HttpTransfer::on_body(const char* data, size_t size) {
  std::vector<Answer> answers;
  {
    std::lock_guard lock(mutex_);
    // Any count other than the size offered makes curl fail the transfer.
    if (canceled_) return 0;            // aborts the transfer
    if (!head_sent_) return size;       // body of a response that is not the final one
    // Tested before appending, so the buffer can exceed the limit by at most one piece from curl.
    if (buffer_.size() >= buffer_limit_) {
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;      // curl keeps this piece and offers it again on resume
    }
    buffer_.append(data, size);
    collect_reads(answers);
  }
  for (auto& answer : answers) answer();
  return size;
}

size_t HttpTransfer::header_callback(char* data, size_t size, size_t count, void* self) {
  // Curl's header data is not NUL-terminated, so the length must come from size * count.
  static_cast<HttpTransfer*>(self)->on_header_line(std::string_view(data, size * count));
  return size * count;
}

size_t HttpTransfer::write_callback(char* data, size_t size, size_t count, void* self) {
  return static_cast<HttpTransfer*>(self)->on_body(data, size * count);
}

void TransferGroup::enter(const std::shared_ptr<HttpTransfer>& transfer) {
  std::lock_guard lock(mutex_);
  ++running_;
  // Transfers that are gone are swept out whenever one is added, which keeps the list from growing
  // with each request.
  std::erase_if(transfers_, [](const auto& t) { return t.expired(); });
  transfers_.push_back(transfer);
}

void TransferGroup::track(const std::shared_ptr<HttpTransfer>& transfer) {
  std::lock_guard lock(mutex_);
  std::erase_if(transfers_, [](const auto& t) { return t.expired(); });
  transfers_.push_back(transfer);
}

void TransferGroup::leave() {
  std::lock_guard lock(mutex_);
  --running_;
  idle_.notify_all();
}

// Cancels the live exchanges and blocks until the counted threads have left. A transfer's own
// thread must not call it, as it would wait for itself.
void TransferGroup::stop_all() {
  std::vector<std::shared_ptr<HttpTransfer>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : transfers_) {
      if (auto t = weak.lock()) live.push_back(std::move(t));
    }
  }
  // Done without the group's lock, because cancel runs user callbacks and ending threads need that
  // lock in leave.
  for (const auto& t : live) t->cancel();
  live.clear();
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace velnor::services
