/*
 * Wraps the platform's text read and write in the clipboard lock and turns both kinds of failure
 * into messages.
 */
#include "commands/clipboard/clipboard_access.h"

#include "commands/clipboard/clipboard_lock.h"

namespace velnor::clipboard {

PoisonableLock& clipboard_lock() {
  // One lock for the whole process, created on first use; separate locks would not keep clipboard
  // users apart.
  static PoisonableLock lock;
  return lock;
}

Result<std::string> read_clipboard(platform::Clipboard& clipboard) {
  auto read = clipboard_lock().with([&] { return clipboard.read_text(); });
  // The outer result tells whether the lock could be used, the inner one whether the clipboard
  // call worked.
  if (!read) return fail(std::string("Clipboard lock poisoned: ") + kPoisonedLock);
  if (!*read) return fail("Failed to read clipboard: " + read->error());
  return std::move(**read);
}

Outcome<> write_clipboard(platform::Clipboard& clipboard, const std::string& text) {
  auto written = clipboard_lock().with([&] { return clipboard.write_text(text); });
  if (!written) return fail(std::string("Clipboard lock poisoned: ") + kPoisonedLock);
  if (!*written) return fail("Failed to write clipboard: " + written->error());
  return ok_status();
}

}  // namespace velnor::clipboard
