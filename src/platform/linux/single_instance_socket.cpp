/*
 * Lets one instance per name run and passes later launches to it over a Unix socket.
 * claim_single_instance tries a file lock: the winner binds the socket and gets a
 * SingleInstanceListener, a loser sends its arguments and working directory with send_hand_over
 * and retries until its patience ends. The lock, not the socket file, decides who is the running
 * instance, so the socket is replaced and removed only while the lock is held. After start, one
 * thread checks each peer's user, reads a length-prefixed JSON message, answers with one byte and
 * calls the handler.
 */
#include "platform/linux/single_instance_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "logging/logging.h"
#include "paths/storage_layout.h"
#include "support/json.h"
#include "support/json_limits.h"

namespace velnor::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The length comes from the peer, so it is checked against this limit before the body is
// allocated.
constexpr uint32_t kMaxMessageBytes = 1u << 20;
constexpr char kAccepted = 'K';
// One budget for header, body and answer together. Connections are served one after another, so a
// silent peer delays the next by up to this long.
constexpr std::chrono::milliseconds kPeerReadTimeout{2000};
constexpr std::string_view kTarget = "velnor_lib::single_instance";

// Reads errno as it stands, so call it before another system call, such as close, can change it.
std::string errno_text() { return storage::os_error_text(errno); }

// A passed deadline gives 0, which makes poll return at once; a negative value would make it wait
// forever.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on fd until the deadline; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    // The time left is computed anew in each round, so interrupting signals do not extend the
    // wait.
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// A stream may deliver a message in pieces, so it reads until `size` bytes are there. A peer that
// closes early gives false, with `data` possibly filled in part.
bool read_exact(int fd, char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, const char* data, size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_for(fd, POLLOUT, deadline)) return false;
    // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE and by default
    // end the process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& native = path.native();
  // The path must leave room for its terminating NUL: with the 108-byte sun_path of Linux, 107
  // bytes fit and 108 do not.
  if (native.size() >= sizeof(addr.sun_path)) return fail("single-instance socket path too long: " + native);
  std::memcpy(addr.sun_path, native.c_str(), native.size() + 1);
  return addr;
}

Result<int> bind_listener(const fs::path& path) {
  auto addr = socket_address(path);
  if (!addr) return fail(addr.error());
  // bind fails on an existing path, so a socket left by a crashed instance has to go first. Call
  // this only with the lock held, or it would remove a running instance's socket.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail("remove " + path.string() + ": " + errno_text());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + errno_text());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0 || ::listen(fd, 16) != 0) {
    // The text is built before close, which may overwrite errno.
    std::string error = "listen on " + path.string() + ": " + errno_text();
    ::close(fd);
    return fail(error);
  }
  return fd;
}

// lstat does not follow a symlink, so a link to a folder is refused. Group and others may have no
// rights at all: 0700 passes, 0750 leaves 050 and fails.
bool usable_runtime_dir(const fs::path& dir) {
  struct stat st{};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

std::string encode_hand_over(const HandOver& launch) {
  json body = {{"args", launch.args}, {"cwd", launch.cwd}};
  // Arguments and paths on Linux are arbitrary bytes. Invalid UTF-8 is replaced, where the strict
  // mode would throw.
  std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  uint32_t n = static_cast<uint32_t>(text.size());
  // Length first, highest byte first: a text of 300 bytes is preceded by 00 00 01 2C.
  // serve_connection puts it together in the same order.
  std::string frame = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
  return frame + text;
}

// Expects the JSON text without the length prefix. Additional members are ignored, but one
// argument that is not a string rejects the whole message.
std::optional<HandOver> decode_hand_over(std::string_view text) {
  json body = parse_outside_json_or_discarded(text);
  if (!body.is_object() || !body.contains("args") || !body["args"].is_array() || !body.contains("cwd") ||
      !body["cwd"].is_string()) {
    return std::nullopt;
  }
  HandOver launch;
  for (const auto& a : body["args"]) {
    if (!a.is_string()) return std::nullopt;
    launch.args.push_back(a.get<std::string>());
  }
  launch.cwd = body["cwd"].get<std::string>();
  return launch;
}

PeerCredentialReader kernel_peer_credentials() {
  return [](int fd) -> std::optional<PeerCredentials> {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel recorded these credentials when the peer connected; they are not taken from
    // anything in the message.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return PeerCredentials{cred.uid, cred.pid};
  };
}

Outcome<> ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("create runtime dir " + dir.string() + ": " + errno_text());
  }
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return fail("inspect runtime dir " + dir.string() + ": " + errno_text());
  // An existing path is accepted above, so type and owner are checked here, before chmod touches
  // it. A folder with mode 0755 then becomes 0700.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return fail("runtime dir is not a folder of this user: " + dir.string());
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail("make runtime dir private " + dir.string() + ": " + errno_text());
  }
  return ok_status();
}

Result<fs::path> private_runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or unsuitable variable leads to the fallback, for example /tmp/velnor-1000 for
  // user id 1000.
  if (xdg && *xdg && usable_runtime_dir(xdg)) return fs::path(xdg);
  fs::path fallback = fs::path("/tmp") / ("velnor-" + std::to_string(::geteuid()));
  if (auto ok = ensure_private_dir(fallback); !ok) return fail(ok.error());
  return fallback;
}

// Takes ownership of both descriptors. The lock lasts as long as lock_fd stays open; clients that
// connect before start wait in the socket's backlog.
SingleInstanceListener::SingleInstanceListener(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
}

SingleInstanceListener::~SingleInstanceListener() {
  // The byte wakes the poll in serve. The join comes before the closes, so the thread cannot use a
  // closed descriptor or one reused for something else.
  if (thread_.joinable()) {
    char stop = 's';
    (void)!::write(wake_pipe_[1], &stop, 1);
    thread_.join();
  }
  ::close(listen_fd_);
  ::unlink(socket_path_.c_str());  // before the lock goes, so no successor's socket is removed
  ::close(lock_fd_);
  for (int fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void SingleInstanceListener::start(Handler handler, PeerCredentialReader peers) {
  // A second call while the thread exists changes nothing. Both callbacks are stored before the
  // thread starts, so it reads them without a lock.
  if (thread_.joinable()) return;
  handler_ = std::move(handler);
  peers_ = std::move(peers);
  thread_ = std::thread([this] {
    // An exception leaving a thread function would terminate the process; caught here, it ends
    // just the listening, including one thrown by the handler.
    try {
      serve();
    } catch (const std::exception& e) {
      log::error(kTarget, std::string("[single-instance] listener stopped: ") + e.what());
    }
  });
}

void SingleInstanceListener::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int r = ::poll(fds, wake_pipe_[0] >= 0 ? 2 : 1, -1);
    if (r < 0 && errno == EINTR) continue;
    // A stop request goes before a waiting connection. The wake entry's revents starts at 0, so
    // reading it is valid even when only the first entry was polled.
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_connection(fd);
    ::close(fd);
  }
}

void SingleInstanceListener::serve_connection(int fd) {
  auto peer = peers_(fd);
  // Checked before a single byte is read, so another user's message is not even parsed.
  if (!peer || peer->uid != ::geteuid()) {
    std::string who = peer ? "uid " + std::to_string(peer->uid) + " pid " + std::to_string(peer->pid) : "an unknown peer";
    log::warn(kTarget, "[single-instance] refused a hand-over from " + who + " (not this user)");
    return;
  }
  auto deadline = Clock::now() + kPeerReadTimeout;
  char header[4];
  if (!read_exact(fd, header, sizeof header, deadline)) return;
  // The casts through uint8_t matter where char is signed: a byte FF would otherwise widen to
  // FFFFFFFF and spoil the sum.
  uint32_t size = (uint32_t(uint8_t(header[0])) << 24) | (uint32_t(uint8_t(header[1])) << 16) |
                  (uint32_t(uint8_t(header[2])) << 8) | uint32_t(uint8_t(header[3]));
  if (size > kMaxMessageBytes) {
    log::warn(kTarget, "[single-instance] refused an oversized hand-over (" + std::to_string(size) + " bytes)");
    return;
  }
  std::string body(size, '\0');
  if (!read_exact(fd, body.data(), size, deadline)) return;
  auto launch = decode_hand_over(body);
  if (!launch) {
    log::warn(kTarget, "[single-instance] refused a malformed hand-over");
    return;
  }
  // Answered before the handler runs, so the sender does not wait for its work. The handler is
  // called even when the answer cannot be delivered.
  write_all(fd, &kAccepted, 1, deadline);
  // Runs on the listener thread; the next connection waits until it returns.
  handler_(std::move(*launch));
}

Outcome<> send_hand_over(const fs::path& socket_path, const HandOver& launch, std::chrono::milliseconds timeout) {
  // One deadline covers both sending the frame and waiting for the answer.
  auto deadline = Clock::now() + timeout;
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + errno_text());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0) {
    return fail("connect " + socket_path.string() + ": " + errno_text());
  }
  std::string frame = encode_hand_over(launch);
  if (!write_all(fd, frame.data(), frame.size(), deadline)) return fail("the running instance did not read the launch");
  char answer = 0;
  // A closed connection, a time-out and a wrong byte all count as a refusal; the listener closes
  // without answering when it rejects a message.
  if (!read_exact(fd, &answer, 1, deadline) || answer != kAccepted) {
    return fail("the running instance did not accept the launch");
  }
  return ok_status();
}

Result<SingleInstanceClaim, ClaimError> claim_single_instance(const fs::path& dir, const std::string& name,
                                                              const HandOver& launch,
                                                              std::chrono::milliseconds patience) {
  // The false marks a failure of the setup itself; running out of patience with the other instance
  // is reported with true.
  auto setup_failed = [](std::string message) { return Err<ClaimError>{ClaimError{std::move(message), false}}; };
  if (auto ok = ensure_private_dir(dir); !ok) return setup_failed(ok.error());
  fs::path socket_path = dir / (name + ".sock");
  fs::path lock_path = dir / (name + ".lock");
  // Checked up front so that a path that is too long fails here and not after the lock is taken.
  if (auto addr = socket_address(socket_path); !addr) return setup_failed(addr.error());
  // An flock belongs to the open file, so a child program inheriting the descriptor would keep the
  // lock alive; O_CLOEXEC prevents that.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return setup_failed("open " + lock_path.string() + ": " + errno_text());
  auto deadline = Clock::now() + patience;
  for (;;) {
    // The kernel drops the lock when its holder dies, so a crash leaves none behind. If the holder
    // exits while this loop retries, the next round takes over as the running instance.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto listen_fd = bind_listener(socket_path);
      if (!listen_fd) {
        ::close(lock_fd);
        return setup_failed(listen_fd.error());
      }
      // From here the listener owns both descriptors, and with them the lock.
      return SingleInstanceClaim(std::make_unique<SingleInstanceListener>(lock_fd, *listen_fd, socket_path));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string error = "lock " + lock_path.string() + ": " + errno_text();
      ::close(lock_fd);
      return setup_failed(error);
    }
    // Another instance holds the lock; it may still be getting its socket ready.
    auto sent = send_hand_over(socket_path, launch, std::chrono::milliseconds(std::max(remaining_ms(deadline), 1)));
    if (sent) {
      ::close(lock_fd);
      return SingleInstanceClaim(ForwardedToRunningInstance{});
    }
    if (remaining_ms(deadline) == 0) {
      ::close(lock_fd);
      return Err<ClaimError>{ClaimError{sent.error(), true}};
    }
    // Gives the holder time to bind its socket. If connecting fails at once, a patience of 200 ms
    // allows about four rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace velnor::platform
