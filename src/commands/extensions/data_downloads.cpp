/*
 * Downloads data files and packages for extensions over HTTP with libcurl, into a temporary file
 * first. Both go through one fetch loop, where curl's callbacks share a Transfer: headers fill in
 * the validators, the first body bytes settle whether the file is continued or begun again, and
 * the progress callback carries stop requests in. A paused data file can be resumed from its
 * partial content and the JSON file beside it; a finished one is renamed into the extension's
 * folder. A package starts from zero and is handed on for installing. The destructor asks running
 * tasks to pause, then waits for the detached threads.
 */
#include "commands/extensions/data_downloads.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/extensions/confined_dir.h"
#include "logging/logging.h"
#include "paths/storage_layout.h"
#include "support/text.h"

namespace velnor::extensions {
namespace {

constexpr std::string_view kLogTarget = "velnor_lib::extensions::downloads";
// Ten redirects are followed, so one fetch makes at most 11 requests; an eleventh redirect is an
// error.
constexpr int kMaxRedirects = 10;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// What one fetch needs beyond the URL.
struct FetchOptions {
  std::optional<std::string> accept;
  // Bytes already in the file. Above 0 a Range header is sent and a 206 is written from this
  // offset; 0 asks for the whole file.
  uint64_t resume_from = 0;
  // Validator sent as If-Range along with a Range: if the file on the server has changed, the
  // server answers 200 with all of it, not a 206 with a piece that doesn't fit.
  std::string if_range;
  // A refusal of a hop (redirect target), or nullopt to follow it.
  std::function<std::optional<json>(const std::string& url)> check_redirect;
  // Called often with the bytes in the file so far; false stops the fetch.
  std::function<bool(uint64_t received, std::optional<uint64_t> total)> progress;
};

struct FetchOutcome {
  bool stopped = false;  // the progress callback asked to stop
  uint64_t size = 0;     // bytes in the file
  std::optional<uint64_t> total;
  std::string etag;
  std::string last_modified;
};

// State of one response while curl delivers it.
struct Transfer {
  CURL* curl = nullptr;
  int fd = -1;
  const FetchOptions* options = nullptr;
  bool decided = false;
  bool accepted = false;  // a 200/206 whose body goes into the file
  uint64_t size = 0;
  std::optional<uint64_t> total;
  std::string etag;
  std::string last_modified;
  // Kept here because a curl callback can report failure by its return value alone; fetch turns it
  // into the error message.
  std::string write_error;

  // One request can bring several header blocks, such as a 100 Continue before the 200. Clearing
  // at each status line keeps validators of an earlier block away from the final body.
  void reset_headers() {
    decided = false;
    etag.clear();
    last_modified.clear();
  }
};

// `name` must be lower case and include the colon, since just the line is lowered: `ETag: "a1"`
// with "etag:" gives "a1" with its quotes. An empty value looks the same as another header.
std::string header_value(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || text::ascii_lower(line.substr(0, name.size())) != name) return "";
  return std::string(text::trim_unicode(line.substr(name.size())));
}

// curl passes one header line per call without a closing NUL, hence the explicit length. Returning
// anything but the byte count would make curl fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (text::starts_with(line, "HTTP/")) t->reset_headers();
  if (auto v = header_value(line, "etag:"); !v.empty()) t->etag = v;
  if (auto v = header_value(line, "last-modified:"); !v.empty()) t->last_modified = v;
  return size * count;
}

// The first body bytes decide where the body goes: a 206 appends to what is
// there, a 200 starts the file again, anything else is not kept.
void decide(Transfer& t) {
  t.decided = true;
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  t.accepted = code == 200 || code == 206;
  // A redirect or an error page leaves the partial content in the file untouched.
  if (!t.accepted) return;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // A 200 can also answer a Range request; the old bytes must then go, or the new body would be
  // mixed with them.
  if (code == 200 || t.options->resume_from == 0) {
    // An empty file is left as it is: on ext4 a truncate to zero makes the
    // close start writing the whole download out, which halves its rate.
    struct stat st {};
    bool empty = ::fstat(t.fd, &st) == 0 && st.st_size == 0;
    if ((!empty && ::ftruncate(t.fd, 0) != 0) || ::lseek(t.fd, 0, SEEK_SET) < 0) {
      t.write_error = storage::os_error_text(errno);
    }
    t.size = 0;
  } else {
    t.size = t.options->resume_from;
    ::lseek(t.fd, static_cast<off_t>(t.size), SEEK_SET);
  }
  // The Content-Length of a 206 covers just the rest, so the bytes already there are added:
  // resuming at 1000 with length 500 gives a total of 1500. An unknown length (-1) leaves total
  // empty, and the callers then skip their size check.
  t.total = length >= 0 ? std::optional<uint64_t>(t.size + static_cast<uint64_t>(length)) : std::nullopt;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (!t->decided) decide(*t);
  // Claims the bytes without storing them, so the transfer ends normally and fetch can judge the
  // status.
  if (!t->accepted) return bytes;
  for (size_t done = 0; done < bytes;) {
    ssize_t n = ::write(t->fd, data + done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      t->write_error = storage::os_error_text(errno);
      // Fewer bytes than were delivered makes curl stop with a write error.
      return 0;
    }
    done += static_cast<size_t>(n);
  }
  t->size += bytes;
  return bytes;
}

// curl's own counters cover this request alone, so they are ignored in favour of t->size, which
// includes resumed bytes. A nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which
// fetch reports as stopped.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->options->progress) return 0;
  return t->options->progress(t->size, t->total) ? 0 : 1;
}

// "scheme://host/path" of a URL, for logs and messages.
std::string safe_url_text(const std::string& url) {
  auto parsed = net::parse_url(url);
  return parsed ? net::SafeUrlParts::of(*parsed).text() : "<invalid url>";
}

bool is_web_url(const std::string& url) {
  auto parsed = net::parse_url(url);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

// The policy's refusal of `blocked`, or nullopt when the extension may fetch it.
std::optional<json> policy_refusal(std::string_view reason, const std::string& initial, const std::string& blocked,
                                   const net::ExtensionNetworkAccess& access) {
  auto initial_url = net::parse_url(initial);
  auto blocked_url = net::parse_url(blocked);
  // A URL that can't be parsed is refused, not let through. The first check of a download passes
  // the same URL as both arguments.
  if (!initial_url || !blocked_url) {
    auto error = initial_url ? blocked_url.error() : initial_url.error();
    return net::serialize_extension_network_error(net::extension_error_from_message(
        "Invalid download URL: " + std::string(net::url_error_text(error))));
  }
  if (net::is_network_url_allowed(*blocked_url, access)) return std::nullopt;
  return net::serialize_extension_network_error(
      net::network_permission_blocked_error(reason, *initial_url, *blocked_url));
}

// Other 3xx codes, such as 304, end in fetch's HTTP status error.
bool is_redirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// Fetches `url` into `fd`, following redirects by hand.
Result<FetchOutcome, json> fetch(std::string url, int fd, const FetchOptions& options) {
  // One handle serves all hops: curl_easy_reset drops the options but keeps open connections for
  // reuse.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Err<json>{json("Failed to start the download")};
  for (int hop = 0;; ++hop) {
    // New for each hop, so nothing from a redirect reply carries over to its target.
    Transfer t;
    t.curl = curl.get();
    t.fd = fd;
    t.options = &options;
    curl_slist* headers = nullptr;
    if (options.accept) headers = curl_slist_append(headers, ("Accept: " + *options.accept).c_str());
    // Built again on each hop, because the server at the end of the redirects is the one that must
    // honour the range.
    if (options.resume_from > 0) {
      headers = curl_slist_append(headers, ("Range: bytes=" + std::to_string(options.resume_from) + "-").c_str());
      if (!options.if_range.empty()) headers = curl_slist_append(headers, ("If-Range: " + options.if_range).c_str());
    }
    curl_easy_reset(curl.get());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects itself: each target has to pass check_redirect before it is
    // contacted.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which don't mix with several threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    // With the next option, gives up when the rate stays below 1 byte per second for 60 seconds.
    // No limit is set on the whole transfer, so a large, slow download may still finish.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, 512L * 1024);
    // curl keeps the pointer and doesn't copy the list, so it may be freed only after the perform
    // call.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &t);
    // Progress calls are off by default in curl; without this, pause and cancel would never reach
    // the transfer.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    CURLcode code = curl_easy_perform(curl.get());
    curl_slist_free_all(headers);
    // The order matters: a requested stop is a result, not an error, and a write error must come
    // before curl's code, whose text wouldn't name the cause on disk.
    if (code == CURLE_ABORTED_BY_CALLBACK) return FetchOutcome{true, t.size, t.total, t.etag, t.last_modified};
    if (!t.write_error.empty()) return Err<json>{json("Failed to write the download: " + t.write_error)};
    if (code != CURLE_OK) {
      return Err<json>{json("Download failed (" + safe_url_text(url) + "): " + curl_easy_strerror(code))};
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // The target as curl would have followed it, already absolute. The string belongs to the
    // handle, so it is copied before the next hop resets it.
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(status) && location != nullptr) {
      if (hop + 1 > kMaxRedirects) return Err<json>{json("Download failed: more than 10 redirects")};
      std::string next = location;
      // Called without testing for an empty function, so each caller of fetch must set
      // check_redirect; progress may be left empty.
      if (auto refusal = options.check_redirect(next)) return Err<json>{std::move(*refusal)};
      log::debug(kLogTarget, "redirected to " + safe_url_text(next));
      url = std::move(next);
      continue;
    }
    // A redirect status without a Location also ends here.
    if (status != 200 && status != 206) {
      return Err<json>{json("Download failed (" + safe_url_text(url) + "): HTTP " + std::to_string(status))};
    }
    // on_body never ran, so size and total are still unset; a 200 with Content-Length 0 then
    // yields 0 of 0 bytes.
    if (!t.decided) decide(t);  // an empty body
    return FetchOutcome{false, t.size, t.total, t.etag, t.last_modified};
  }
}

// Where a data file's partial download and its validators live.
struct PartialFiles {
  fs::path data;
  fs::path meta;
};

// The name depends on the instance and the path components, not on the URL or the task id, so a
// later task for the same target finds the partial file. "a/b" and "a\b" share one, as both split
// into the same components.
PartialFiles partial_files(const fs::path& tmp, const InstanceAddress& address, const std::vector<std::string>& target) {
  std::string key = address.origin + '\n' + address.local_id + '\n' + address.suffix;
  for (const auto& part : target) key += '\n' + part;
  std::string name = "download-" + sha256_hex(key);
  return {tmp / (name + ".part"), tmp / (name + ".part.json")};
}

json read_meta(const fs::path& meta) {
  std::ifstream in(meta);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, missing or malformed text gives a discarded value, which becomes an empty
  // object: no stored URL matches, so nothing is resumed.
  json parsed = json::parse(text, nullptr, false);
  return parsed.is_object() ? parsed : json::object();
}

// Stores the URL as requested, not a redirect target, because the next request is compared with
// it.
void write_meta(const fs::path& meta, const std::string& url, const FetchOutcome& outcome) {
  json out = {{"url", url}, {"etag", outcome.etag}, {"lastModified", outcome.last_modified}};
  std::ofstream(meta, std::ios::trunc) << out.dump();
}

// A throttle of progress events: at most one per interval, plus the first.
class ProgressThrottle {
 public:
  // Answering true also starts a new interval, so call it only when the event will be sent. The
  // steady clock keeps changes of the system time from stalling events.
  bool due() {
    auto now = std::chrono::steady_clock::now();
    if (sent_ && now - last_ < kProgressInterval) return false;
    sent_ = true;
    last_ = now;
    return true;
  }

 private:
  bool sent_ = false;
  std::chrono::steady_clock::time_point last_;
};

json optional_number(std::optional<uint64_t> value) { return value ? json(*value) : json(nullptr); }

}  // namespace

json to_json(const DownloadedFile& file) {
  json out = json::object();
  out["path"] = file.path;
  out["size"] = file.size;
  out["filename"] = file.filename;
  return out;
}

DataDownloads::~DataDownloads() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  for (auto& [id, task] : tasks_) {
    Stop expected = Stop::None;
    // Replaces None alone, so a cancel already asked for still removes its partial file.
    task->stop.compare_exchange_strong(expected, Stop::Pause);
  }
  // Waiting releases the mutex, which the workers need in order to end their tasks and lower
  // running_.
  idle_.wait(lock, [this] { return running_ == 0; });
}

void DataDownloads::run_detached(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread exists, so the destructor can't miss work that has yet to start.
    ++running_;
  }
  std::thread([this, work = std::move(work)] {
    // Must not throw: an exception leaving a thread ends the program.
    work();
    std::lock_guard lock(mutex_);
    --running_;
    // Notified with the mutex held, so the destructor can't return and destroy idle_ during the
    // call.
    idle_.notify_all();
  }).detach();
}

std::shared_ptr<DataDownloads::Task> DataDownloads::start_task(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  // A null result means the id is in use; the running task is left alone.
  if (tasks_.count(task_id)) return nullptr;
  auto task = std::make_shared<Task>();
  // The destructor's loop reaches only tasks already in the map, so a later one starts out paused
  // and stops at its first progress call.
  if (closing_) task->stop = Stop::Pause;
  tasks_[task_id] = task;
  return task;
}

void DataDownloads::end_task(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  tasks_.erase(task_id);
}

// Only leaves a request, which the next progress call picks up. True means the task was found: a
// cancel set earlier stands, and a transfer that has just ended still completes.
bool DataDownloads::pause(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return false;
  Stop expected = Stop::None;
  it->second->stop.compare_exchange_strong(expected, Stop::Pause);
  return true;
}

bool DataDownloads::cancel(const std::string& task_id) {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(task_id);
  if (it == tasks_.end()) return false;
  // Overrides a pause, as the stop reason is read again once the transfer has ended.
  it->second->stop = Stop::Cancel;
  return true;
}

Result<DownloadedFile, json> DataDownloads::download_data_file(const DataFileDownload& request, const EventSender& send) {
  auto send_progress = [&](const std::string& task_id, std::string_view status, uint64_t received,
                           std::optional<uint64_t> total) {
    json payload = json::object();
    payload["taskId"] = task_id;
    payload["status"] = status;
    payload["receivedBytes"] = received;
    payload["totalBytes"] = optional_number(total);
    send("extension:file-download-progress", payload);
  };
  auto fail_with = [](std::string message) -> Result<DownloadedFile, json> { return Err<json>{json(std::move(message))}; };
  // Checked first, so a refused URL creates no folder and no task.
  if (auto refusal = policy_refusal(net::kInitialUrlNotAllowed, request.url, request.url, request.access)) {
    return Err<json>{std::move(*refusal)};
  }
  auto target = split_relative_path(request.target_path);
  if (!target) return fail_with(target.error());
  // No components means the path names the folder itself, as "" and "." do.
  if (target->empty()) return fail_with("Download target must name a file: \"" + request.target_path + "\"");
  auto dir = instance_dir(request.address);
  if (!dir) return fail_with(dir.error());
  auto folder = ConfinedDir::open(*dir, true);
  if (!folder) return fail_with(folder.error());
  auto tmp = temp_dir();
  if (!tmp) return fail_with(tmp.error());
  auto task = start_task(request.task_id);
  if (!task) return fail_with("Data file download already running: " + request.task_id);
  // Frees the id on every return below, so the same id can be used to resume.
  struct EndTask {
    DataDownloads* self;
    const std::string& id;
    ~EndTask() { self->end_task(id); }
  } end_task_guard{this, request.task_id};

  auto partial = partial_files(*tmp, request.address, *target);
  FetchOptions options;
  options.accept = request.accept;
  json meta = read_meta(partial.meta);
  std::error_code ec;
  uint64_t existing = fs::exists(partial.data, ec) ? fs::file_size(partial.data, ec) : 0;
  // Partial bytes are used only if they came from the same URL; otherwise resume_from stays 0 and
  // a 200 clears them.
  if (existing > 0 && meta.value("url", "") == request.url) {
    options.resume_from = existing;
    options.if_range = meta.value("etag", "");
    if (options.if_range.empty()) options.if_range = meta.value("lastModified", "");
  }
  // Opened without O_TRUNC, since the existing bytes are needed for resuming; O_NOFOLLOW refuses a
  // link at this name.
  Fd out(::open(partial.data.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return fail_with("Failed to open the partial download: " + storage::os_error_text(errno));
  options.check_redirect = [&](const std::string& next) {
    return policy_refusal(net::kRedirectUrlNotAllowed, request.url, next, request.access);
  };
  ProgressThrottle throttle;
  options.progress = [&](uint64_t received, std::optional<uint64_t> total) {
    if (task->stop != Stop::None) return false;
    if (throttle.due()) send_progress(request.task_id, "downloading", received, total);
    return true;
  };
  log::info(kLogTarget, "downloading " + safe_url_text(request.url) + " for task " + request.task_id +
                            (options.resume_from ? " from byte " + std::to_string(options.resume_from) : ""));
  send_progress(request.task_id, "downloading", options.resume_from, std::nullopt);
  auto fetched = fetch(request.url, out.get(), options);
  // Closes the file before it is removed or moved.
  out = Fd();

  auto remove_partial = [&] {
    fs::remove(partial.data, ec);
    fs::remove(partial.meta, ec);
  };
  if (!fetched) {
    remove_partial();  // a refusal or an HTTP error leaves nothing to resume
    send_progress(request.task_id, "failed", 0, std::nullopt);
    return Err<json>{std::move(fetched).error()};
  }
  if (fetched->stopped) {
    if (task->stop == Stop::Cancel) {
      remove_partial();
      send_progress(request.task_id, "cancelled", fetched->size, fetched->total);
      return fail_with("Data file download cancelled: " + request.task_id);
    }
    // Keeps the validators next to the partial data for the next call. A pause is still returned
    // as an error; the "paused" event tells it apart.
    write_meta(partial.meta, request.url, *fetched);
    send_progress(request.task_id, "paused", fetched->size, fetched->total);
    return fail_with("Data file download paused: " + request.task_id);
  }
  // Keeps what arrived: with 1200 of 1500 bytes, the next call for this URL asks for the rest from
  // byte 1200.
  if (fetched->total && *fetched->total != fetched->size) {
    write_meta(partial.meta, request.url, *fetched);
    send_progress(request.task_id, "failed", fetched->size, fetched->total);
    return fail_with("Data file download incomplete: expected " + std::to_string(*fetched->total) + " bytes, got " +
                     std::to_string(fetched->size));
  }
  // A rename, so the temporary folder must be on the same file system as the instance folder.
  if (auto moved = folder->move_in(partial.data, request.target_path); !moved) {
    send_progress(request.task_id, "failed", fetched->size, fetched->total);
    return fail_with(moved.error());
  }
  // The rename took the data file away, so just the JSON file is left to remove.
  fs::remove(partial.meta, ec);
  send_progress(request.task_id, "completed", fetched->size, fetched->total);
  auto resolved = folder->resolve(request.target_path);
  fs::path path = resolved ? *resolved : fs::path();
  log::info(kLogTarget, "downloaded " + std::to_string(fetched->size) + " bytes for task " + request.task_id);
  return DownloadedFile{path.string(), fetched->size, path.filename().string()};
}

Result<PackageTemp> DataDownloads::fetch_package(const std::string& url, const std::optional<std::string>& sha256,
                                                 InstallFolders& folders, const EventSender& send_event) {
  if (!is_web_url(url)) return fail("Package download URL must be http or https: " + safe_url_text(url));
  auto tmp = temp_dir();
  if (!tmp) return fail(tmp.error());
  fs::path file = *tmp / (std::string(kStagingPrefix) + new_v4_uuid() + ".velnorext");
  // Declared before the file is opened, so it is removed on failure and, after a good install,
  // once install_package_file has returned.
  struct RemoveFile {
    const fs::path& path;
    ~RemoveFile() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } remove_file{file};
  Fd out(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return fail("Failed to create the package download: " + storage::os_error_text(errno));

  auto send = [&](std::string_view phase, uint64_t received, std::optional<uint64_t> total) {
    json payload = json::object();
    payload["downloadUrl"] = url;
    payload["phase"] = phase;
    payload["receivedBytes"] = received;
    payload["totalBytes"] = optional_number(total);
    send_event("extension:install-progress", payload);
  };
  FetchOptions options;
  options.check_redirect = [&](const std::string& next) -> std::optional<json> {
    if (is_web_url(next)) return std::nullopt;
    return json("Package download redirected to a URL that is not http or https: " + safe_url_text(next));
  };
  ProgressThrottle download_throttle;
  options.progress = [&](uint64_t received, std::optional<uint64_t> total) {
    // A package has no entry in tasks_, so the destructor can't stop it through a Task; it watches
    // closing_ itself.
    if (closing_) return false;
    if (download_throttle.due()) send("download", received, total);
    return true;
  };
  log::info(kLogTarget, "downloading package " + safe_url_text(url));
  auto fetched = fetch(url, out.get(), options);
  out = Fd();
  // A string is taken as it is, because dump() would put quotes around it.
  if (!fetched) return fail(fetched.error().is_string() ? fetched.error().get<std::string>() : fetched.error().dump());
  if (fetched->stopped) return fail("Package download stopped: the program is closing");
  // Sent past the throttle, so the final count isn't held back.
  send("download", fetched->size, fetched->total);
  if (fetched->total && *fetched->total != fetched->size) {
    return fail("Package download incomplete: expected " + std::to_string(*fetched->total) + " bytes, got " +
                std::to_string(fetched->size));
  }
  // A throttle of its own lets the first "extract" event out at once, however recent the last
  // "download" event was.
  ProgressThrottle extract_throttle;
  return install_package_file(file, folders, sha256, [&](uint64_t extracted) {
    if (extract_throttle.due()) send("extract", extracted, std::nullopt);
  });
}

}  // namespace velnor::extensions
