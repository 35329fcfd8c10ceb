// Downloads of extension data files and packages over http and https.
// Redirects are followed by hand (at most 10) so that each hop of a data-file
// download passes the extension's network policy. A data file grows in a
// partial file under tmp/, keyed by instance and target and kept with the
// response's ETag/Last-Modified; pause keeps it, the same download again
// resumes it with Range + If-Range, cancel deletes it. Only a complete,
// size-checked file is renamed onto its target. URLs are logged as scheme,
// host and path only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/extensions/package_install.h"
#include "commands/extensions/plugin_layout.h"
#include "net/extension_network.h"
#include "support/json.h"
#include "support/result.h"

namespace velnor::extensions {

struct DataFileDownload {
  InstanceAddress address;
  std::string url;
  std::string target_path;
  std::string task_id;
  std::optional<std::string> accept;
  net::ExtensionNetworkAccess access;
};

// {path, size, filename}
struct DownloadedFile {
  std::string path;
  uint64_t size = 0;
  std::string filename;
};
json to_json(const DownloadedFile& file);

// Sends one event (name, payload) to every window.
using EventSender = std::function<void(const std::string& event, const json& payload)>;

class DataDownloads {
 public:
  DataDownloads() = default;
  DataDownloads(const DataDownloads&) = delete;
  DataDownloads& operator=(const DataDownloads&) = delete;
  // Pauses what still runs (partials stay for a later resume) and waits for it.
  ~DataDownloads();

  // Runs a download on a thread of its own, so that waiting for the network
  // holds none of the runtime's workers.
  void run_detached(std::function<void()> work);

  // Error: a message string, or the network error record for a policy refusal.
  Result<DownloadedFile, json> download_data_file(const DataFileDownload& request, const EventSender& send);
  // False when no download runs under the id.
  bool pause(const std::string& task_id);
  bool cancel(const std::string& task_id);

  // Downloads a package into tmp/, checks its hash when one is given and
  // extracts it like an install from a file; the downloaded file goes.
  Result<PackageTemp> fetch_package(const std::string& url, const std::optional<std::string>& sha256,
                                    InstallFolders& folders, const EventSender& send);

 private:
  enum class Stop { None, Pause, Cancel };
  struct Task {
    std::atomic<Stop> stop{Stop::None};
  };
  std::shared_ptr<Task> start_task(const std::string& task_id);
  void end_task(const std::string& task_id);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<Task>> tasks_;
  int running_ = 0;
  std::atomic<bool> closing_{false};
};

}  // namespace velnor::extensions
