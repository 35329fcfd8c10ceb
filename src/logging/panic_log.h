// The panic hook: an exception that escapes a guarded body or a command
// handler, an uncaught exception (std::terminate), a fatal start-up failure
// or a fatal signal is recorded as an error line in the log and as an entry
// in panic.log in the logs folder, which is written even when logging is off.
#pragma once

#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velnor::panic {

// panic.log moves to panic.log.old before an entry when it is larger than this.
inline constexpr uint64_t kPanicLogRotateBytes = 10'485'760;

// Installs the terminate handler and the handlers for SIGSEGV, SIGBUS,
// SIGFPE, SIGILL and SIGABRT; each records the panic, then hands it to the
// handler that was installed before.
void install_hook();
bool hook_installed();

// Records one panic with its message and, where known, the place it came
// from: the masked record at error level, an entry in panic.log, and the
// short form on standard error. Never fails and never throws.
void report(std::string_view message, std::string_view location = {});

// The payload of the exception being handled: what() of a std::exception or a
// thrown string; "<non-string panic payload>" for anything else.
std::string current_exception_message();

// The dispatcher's panic reporter: a command handler that threw.
void report_command_panic(std::string_view command, std::string_view what);

// Ends the process with status 101 after reporting `message` (through the
// hook once it is installed, on standard error only before that), with the
// caller's place.
#if defined(__cpp_lib_source_location)
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());
#else
// clang 14 (the fuzzing build) has no std::source_location; its built-ins give the place.
[[noreturn]] void fatal(std::string_view message, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                        unsigned column = __builtin_COLUMN());
#endif

// "main" for the main thread, the thread's own name when it was given one,
// otherwise "<unnamed>".
std::string current_thread_name();
// The calling thread's stack, one numbered frame a line.
std::string capture_backtrace(int skip_frames = 0);

// "[panic] thread='{thread}' at {location} — {message}\nbacktrace:\n{backtrace}",
// masked with redact_user_path.
std::string panic_record(std::string_view thread, std::string_view location, std::string_view message,
                         std::string_view backtrace);
// "[unix_ts={seconds}] {record}\n\n"
std::string crash_log_entry(int64_t unix_seconds, std::string_view record);
// Creates the folder, moves an oversized panic.log to panic.log.old and
// appends the entry with one write; failures are swallowed.
void append_crash_log_entry(const std::filesystem::path& logs_dir, std::string_view entry);

}  // namespace velnor::panic
