/*
 * Records crashes in the log, in panic.log and on standard error. Uncaught exceptions, explicit
 * fatal calls and failed commands go through report, which may allocate and use the log. Fatal
 * signals go through on_fatal_signal, which builds its text in static storage from values that
 * install_hook prepared. Both routes append to panic.log with the same rotation step. Two atomic
 * flags keep one crash from being written twice, for instance when terminate ends in SIGABRT.
 */
#include "logging/panic_log.h"

#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>

#include "logging/log_format.h"
#include "logging/logging.h"
#include "paths/storage_layout.h"

namespace velnor::panic {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUnknownLocation = "<unknown>";
constexpr std::string_view kNonStringPayload = "<non-string panic payload>";
constexpr int kMaxFrames = 64;
constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<bool> g_installed{false};
std::terminate_handler g_previous_terminate = nullptr;
// Set once a panic has been recorded on its way to abort(), so the SIGABRT
// that follows does not write a second entry.
std::atomic<bool> g_recorded_before_abort{false};
std::atomic<bool> g_in_fatal_signal{false};
// Indexed by signal number, so the handler can put back the earlier disposition of the signal it
// received.
struct sigaction g_previous_actions[NSIG];

// Filled at install, read by the signal handler (which may not allocate).
char g_logs_dir[PATH_MAX];
char g_panic_path[PATH_MAX];
char g_panic_old_path[PATH_MAX];
bool g_paths_ready = false;
uintptr_t g_exe_begin = 0;
uintptr_t g_exe_end = 0;
uintptr_t g_exe_base = 0;
char g_exe_name[64];

pid_t current_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The program's own name as the kernel keeps it (15 bytes at most): threads
// inherit it, so it does not count as a name of their own.
bool is_inherited_name(std::string_view name) {
  std::string_view program = program_invocation_short_name;
  return name == program.substr(0, 15);
}

// Refuses a path that does not fit with its end byte, because a shortened one would name another
// file.
bool copy_path(char (&dest)[PATH_MAX], const std::string& src) {
  if (src.size() + 1 > PATH_MAX) return false;
  std::memcpy(dest, src.c_str(), src.size() + 1);
  return true;
}

int find_exe_segments(struct dl_phdr_info* info, size_t, void*) {
  // The first object is the program itself.
  g_exe_base = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    uintptr_t end = begin + ph.p_memsz;
    // 0 means that no segment has been seen yet. The result is one range from the lowest start to
    // the highest end of the loaded segments.
    if (g_exe_begin == 0 || begin < g_exe_begin) g_exe_begin = begin;
    if (end > g_exe_end) g_exe_end = end;
  }
  // A non-zero result stops dl_iterate_phdr, so shared libraries do not widen the range.
  return 1;
}

// ---- async-signal-safe writing ----

struct SignalText {
  char data[16384];
  size_t size = 0;
  // Cuts off what does not fit. size never exceeds the buffer, so the subtraction cannot wrap, and
  // a long backtrace loses its end and not its head.
  void add(std::string_view s) {
    size_t n = s.size() < sizeof data - size ? s.size() : sizeof data - size;
    std::memcpy(data + size, s.data(), n);
    size += n;
  }
  // Digits come out lowest first and are added backwards: 120 is stored as 0, 2, 1. The do loop
  // makes 0 print as "0", and 24 places hold the 20 digits of the largest value.
  void add_decimal(uint64_t value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) add(std::string_view(&digits[--n], 1));
  }
  void add_hex(uintptr_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Each byte of the address needs at most two hex digits.
    char digits[2 * sizeof(uintptr_t)];
    int n = 0;
    do {
      digits[n++] = kHex[value & 15];
      value >>= 4;
    } while (value != 0);
    add("0x");
    while (n > 0) add(std::string_view(&digits[--n], 1));
  }
};

// write may take only part of the data, so the loop goes on from where it stopped. A signal during
// the call is retried; after another error the rest is dropped, as there is nowhere left to report
// it.
void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void make_dirs_signal_safe(const char* path) {
  char partial[PATH_MAX];
  size_t len = std::strlen(path);
  // Starts at 1 to pass over the leading slash and includes len to make the last folder: "/a/b"
  // gives "/a" at 2 and "/a/b" at 4. Errors are ignored, as the folders usually exist already.
  for (size_t i = 1; i <= len; ++i) {
    if (path[i] == '/' || path[i] == '\0') {
      std::memcpy(partial, path, i);
      partial[i] = '\0';
      ::mkdir(partial, 0700);
    }
  }
}

// Steps of the crash-log append shared by both paths: folder, rotation, one write.
void append_with_rotation(const char* dir, const char* path, const char* old_path, const char* data, size_t size) {
  // Uses only system calls that a signal handler may make; keep it so, because on_fatal_signal
  // calls it too.
  make_dirs_signal_safe(dir);
  struct stat st {};
  // The size is tested before the write, so one entry can take the file past the limit and the
  // next call moves it. The rename replaces the earlier old file, so just one is kept.
  if (::stat(path, &st) == 0 && static_cast<uint64_t>(st.st_size) > kPanicLogRotateBytes) ::rename(path, old_path);
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  write_all(fd, data, size);
  ::close(fd);
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
  }
  return "signal";
}

void add_signal_thread_name(SignalText& text) {
  // On Linux the main thread's id equals the process id.
  if (current_tid() == getpid()) {
    text.add("main");
    return;
  }
  char name[17] = {};
  // The same rule as in current_thread_name, but with prctl and no std::string, since the handler
  // may not allocate.
  if (prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && name[0] != '\0' && !is_inherited_name(name)) {
    text.add(name);
  } else {
    text.add("<unnamed>");
  }
}

// Static storage: the handler may not allocate, and the stack may be small.
SignalText g_signal_text;

void on_fatal_signal(int sig, siginfo_t* info, void*) {
  // The first flag lets a second fatal signal, even one raised by the code below, skip the writing
  // and go straight to the earlier disposition.
  if (!g_in_fatal_signal.exchange(true) && !(sig == SIGABRT && g_recorded_before_abort.load())) {
    SignalText& text = g_signal_text;
    text.size = 0;
    text.add("[unix_ts=");
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    text.add_decimal(now.tv_sec > 0 ? static_cast<uint64_t>(now.tv_sec) : 0);
    text.add("] [panic] thread='");
    add_signal_thread_name(text);
    text.add("' at <unknown> \xE2\x80\x94 fatal signal ");
    text.add(signal_name(sig));
    if (sig != SIGABRT && info != nullptr && info->si_code > 0) {  // raised by the kernel: a faulting address
      text.add(" at address ");
      text.add_hex(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    text.add("\nbacktrace:\n");
    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i) {
      auto address = reinterpret_cast<uintptr_t>(frames[i]);
      text.add(i < 10 ? "   " : "  ");  // the index right-aligned in four columns
      text.add_decimal(static_cast<uint64_t>(i));
      text.add(": ");
      text.add_hex(address);
      // Loading addresses differ from run to run, so the distance from the base is added: with
      // base 0x555500000000, address 0x555500001234 gives "+0x1234", which can be looked up in the
      // program file.
      if (address >= g_exe_begin && address < g_exe_end) {
        text.add(" (");
        text.add(g_exe_name);
        text.add("+");
        text.add_hex(address - g_exe_base);
        text.add(")");
      }
      text.add("\n");
    }
    text.add("\n");
    // Without usable paths the entry still goes to standard error.
    if (g_paths_ready) append_with_rotation(g_logs_dir, g_panic_path, g_panic_old_path, text.data, text.size);
    write_all(STDERR_FILENO, text.data, text.size);
  }
  // Hand the signal on: the earlier disposition takes it once we return.
  sigaction(sig, &g_previous_actions[sig], nullptr);
  // The signal is blocked while its handler runs, so this one stays pending until the return and
  // then meets the disposition restored above.
  raise(sig);
}

void on_terminate() {
  // The flag is set before reporting, so a second thread that terminates meanwhile adds no entry,
  // and neither does the SIGABRT from abort.
  if (!g_recorded_before_abort.exchange(true)) {
    std::string message =
        std::current_exception() ? current_exception_message() : "terminate called without an active exception";
    report(message, kUnknownLocation);
    log::flush();
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

// Runs at install because finding the folder builds strings. The handler keeps using these paths,
// while report asks for the folder each time.
void prepare_signal_paths() {
  auto dir = storage::client_logs_dir();
  if (!dir) return;
  // True only when the three paths fit, so the handler never works with an incomplete set.
  g_paths_ready = copy_path(g_logs_dir, dir->string()) && copy_path(g_panic_path, (*dir / "panic.log").string()) &&
                  copy_path(g_panic_old_path, (*dir / "panic.log.old").string());
}

void prepare_backtraces() {
  // The first backtrace() loads the unwinder (which allocates): do it now,
  // not inside a signal handler.
  void* frames[4];
  backtrace(frames, 4);
  dl_iterate_phdr(find_exe_segments, nullptr);
  std::snprintf(g_exe_name, sizeof g_exe_name, "%s", program_invocation_short_name);
}

void install_alternate_stack() {
  // Lets the handler run after a stack overflow on the thread that installs it.
  static std::array<char, 64 * 1024> stack;
  stack_t alt{};
  alt.ss_sp = stack.data();
  alt.ss_size = stack.size();
  sigaltstack(&alt, nullptr);
}

// One frame of backtrace_symbols: "module(symbol+0xoff) [0xaddr]".
std::string describe_frame(const char* raw) {
  std::string_view text(raw);
  size_t open = text.find('(');
  size_t close = text.find(')', open == std::string_view::npos ? 0 : open);
  size_t bracket = text.rfind('[');
  std::string_view module = open == std::string_view::npos ? text : text.substr(0, open);
  if (size_t slash = module.rfind('/'); slash != std::string_view::npos) module.remove_prefix(slash + 1);
  std::string symbol;
  std::string offset;
  if (open != std::string_view::npos && close != std::string_view::npos) {
    std::string_view inner = text.substr(open + 1, close - open - 1);
    size_t plus = inner.rfind('+');
    // With no plus sign the count is npos, so the whole inner text is taken as the symbol.
    std::string mangled(inner.substr(0, plus));
    if (plus != std::string_view::npos) offset = std::string(inner.substr(plus));
    if (!mangled.empty()) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      // A name that cannot be demangled, such as that of a C function, is kept as it is.
      symbol = status == 0 && demangled != nullptr ? demangled : mangled;
      // __cxa_demangle allocates the result with malloc and leaves it to the caller; free accepts
      // null after a failure.
      std::free(demangled);
    }
  }
  std::string address = bracket == std::string_view::npos ? std::string() : std::string(text.substr(bracket));
  if (symbol.empty()) return std::string(module) + (offset.empty() ? "" : offset) + " " + address;
  return symbol + offset + " (" + std::string(module) + ") " + address;
}

}  // namespace

std::string current_thread_name() {
  if (current_tid() == getpid()) return "main";
  char name[17] = {};
  // A thread that was never named still carries the program's name and counts as unnamed.
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0' && !is_inherited_name(name)) {
    return name;
  }
  return "<unnamed>";
}

std::string capture_backtrace(int skip_frames) {
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  char** symbols = backtrace_symbols(frames, count);
  std::string out;
  int shown = 0;
  // The printed index starts at 0 whatever is skipped. report passes 1, so frames 0 (this
  // function) and 1 (report) are left out and its caller is shown first.
  for (int i = skip_frames + 1; i < count; ++i) {  // +1: this function
    char index[16];
    std::snprintf(index, sizeof index, "%4d: ", shown++);
    out += index;
    // backtrace_symbols returns null when it runs out of memory; the frames are then still
    // counted, without names.
    out += symbols != nullptr ? describe_frame(symbols[i]) : std::string("<frame>");
    out += '\n';
  }
  // The strings lie in the same block as the array, so one free releases them together.
  std::free(symbols);
  return out;
}

std::string panic_record(std::string_view thread, std::string_view location, std::string_view message,
                         std::string_view backtrace) {
  std::string record = "[panic] thread='" + std::string(thread) + "' at " +
                       std::string(location.empty() ? kUnknownLocation : location) + " \xE2\x80\x94 " +
                       std::string(message) + "\nbacktrace:\n" + std::string(backtrace);
  // Masks the finished record, so paths in the message, the location and the backtrace are covered
  // alike.
  return log::redact_user_path(record);
}

std::string crash_log_entry(int64_t unix_seconds, std::string_view record) {
  // The empty line at the end separates entries. A clock before 1970 is written as 0.
  return "[unix_ts=" + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "] " + std::string(record) + "\n\n";
}

void append_crash_log_entry(const fs::path& logs_dir, std::string_view entry) {
  try {
    std::string dir = logs_dir.string();
    std::string path = (logs_dir / "panic.log").string();
    std::string old_path = (logs_dir / "panic.log.old").string();
    std::error_code ec;
    fs::create_directories(logs_dir, ec);
    append_with_rotation(dir.c_str(), path.c_str(), old_path.c_str(), entry.data(), entry.size());
  } catch (...) {
  }
}

std::string current_exception_message() {
  // Rethrowing is the only way to reach the object's type. The handlers cover std::exception,
  // std::string and C strings; another type, such as a thrown int, gives the fixed text.
  auto current = std::current_exception();
  if (!current) return std::string(kNonStringPayload);
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s != nullptr ? std::string(s) : std::string(kNonStringPayload);
  } catch (...) {
  }
  return std::string(kNonStringPayload);
}

void report(std::string_view message, std::string_view location) {
  try {
    std::string thread = current_thread_name();
    std::string record = panic_record(thread, location, message, capture_backtrace(1));
    // With the maximum at Off the log is left alone, but panic.log and standard error still get
    // the panic.
    if (log::max_level() != log::LevelFilter::Off) log::error(log::kRootTarget, record);
    if (auto dir = storage::client_logs_dir()) {
      std::time_t now = std::time(nullptr);
      append_crash_log_entry(*dir, crash_log_entry(static_cast<int64_t>(now), record));
    }
    // The earlier hook's part: the short form on standard error.
    std::string shown = log::redact_user_path("thread '" + thread + "' panicked at " +
                                              std::string(location.empty() ? kUnknownLocation : location) + ":\n" +
                                              std::string(message) + "\n");
    write_all(STDERR_FILENO, shown.data(), shown.size());
  } catch (...) {
    // The hook never fails its caller.
  }
}

void report_command_panic(std::string_view command, std::string_view what) {
  // Called inside the dispatcher's catch block, where the exception is current.
  std::string message = std::current_exception() ? current_exception_message() : std::string(what);
  report(message, "command " + std::string(command));
}

void install_hook() {
  // A second run would store our own handlers as the earlier ones, and handing a crash on would
  // then lead back here.
  if (g_installed.exchange(true)) return;
  // The preparations come before the handlers are set, because a signal may arrive at once and the
  // handler reads what they fill in.
  prepare_signal_paths();
  prepare_backtraces();
  install_alternate_stack();
  g_previous_terminate = std::set_terminate(on_terminate);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_ONSTACK makes the handler use the alternate stack, and SA_SIGINFO supplies the faulting
  // address.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &action, &g_previous_actions[sig]);
}

bool hook_installed() { return g_installed.load(); }

namespace {

[[noreturn]] void fatal_at(std::string_view message, const char* file, unsigned line, unsigned column) {
  if (hook_installed()) {
    // Set before reporting, so that an abort on the way does not write a second entry.
    g_recorded_before_abort.store(true);
    report(message, std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column));
    // _Exit below runs no atexit handlers, so the log's flush at exit would not happen.
    log::flush();
  } else {
    std::string line = std::string(message) + "\n";
    // Without the hook only the message is printed, with no location, backtrace or panic.log
    // entry; the exit code is the same.
    write_all(STDERR_FILENO, line.data(), line.size());
  }
  std::_Exit(101);
}

}  // namespace

#if defined(__cpp_lib_source_location)
void fatal(std::string_view message, std::source_location where) {
  fatal_at(message, where.file_name(), where.line(), where.column());
}
#else
void fatal(std::string_view message, const char* file, unsigned line, unsigned column) {
  fatal_at(message, file, line, column);
}
#endif

}  // namespace velnor::panic
