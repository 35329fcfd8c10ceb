// One HTTP exchange of the "http" shell service, run by libcurl on a thread of
// its own (a multi handle per exchange, so a cancel or a reader can wake it at
// once). The response head is handed over as soon as the final response's
// headers are in; the body then flows through a bounded buffer: when the page
// reads slower than the server sends, the transfer pauses until the buffer
// has room again. Nothing is kept between exchanges (no cookies, no cache).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

using CURL = void;
using CURLM = void;
struct curl_slist;

namespace velnor::services {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestConfig {
  std::string method;  // sent as given
  std::string url;     // already checked: http or https
  HeaderList headers;  // already filtered; an empty "origin" value means none is sent
  std::optional<std::string> body;
  std::optional<long> connect_timeout_ms;
  // Ends the exchange when no byte has arrived for this long (whole seconds,
  // rounded up); a body paused for a slow reader does not count.
  std::optional<long> idle_timeout_ms;
  std::optional<long> max_redirections;  // nullopt: the default limit; 0: no redirect followed
  bool decode_body = true;               // gzip, deflate and br decoded transparently
  bool http1_only = false;               // HTTP/1.1 only, also in the TLS protocol offer
  bool client_accept = true;             // false: no "Accept: */*" of the client's own
};

// What ended an exchange that failed, for callers that sort errors by kind.
struct TransferFailure {
  int curl_code = 0;
  std::string detail;    // the client's own description, may name the URL
  int os_errno = 0;      // 0 when the failure did not come from the system
  long redirects = 0;    // redirects followed before the failure
};

struct HttpResponseHead {
  long status = 0;
  std::string status_text;  // the reason phrase the server sent (none on HTTP/2)
  std::string url;          // final URL, after redirects
  HeaderList headers;       // lower-case names, in the order received
};

struct BodyChunk {
  std::string bytes;
  bool end = false;  // the body has ended; `bytes` is empty
};

// Threads of running exchanges, so that their owner can stop them all and
// wait for them before it goes away.
class TransferGroup;

class HttpTransfer : public std::enable_shared_from_this<HttpTransfer> {
 public:
  using HeadCallback = std::function<void(Result<HttpResponseHead>)>;
  using ChunkCallback = std::function<void(Result<BodyChunk>)>;

  // Most body bytes held for a reader that is behind; one more write of the
  // client may land on top.
  static constexpr size_t kBufferLimit = size_t{1} << 20;
  // The same for an exchange driven by its reader's thread (start_here).
  static constexpr size_t kDrivenBufferLimit = size_t{64} << 10;
  // Most bytes handed out by one read.
  static constexpr size_t kMaxChunk = size_t{256} << 10;
  // Redirects followed when the request sets no limit (as browsers do).
  static constexpr long kDefaultMaxRedirections = 20;

  static Result<std::shared_ptr<HttpTransfer>> create(HttpRequestConfig config);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Starts the exchange on its own thread; `on_head` is called exactly once,
  // with the head or the error that ended the exchange before it.
  void start(std::shared_ptr<TransferGroup> group, HeadCallback on_head);
  // Hands the next piece of the body to `on_chunk` (once), as soon as there is
  // one, the body has ended, or it failed.
  void read(ChunkCallback on_chunk);
  // The same exchange driven by the calling thread instead of a thread of its
  // own, for a caller that would only wait for it (no hand-over between
  // threads before the first byte): start_here() returns with the head or
  // the error, each read_here() drives the exchange until it has the next
  // piece (start() and read() are not for such an exchange). cancel() still
  // works from any thread; close_here() ends the exchange at once and closes
  // its connection. One thread at a time drives it.
  Result<HttpResponseHead> start_here(const std::shared_ptr<TransferGroup>& group);
  Result<BodyChunk> read_here();
  void close_here();
  // Aborts the exchange if its head is not in yet (the head answer becomes
  // "request canceled"); does nothing afterwards.
  void cancel_request();
  // Aborts whatever is left: the sending or the body, whose buffer is dropped
  // and whose waiting readers get "response body canceled".
  void cancel();
  // Why the exchange failed, once its head or body answered an error.
  std::optional<TransferFailure> failure();

 private:
  using Answer = std::function<void()>;
  explicit HttpTransfer(HttpRequestConfig config);
  Outcome<> configure();
  void run();
  // One round of the client: true once the exchange has ended, with its code in `code`.
  bool advance(int& code);
  void wait_for_activity();
  // The exchange has ended: its answers go out and the connection is closed.
  void conclude(int code);
  void finish(int code);
  void wake();
  void resume_if_room();
  void collect_reads(std::vector<Answer>& answers);
  std::string take_piece();  // under mutex_: the next piece of the buffered body
  void deliver_head();
  void on_header_line(std::string_view line);
  size_t on_body(const char* data, size_t size);
  std::string error_text(int code) const;
  static size_t header_callback(char* data, size_t size, size_t count, void* self);
  static size_t write_callback(char* data, size_t size, size_t count, void* self);

  HttpRequestConfig config_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  ::curl_slist* header_list_ = nullptr;
  char error_buffer_[256] = {};

  // Touched by the exchange's thread (or its driving thread) only.
  bool added_ = false;  // the easy handle is in the multi handle
  HeadCallback on_head_;
  HeaderList pending_headers_;
  std::string pending_reason_;
  bool pending_has_location_ = false;
  bool head_delivered_ = false;

  std::mutex mutex_;
  bool head_sent_ = false;  // under mutex_: the head was answered
  bool paused_ = false;
  bool body_done_ = false;
  std::optional<std::string> body_error_;
  std::optional<TransferFailure> failure_;
  std::string buffer_;
  size_t buffer_limit_ = kBufferLimit;
  std::deque<ChunkCallback> readers_;
  std::atomic<bool> canceled_{false};
};

class TransferGroup {
 public:
  // Cancels every running exchange and waits until their threads are done.
  void stop_all();
  void enter(const std::shared_ptr<HttpTransfer>& transfer);
  void leave();
  // An exchange driven by a thread of its caller's: canceled with the others,
  // not waited for (its caller's thread is the owner's to wait for).
  void track(const std::shared_ptr<HttpTransfer>& transfer);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  size_t running_ = 0;
  std::vector<std::weak_ptr<HttpTransfer>> transfers_;
};

}  // namespace velnor::services
