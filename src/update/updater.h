// The updater: fetches the update manifest from the configured endpoints,
// compares versions, downloads and verifies a package, and installs it over
// the program's own executable.
//
// Velnor ships as one self-contained executable, so a package is that
// executable, either as it is or gzip-compressed. The minisign signature
// covers the package exactly as downloaded. Installing never runs it: it is
// written next to the executable, synced, made executable and renamed over it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"
#include "support/result.h"
#include "update/update_manifest.h"

namespace velnor {
struct AppContext;
}

namespace velnor::update {

inline constexpr std::string_view kPubkeyMissing = "updater public key is not configured";

// Which addresses the updater may fetch. Release code only ever uses the
// default (https only); tests set `loopback_http` to reach a server on
// 127.0.0.1 over plain http, and nothing else.
struct HttpPolicy {
  bool loopback_http = false;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;           // Base64 minisign public key; empty = packages cannot be verified
  std::string current_version;  // the running version
  std::string target = std::string(kUpdateTarget);
  std::filesystem::path executable;  // what an install replaces
  HttpPolicy http;
};

// The updater configuration of the application context, with the executable
// path recorded at start-up.
UpdaterConfig updater_config(const AppContext& context);

struct CheckOptions {
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> target;
};

// Set to abandon a request; the transfer stops at its next progress tick.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One download progress step; content_length only on `Started`.
struct DownloadEvent {
  enum Kind { Started, Progress, Finished } kind;
  std::optional<uint64_t> content_length;
  uint64_t chunk_length = 0;
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// An offered update: what the check found and what a download needs.
struct Update {
  std::string current_version;
  std::string version;
  std::optional<UpdateDate> date;
  std::optional<std::string> body;
  json raw_json = json::object();
  std::string target;
  std::string download_url;
  std::string signature;
  UpdaterConfig config;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}
  // Tries the endpoints in order; the first valid manifest decides. nullopt
  // when it offers no newer version (or every endpoint answered 204/404).
  Result<std::optional<Update>> check(const CheckOptions& options, const CancelFlag& cancel = nullptr) const;
  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
};

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterConfig config) : config_(std::move(config)) {}
  UpdaterBuilder& endpoints(std::vector<std::string> urls) {
    config_.endpoints = std::move(urls);
    return *this;
  }
  Result<Updater> build() const;

 private:
  UpdaterConfig config_;
};

// The endpoint with the running version in place of its placeholder (either
// written out or percent-encoded).
std::string endpoint_for_version(std::string endpoint, const std::string& version);

// Downloads the package and verifies its signature; the verified bytes.
Result<std::string> download_update(const Update& update, const DownloadProgress& progress,
                                    const CancelFlag& cancel = nullptr);

// Replaces `executable` with the verified package (gunzipped when compressed).
Outcome<> install_update(const std::string& package, const std::filesystem::path& executable);

}  // namespace velnor::update
