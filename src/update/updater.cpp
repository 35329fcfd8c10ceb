/*
 * Finds, downloads and installs a newer version of the program. UpdaterBuilder::build checks the
 * configuration, Updater::check asks the endpoints in turn and answers an Update carrying what the
 * download needs, download_update fetches the package and verifies its signature, and
 * install_update unpacks it and replaces the executable. That order matters, because
 * install_update looks at no signature itself. Both network steps go through http_get, whose curl
 * callbacks share one Transfer holding the body, size limit, progress callback and cancel flag.
 */
#include "update/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "context/app_context.h"
#include "shell/launch_args.h"
#include "update/minisign.h"
#include "support/json_limits.h"

namespace velnor::update {
namespace {

// Limits on what is held in memory: 1 MiB for a manifest, 512 MiB for a package. The package limit
// is applied again to the unpacked data.
constexpr size_t kMaxManifestBytes = 1 << 20;
constexpr size_t kMaxPackageBytes = size_t{512} << 20;

struct HttpResponse {
  long status = 0;
  std::string body;
};

// An empty flag means that the request cannot be cancelled.
bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool loopback_http(const std::string& url) {
  std::string u = lower(url);
  for (std::string_view origin : {"http://127.0.0.1", "http://localhost"}) {
    if (u.rfind(origin, 0) == 0 && u.size() > origin.size() && (u[origin.size()] == ':' || u[origin.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// State of one request, reached by curl through a raw pointer. It lives on http_get's stack, which
// works because curl_easy_perform returns only after its last callback.
struct Transfer {
  std::string body;
  size_t max_bytes = 0;
  bool too_large = false;
  bool started = false;
  CURL* curl = nullptr;
  const DownloadProgress* progress = nullptr;
  CancelFlag cancel;
};

bool success_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  // Tested before appending, so body never grows beyond max_bytes. Answering fewer bytes than were
  // offered makes curl abort with a write error; too_large lets http_get report the real cause.
  if (t.body.size() + n > t.max_bytes) {
    t.too_large = true;
    return 0;  // stops the transfer
  }
  t.body.append(data, n);
  // The status is asked for so that the body of an error page does not show up as download
  // progress.
  if (t.progress && *t.progress && success_status(t.curl)) {
    if (!t.started) {
      t.started = true;
      // curl leaves -1 when the server names no length, and Started then carries no total.
      curl_off_t length = -1;
      curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      (*t.progress)({DownloadEvent::Started,
                     length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt, 0});
    }
    (*t.progress)({DownloadEvent::Progress, std::nullopt, n});
  }
  return n;
}

int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero answer makes curl abort the transfer. curl also calls this while no data arrives, so
  // a stalled request can be cancelled.
  return cancelled(static_cast<Transfer*>(user)->cancel) ? 1 : 0;
}

// One GET. Only https (or, under the test policy, http on loopback) is
// allowed, also for redirects.
Result<HttpResponse> http_get(const std::string& url, const Headers& headers,
                              std::optional<std::chrono::milliseconds> timeout, const HttpPolicy& policy,
                              const CancelFlag& cancel, size_t max_bytes, const DownloadProgress* progress) {
  bool http_allowed = policy.loopback_http && loopback_http(url);
  if (lower(url).rfind("https://", 0) != 0 && !http_allowed) return fail("update addresses must use https: " + url);
  static std::once_flag init;
  // curl's global setup runs once per process, even when several threads make their first request
  // together.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("could not start an HTTP request");
  Transfer t{{}, max_bytes, false, false, curl.get(), progress, cancel};
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // curl does not copy the header list, so it has to stay alive until the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  const char* protocols = http_allowed ? "http,https" : "https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "velnor-updater");
  // The empty string offers every encoding this curl supports and has it decode the answer, so
  // on_body receives and counts decoded bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps curl from using signals for its timeouts, which would be a problem in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Without a timeout only connecting is limited, to 30 seconds; the transfer itself may take as
  // long as it needs.
  if (timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_tick);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  // curl calls on_tick only when this is switched off.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(c);
  // Cancelling and the size limit both surface as curl errors, so they are tested before rc to
  // give their own messages. A cancel that arrives just as the transfer ends still counts.
  if (cancelled(cancel)) return fail("update request cancelled");
  if (t.too_large) return fail("the answer of " + url + " is larger than " + std::to_string(max_bytes) + " bytes");
  if (rc != CURLE_OK) {
    return fail("update request to " + url + " failed: " + (*error ? std::string(error) : curl_easy_strerror(rc)));
  }
  HttpResponse r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(t.body);
  if (progress && *progress && r.status >= 200 && r.status < 300) {
    // With an empty body on_body never ran, so Started is sent here to keep it ahead of Finished.
    // Finished means that the bytes have arrived; the signature is checked only later, in
    // download_update.
    if (!t.started) (*progress)({DownloadEvent::Started, uint64_t{0}, 0});
    (*progress)({DownloadEvent::Finished, std::nullopt, 0});
  }
  return r;
}

Result<std::string> gunzip(const std::string& data) {
  z_stream s{};
  // Adding 16 to the window size makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) return fail("update package is not valid gzip");
  std::string out;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  char buf[1 << 16];
  while (rc != Z_STREAM_END) {
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - s.avail_out);
    // Ends in an error when the output passes the limit, so a small package cannot unpack without
    // bound. Input used up with output space to spare, but no end of stream, means that the
    // package was cut short; going on would bring nothing more.
    if (out.size() > kMaxPackageBytes || (rc == Z_OK && s.avail_in == 0 && s.avail_out != 0)) {
      rc = Z_DATA_ERROR;
      break;
    }
  }
  inflateEnd(&s);
  if (rc != Z_STREAM_END) return fail("update package is not valid gzip");
  return out;
}

Outcome<> write_all(int fd, const std::string& data) {
  size_t done = 0;
  // write may take only part of the data, or be interrupted by a signal before taking any, so the
  // loop continues from what is done.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  return ok_status();
}

}  // namespace

UpdaterConfig updater_config(const AppContext& context) {
  UpdaterConfig config;
  const json& plugins = context.config.plugins;
  // Without this section endpoints and pubkey keep their defaults. An empty endpoint list is
  // refused later by build, an empty key by download_update.
  if (plugins.contains("updater")) {
    const json& u = plugins["updater"];
    if (u.contains("endpoints")) config.endpoints = u["endpoints"].get<std::vector<std::string>>();
    if (u.contains("pubkey")) config.pubkey = u["pubkey"].get<std::string>();
  }
  config.current_version = context.config.version;
  config.executable = launch_executable();
  return config;
}

std::string endpoint_for_version(std::string endpoint, const std::string& version) {
  // The placeholder may also come percent-encoded, as braces are when an address has been
  // normalised.
  for (std::string_view placeholder : {"{{current_version}}", "%7B%7Bcurrent_version%7D%7D"}) {
    for (size_t at = endpoint.find(placeholder); at != std::string::npos; at = endpoint.find(placeholder, at)) {
      endpoint.replace(at, placeholder.size(), version);
      // Skips the inserted version so that it is not searched again. With "1.2.0",
      // "/{{current_version}}/x" becomes "/1.2.0/x".
      at += version.size();
    }
  }
  return endpoint;
}

Result<Updater> UpdaterBuilder::build() const {
  if (config_.endpoints.empty()) return fail("the updater has no endpoints configured");
  auto version = parse_semver(config_.current_version);
  if (!version) return fail("the running version is not a semantic version: " + version.error());
  return Updater(config_);
}

Result<std::optional<Update>> Updater::check(const CheckOptions& options, const CancelFlag& cancel) const {
  auto current = parse_semver(config_.current_version);
  if (!current) return fail(current.error());
  Headers headers = options.headers;
  headers.emplace_back("Accept", "application/json");
  // Remembers the latest failure while further endpoints are tried; it is reported only when none
  // of them settles the question.
  std::optional<std::string> last_error;
  for (const auto& endpoint : config_.endpoints) {
    std::string url = endpoint_for_version(endpoint, current->text);
    auto response = http_get(url, headers, options.timeout, config_.http, cancel, kMaxManifestBytes, nullptr);
    if (cancelled(cancel)) return fail("update check cancelled");
    if (!response) {
      last_error = response.error();
      continue;
    }
    // This leaves last_error alone: if one endpoint failed and the others have nothing, the check
    // fails instead of claiming that there is no update.
    if (response->status == 204 || response->status == 404) continue;  // nothing here: ask the next endpoint
    if (response->status < 200 || response->status >= 300) {
      last_error = "update manifest request to " + url + " failed with HTTP status " + std::to_string(response->status);
      continue;
    }
    json raw = parse_outside_json_or_discarded(response->body);
    if (raw.is_discarded()) {
      last_error = "invalid update manifest from " + url + ": not JSON";
      continue;
    }
    auto manifest = parse_manifest(raw);
    if (!manifest) {
      last_error = manifest.error() + " (" + url + ")";
      continue;
    }
    // The first readable manifest decides. One that is not newer ends the check, even if a later
    // endpoint might offer more.
    if (compare_semver(manifest->version, *current) <= 0) return std::optional<Update>{};
    std::string target = options.target.value_or(config_.target);
    auto package = manifest_package(raw, target);
    // A newer version without a usable package is an error at once; later endpoints are not asked.
    if (!package) return fail(package.error());
    // The values go in by position, so their order must match Update's fields. options.headers is
    // stored rather than headers, because download_update adds an Accept header of its own.
    Update u{current->text, manifest->version.text, manifest->pub_date, manifest->notes, raw, target,
             package->url,  package->signature,     config_,           options.headers, options.timeout};
    return std::optional<Update>(std::move(u));
  }
  if (last_error) return fail(*last_error);
  return std::optional<Update>{};
}

Result<std::string> download_update(const Update& update, const DownloadProgress& progress, const CancelFlag& cancel) {
  // Never fetch, let alone keep, a package that cannot be verified.
  if (update.config.pubkey.empty()) return fail(std::string(kPubkeyMissing));
  Headers headers = update.headers;
  headers.emplace_back("Accept", "application/octet-stream");
  auto response = http_get(update.download_url, headers, update.timeout, update.config.http, cancel, kMaxPackageBytes,
                           &progress);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status >= 300) {
    return fail("update download from " + update.download_url + " failed with HTTP status " +
                std::to_string(response->status));
  }
  // The signature covers the package as downloaded, still compressed, so it is checked before
  // anything is unpacked.
  auto verified = verify_minisign(response->body, update.signature, update.config.pubkey);
  if (!verified) return fail("update signature verification failed: " + verified.error());
  return std::move(response->body);
}

Outcome<> install_update(const std::string& package, const std::filesystem::path& executable) {
  std::string gunzipped;
  const std::string* data = &package;
  // 1f 8b is the gzip signature. Other packages are used as they are, and data then points at the
  // caller's string without a copy.
  if (package.size() >= 2 && static_cast<unsigned char>(package[0]) == 0x1f &&
      static_cast<unsigned char>(package[1]) == 0x8b) {
    auto inflated = gunzip(package);
    if (!inflated) return fail(inflated.error());
    gunzipped = std::move(*inflated);
    data = &gunzipped;
  }
  // The literal is split because "\x7fE" would be read as one longer hex escape. Data shorter than
  // four bytes compares unequal and is refused.
  if (data->compare(0, 4, "\x7f" "ELF") != 0) return fail("the update package is not a Linux executable");
  auto cannot = [&](const std::string& reason) { return fail("cannot replace " + executable.string() + ": " + reason); };
  // The temporary file goes beside the executable, since rename can replace a file in one step
  // only within the same file system.
  std::filesystem::path dir = executable.has_parent_path() ? executable.parent_path() : ".";
  std::string temp = (dir / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return cannot(std::strerror(errno));
  auto written = write_all(fd, *data);
  // The contents must reach the disk before the rename; otherwise a crash could leave the
  // executable's name on an incomplete file.
  if (written && ::fsync(fd) != 0) written = fail(std::strerror(errno));
  // mkostemp creates the file for its owner alone and not executable, so the mode is set before it
  // takes the final name.
  if (written && ::fchmod(fd, 0755) != 0) written = fail(std::strerror(errno));
  // close runs whatever happened before, but its error counts only when there is no earlier one to
  // report.
  if (::close(fd) != 0 && written) written = fail(std::strerror(errno));
  // Until this point the old executable is untouched. A process already running from it keeps the
  // old file, as only the name moves to the new one.
  if (written && ::rename(temp.c_str(), executable.c_str()) != 0) written = fail(std::strerror(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return cannot(written.error());
  }
  // The rename itself must survive a crash too.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // Success is answered even if the directory could not be synced, because the new executable is
  // already in place.
  return ok_status();
}

}  // namespace velnor::update
