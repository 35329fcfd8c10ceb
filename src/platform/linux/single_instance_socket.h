// One running instance per user and profile: the first process holds a lock
// file and listens on a Unix socket in the private runtime folder; a later
// process hands its launch (arguments and working directory) over that socket
// and exits. Only processes of the same user are listened to.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "support/result.h"

namespace velnor::platform {

// A forwarded launch.
struct HandOver {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// The frame of one hand-over: its length (4 bytes, big-endian), then
// `{"args": [...], "cwd": "..."}`.
std::string encode_hand_over(const HandOver& launch);
// The body of a frame; nullopt when it is not a hand-over.
std::optional<HandOver> decode_hand_over(std::string_view text);

struct PeerCredentials {
  uint32_t uid = 0;
  int32_t pid = 0;
};

// Reads who is at the other end of a connected socket; nullopt when unknown.
using PeerCredentialReader = std::function<std::optional<PeerCredentials>(int fd)>;
// The kernel's answer (SO_PEERCRED).
PeerCredentialReader kernel_peer_credentials();

// $XDG_RUNTIME_DIR when it is a folder of this user, else /tmp/velnor-{uid},
// created 0700 and refused unless it is a real folder of this user that
// nobody else can enter.
Result<std::filesystem::path> private_runtime_dir();
// Checks (or creates) `dir` as a private folder of this user.
Outcome<> ensure_private_dir(const std::filesystem::path& dir);

// The first instance's end: accepts hand-overs until it is destroyed.
class SingleInstanceListener {
 public:
  using Handler = std::function<void(HandOver)>;
  SingleInstanceListener(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~SingleInstanceListener();
  SingleInstanceListener(const SingleInstanceListener&) = delete;
  SingleInstanceListener& operator=(const SingleInstanceListener&) = delete;

  // Starts the accept thread; `handler` runs on that thread for each accepted launch.
  void start(Handler handler, PeerCredentialReader peers = kernel_peer_credentials());
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  void serve();
  void serve_connection(int fd);

  int lock_fd_;
  int listen_fd_;
  int wake_pipe_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  Handler handler_;
  PeerCredentialReader peers_;
  std::thread thread_;
};

// The hand-over went to the running instance.
struct ForwardedToRunningInstance {};

using SingleInstanceClaim = std::variant<std::unique_ptr<SingleInstanceListener>, ForwardedToRunningInstance>;

struct ClaimError {
  std::string message;
  // True when another instance holds the lock but the launch could not be
  // handed to it; false when single-instance could not be set up at all.
  bool instance_running = false;
};

// Becomes the first instance (socket `{dir}/{name}.sock`, lock `{dir}/{name}.lock`)
// or hands `launch` to the one that runs, waiting up to `patience` for it to
// listen and answer.
Result<SingleInstanceClaim, ClaimError> claim_single_instance(const std::filesystem::path& dir, const std::string& name,
                                                  const HandOver& launch,
                                                  std::chrono::milliseconds patience = std::chrono::seconds(5));

// Sends one launch to the socket and waits for the acceptance byte.
Outcome<> send_hand_over(const std::filesystem::path& socket_path, const HandOver& launch,
                         std::chrono::milliseconds timeout);

}  // namespace velnor::platform
