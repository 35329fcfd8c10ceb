// The clipboard and the active capture on a real X server (Xvfb with
// openbox): other clients (xclip, xterm, a GTK text view) own, serve and
// read the selections. Runs under tests/cli/clipboard_x11.sh
// (VELNOR_X11_CLIPBOARD_TESTS=1), never on a desktop of its own accord: it
// types keys and replaces the clipboard.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/clipboard/capture_chain.h"
#include "commands/clipboard/clipboard_access.h"
#include "commands/clipboard/key_simulation.h"
#include "commands/clipboard/selection_read.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_key_injector.h"
#include "platform/linux/x11_system.h"
#include "test_env.h"
#include "test_files.h"

// POSIX leaves this declaration to the program. Children get the test's own environment through
// it, and with it the DISPLAY they must connect to.
extern char** environ;

namespace velnor::clipboard {
namespace {

using Steady = std::chrono::steady_clock;
using selection_capture::SelectionCapturePolicy;
using selection_capture::SelectionTarget;

// Both conditions are needed: the flag must be exactly "1", and there must be a display to connect
// to. A flag of "0" or "true" skips the tests.
bool enabled() {
  const char* flag = std::getenv("VELNOR_X11_CLIPBOARD_TESTS");
  return flag && std::string(flag) == "1" && std::getenv("DISPLAY");
}

// Output of a shell command (its standard output only).
std::string shell_output(const std::string& command) {
  // A command that cannot be started gives the same empty string as one that prints nothing. Bytes
  // are appended by count, so output with zero bytes, such as an image, comes through whole.
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

// A child program whose standard output the test reads line by line.
class Child {
 public:
  // Failures are not reported here. Without a pipe both members stay -1; after a failed spawn the
  // pid is -1 and line_starting finds the end of the output at once. Tests check a line or the pid
  // before going on.
  explicit Child(std::vector<std::string> argv) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    // These pointers lead into argv, which is held by value and outlives the spawn call.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go. While it is open, read would never report the
    // end of the output after the child has exited.
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      // The wait collects the exit status, so no zombie stays behind, and it holds the test until
      // the child is really gone.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  pid_t pid() const { return pid_; }
  // The next line that starts with `prefix`, within a generous time.
  std::optional<std::string> line_starting(const std::string& prefix, int timeout_ms = 20000) {
    // One deadline covers the whole call, so a child that keeps printing other lines cannot extend
    // it.
    auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.rfind(prefix, 0) == 0) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      // Both a timeout and an interrupted poll go round again; the check of the remaining time
      // decides when to stop.
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      char buf[1024];
      ssize_t n = read(out_, buf, sizeof buf);
      // The child has closed its output. An unfinished last line is not returned.
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

struct X11Platform {
  std::unique_ptr<platform::X11Clipboard> clipboard = platform::X11Clipboard::open();
  std::unique_ptr<platform::X11KeyInjector> keys = platform::X11KeyInjector::open();
  std::unique_ptr<platform::X11System> system = platform::X11System::open();
  // The pointers are borrowed: the returned value is usable only while this struct lives.
  platform::Platform platform() {
    platform::Platform p;
    p.clipboard = clipboard.get();
    p.keys = keys.get();
    p.system = system.get();
    return p;
  }
  // Waits until a window of `pid` is in front; answers it as a capture target.
  std::optional<SelectionTarget> wait_for_front(pid_t pid) {
    auto deadline = Steady::now() + std::chrono::seconds(20);
    while (Steady::now() < deadline) {
      auto fg = system->foreground();
      if (fg && fg->pid == static_cast<uint32_t>(pid)) {
        SelectionTarget t;
        t.hwnd = static_cast<int64_t>(fg->window);
        t.pid = fg->pid;
        return t;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
};

// A client that takes both selections and never answers a request.
class SilentOwner {
 public:
  // The window is never mapped; it exists only to own the selections. Requests from readers are
  // sent to this connection, which never looks at its events, so they stay unanswered.
  SilentOwner() {
    display_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XA_PRIMARY, window_, CurrentTime);
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
    // Xlib buffers requests. Without this round trip the server might not have the new owner yet
    // when the test starts reading.
    XSync(display_, False);
  }
  // Closing the connection destroys the window and with it any selection it still owns.
  ~SilentOwner() { XCloseDisplay(display_); }

 private:
  Display* display_;
  Window window_;
};

TEST(ClipboardX11, NoOwnerThenOurTextServedToOtherClients) {
  // The skip stands before anything connects to the display or changes a selection; the other
  // tests here keep the same order.
  if (!enabled()) GTEST_SKIP() << "replaces the clipboard: run tests/cli/clipboard_x11.sh";
  X11Platform x;
  ASSERT_TRUE(x.clipboard);
  // This needs a clipboard without an owner, so it has to run before anything has copied on this
  // server.
  auto empty = read_clipboard(*x.clipboard);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), std::string("Failed to read clipboard: ") + platform::kClipboardNotAvailable);
  ASSERT_TRUE(write_clipboard(*x.clipboard, "héllo"));
  // This thread is blocked until xclip has finished, so the request must be answered from
  // elsewhere than the test's own thread.
  EXPECT_EQ(shell_output("xclip -o -selection clipboard"), "héllo");
  EXPECT_EQ(read_clipboard(*x.clipboard).value(), "héllo");
  // Large data goes out in pieces.
  std::string big(3 << 20, 'x');
  ASSERT_TRUE(write_clipboard(*x.clipboard, big));
  // 3 << 20 is 3145728 bytes. Comparing sizes keeps a failure from printing megabytes of text.
  EXPECT_EQ(shell_output("xclip -o -selection clipboard").size(), big.size());
}

TEST(ClipboardX11, OwnerChangesOfOtherClientsAreCounted) {
  if (!enabled()) GTEST_SKIP() << "replaces the clipboard: run tests/cli/clipboard_x11.sh";
  X11Platform x;
  // Taken before the copy, so a change that happens before the wait begins still differs from this
  // number and is not missed.
  uint32_t before = x.clipboard->sequence();
  ASSERT_EQ(std::system("printf 'copied elsewhere' | xclip -selection clipboard -i"), 0);
  auto after = x.clipboard->wait_for_change(before, 10000);
  ASSERT_TRUE(after);
  EXPECT_NE(*after, before);
  EXPECT_EQ(read_clipboard(*x.clipboard).value(), "copied elsewhere");
  auto owner = x.clipboard->owner_pid();
  ASSERT_TRUE(owner);  // xclip's window has no _NET_WM_PID: the X-Resource client pid
  EXPECT_NE(*owner, static_cast<uint32_t>(getpid()));
  ASSERT_TRUE(write_clipboard(*x.clipboard, "ours"));
  EXPECT_EQ(x.clipboard->owner_pid(), static_cast<uint32_t>(getpid()));
  // Large data from another owner arrives in pieces.
  testing::TempProfile profile;
  std::string big(3 << 20, 'y');
  testing::write_file(profile.dir() / "big.txt", big);
  ASSERT_EQ(std::system(("xclip -selection clipboard -i " + (profile.dir() / "big.txt").string()).c_str()), 0);
  // xclip may take the selection only after it has gone to the background.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reading too early would give back "ours". The short waits of 200 ms matter: a change between
  // the owner check and the call of sequence() would not end the wait, but the loop then looks at
  // the owner again.
  while (x.clipboard->owner_pid() == static_cast<uint32_t>(getpid()) && std::chrono::steady_clock::now() < deadline) {
    x.clipboard->wait_for_change(x.clipboard->sequence(), 200);
  }
  auto read = x.clipboard->read_text();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), big.size());
}

TEST(ClipboardX11, OwnersThatNeverAnswerDoNotHang) {
  if (!enabled()) GTEST_SKIP() << "replaces the clipboard: run tests/cli/clipboard_x11.sh";
  X11Platform x;
  SilentOwner silent;
  auto started = Steady::now();
  auto primary = x.clipboard->read_primary(kPrimaryReadWaitMs);
  EXPECT_FALSE(primary.text);
  // The limit leaves room above the read's own waiting time while still catching a read that
  // hangs.
  EXPECT_LT(Steady::now() - started, std::chrono::milliseconds(300));
  auto read = read_clipboard(*x.clipboard);
  ASSERT_FALSE(read);
  // An owner that does not answer is reported as occupied, unlike the missing owner in the first
  // test.
  EXPECT_EQ(read.error(), std::string("Failed to read clipboard: ") + platform::kClipboardOccupied);
  // Taking over a selection needs nothing from the old owner, so writing works where reading could
  // not.
  EXPECT_TRUE(write_clipboard(*x.clipboard, "taken back"));
  EXPECT_EQ(shell_output("xclip -o -selection clipboard"), "taken back");
}

TEST(ClipboardX11, PrimaryOfTheFrontWindowIsTheQuietRead) {
  if (!enabled()) GTEST_SKIP() << "types keys: run tests/cli/clipboard_x11.sh";
  X11Platform x;
  Child view({VELNOR_TEXT_VIEW_HELPER, "quiet words"});
  ASSERT_TRUE(view.line_starting("ready"));
  auto target = x.wait_for_front(view.pid());
  ASSERT_TRUE(target);
  auto p = x.platform();
  // The words come from the selection the front window itself owns. The path must begin with that
  // step and carry no ✗.
  auto r = capture_active_selection(p, *target, SelectionCapturePolicy::ActiveCopyFull, {});
  EXPECT_EQ(r.text, "quiet words");
  EXPECT_TRUE(r.capture_path.starts_with("UIA-focused-selection(")) << r.capture_path;
  EXPECT_EQ(r.capture_path.find("✗"), std::string::npos) << r.capture_path;
}

TEST(ClipboardX11, SimulatedCopyKeepsAnImageOnTheClipboard) {
  if (!enabled()) GTEST_SKIP() << "types keys: run tests/cli/clipboard_x11.sh";
  testing::TempProfile profile;
  auto png_path = profile.dir() / "picture.png";
  std::string png(70000, '\0');
  // The factor 7 makes the pattern run through all 256 byte values, zeros included: index 36 gives
  // 252 and index 37 gives 259 & 255 = 3. Only the first 8 bytes are real PNG, so the data
  // survives only if it is carried unchanged.
  for (size_t i = 0; i < png.size(); ++i) png[i] = static_cast<char>((i * 7) & 0xFF);
  png.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
  testing::write_file(png_path, png);
  ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -i " + png_path.string()).c_str()), 0);

  X11Platform x;
  Child view({VELNOR_TEXT_VIEW_HELPER, "copied words", "--no-primary"});
  ASSERT_TRUE(view.line_starting("ready"));
  auto target = x.wait_for_front(view.pid());
  ASSERT_TRUE(target);
  // PRIMARY now belongs to a process other than the front window's. The quiet read must not take
  // "someone else" for the selection, which leaves the simulated copy.
  ASSERT_EQ(std::system("printf 'someone else' | xclip -selection primary -i"), 0);
  auto p = x.platform();
  auto r = capture_active_selection(p, *target, SelectionCapturePolicy::ActiveCopyFull, {});
  EXPECT_EQ(r.text, "copied words");
  EXPECT_NE(r.capture_path.find("→simulate-copy("), std::string::npos) << r.capture_path;
  EXPECT_EQ(r.capture_path.find("simulate-copy(✗"), std::string::npos) << r.capture_path;
  // The simulated copy put text on the clipboard for a while. Afterwards every byte of the image
  // has to be back under its own format.
  EXPECT_EQ(shell_output("xclip -o -selection clipboard -t image/png"), png);
}

TEST(ClipboardX11, TerminalGetsNoCopyKeys) {
  if (!enabled()) GTEST_SKIP() << "types keys: run tests/cli/clipboard_x11.sh";
  X11Platform x;
  // cat waits for input, so the terminal stays open. It prints no "ready" line here, hence the
  // check of the pid instead.
  Child term({"xterm", "-e", "cat"});
  ASSERT_GT(term.pid(), 0);
  auto target = x.wait_for_front(term.pid());
  ASSERT_TRUE(target);
  auto p = x.platform();
  auto r = capture_active_selection(p, *target, SelectionCapturePolicy::ActiveCopyFull, {});
  // In a terminal Ctrl+C interrupts the running program, so both steps that send keys are skipped
  // by window class and no text is the right result.
  EXPECT_FALSE(r.text);
  EXPECT_TRUE(r.capture_path.ends_with("->ctrl-c-skipped(window-class)")) << r.capture_path;
  EXPECT_NE(r.capture_path.find("->simulate-copy-skipped(window-class)"), std::string::npos) << r.capture_path;
}

TEST(ClipboardX11, ChordLeavesOutAndRestoresAHeldShift) {
  if (!enabled()) GTEST_SKIP() << "types keys: run tests/cli/clipboard_x11.sh";
  X11Platform x;
  Child view({VELNOR_TEXT_VIEW_HELPER, "text"});
  ASSERT_TRUE(view.line_starting("ready"));
  ASSERT_TRUE(x.wait_for_front(view.pid()));
  platform::KeyStroke shift;
  shift.kind = platform::KeyStroke::Kind::Modifier;
  shift.modifier = platform::ModifierKey::Shift;
  // A second injector plays the user, so the one under test did not send this press itself and has
  // to find out that Shift is down.
  auto user = platform::X11KeyInjector::open();
  ASSERT_EQ(user->send_keys({shift}), 1u);  // the user holds Shift
  auto p = x.platform();
  ASSERT_TRUE(ctrl_key_chord(p, "a"));
  // The prefix passes over lines for other keys, such as the modifiers of the chord.
  auto key = view.line_starting("key a ");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, "key a ctrl=1 shift=0");
  EXPECT_TRUE(x.keys->logical_modifiers().shift);
  shift.down = false;
  // Shift would otherwise stay down on the server and change the keys of whatever runs next.
  user->send_keys({shift});
}

}  // namespace
}  // namespace velnor::clipboard
