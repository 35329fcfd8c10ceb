/*
 * Turns the clipboard's content into one import payload: a list of files, a bitmap written to a
 * temporary file, or nothing. The targets on offer are listed first, then file lists are tried
 * before images, and the first usable one wins. The whole sequence runs under a single hold of the
 * clipboard lock. Unreadable targets are passed over, while a failed write of the temporary bitmap
 * ends the import with an error.
 */
#include "commands/clipboard/clipboard_import.h"

#include <algorithm>
#include <sstream>

#include "commands/clipboard/clipboard_lock.h"
#include "logging/logging.h"
#include "platform/linux/image_decode.h"
#include "support/temp_bitmap.h"
#include "support/text.h"

namespace velnor::clipboard {
namespace {

void debug(const std::string& line) { log::debug(kClipboardLogTarget, line); }

bool is_image_target(const std::string& target) { return text::starts_with(target, "image/"); }

// The image targets in the order they are tried: PNG first.
std::vector<std::string> image_targets(const std::vector<std::string>& targets) {
  std::vector<std::string> out;
  // Leads the list whatever its place in the offer, and the loop below leaves it out so that it is
  // not tried twice. For jpeg, png, bmp the result is png, jpeg, bmp.
  if (std::find(targets.begin(), targets.end(), "image/png") != targets.end()) out.push_back("image/png");
  for (const auto& t : targets) {
    if (is_image_target(t) && t != "image/png") out.push_back(t);
  }
  return out;
}

Result<platform::RgbaImage> read_image(platform::Clipboard& clipboard, const std::string& target) {
  auto bytes = clipboard.read_target(target);
  if (!bytes) return fail(bytes.error());
  // The decoder gets only the bytes, not the target's name.
  return platform::decode_image(std::vector<uint8_t>(bytes->begin(), bytes->end()));
}

Result<ClipboardImportPayload> bitmap_payload(const platform::RgbaImage& image) {
  auto path = temp::write_ocr_temp_bmp(image.rgba, static_cast<uint32_t>(image.width),
                                     static_cast<uint32_t>(image.height), "clipboard");
  if (!path) return fail(path.error());
  ClipboardImportPayload out;
  out.kind = ClipboardImportPayload::Kind::Bitmap;
  // The path goes into a JSON answer, whose strings must be valid UTF-8, while a Linux path may
  // hold any bytes.
  out.path = text::sanitize_utf8(path->string());
  return out;
}

// Call it with the clipboard lock held; it talks to the clipboard directly and takes no lock
// itself.
Result<ClipboardImportPayload> read_payload_locked(platform::Clipboard& clipboard) {
  auto targets = clipboard.targets();
  // A failed listing is treated like an empty offer and ends in the default payload, not in an
  // error.
  std::vector<std::string> offered = targets ? *targets : std::vector<std::string>{};
  // Files come before images, so an offer that holds both is imported as files. The GNOME list
  // opens with a line such as "copy", which the parser skips because it is no file URI.
  for (const char* list_target : {"text/uri-list", "x-special/gnome-copied-files"}) {
    if (std::find(offered.begin(), offered.end(), list_target) == offered.end()) continue;
    auto list = clipboard.read_target(list_target);
    if (!list) continue;
    auto paths = paths_from_uri_list(*list);
    // A list without a single local file does not end the search; the next list or an image may
    // still serve.
    if (paths.empty()) continue;
    debug("[clipboard-import] got " + std::to_string(paths.size()) + " file(s) from CF_HDROP");
    ClipboardImportPayload out;
    out.kind = ClipboardImportPayload::Kind::Files;
    out.paths = std::move(paths);
    return out;
  }
  auto images = image_targets(offered);
  if (!images.empty()) {
    auto image = read_image(clipboard, images.front());
    if (!image) {
      debug("[clipboard-import] CF_DIB read failed (" + image.error() + "), trying CF_PNG fallback");
    } else {
      debug("[clipboard-import] got bitmap " + std::to_string(image->width) + "x" + std::to_string(image->height) +
            " from CF_DIB");
      // Checks that the buffer holds 4 bytes for each pixel before it is used. The product is 64
      // bits wide: 40000 x 30000 x 4 is 4,800,000,000, which would wrap in 32 bits and pass as a
      // smaller size.
      if (uint64_t{static_cast<uint32_t>(image->width)} * 4 * static_cast<uint32_t>(image->height) >
          image->rgba.size()) {
        log::warn(kClipboardLogTarget, "[clipboard-import] CF_DIB dimensions invalid, falling through to CF_PNG");
      } else {
        return bitmap_payload(*image);
      }
    }
  }
  // The other image targets, decoded by their signature.
  for (size_t i = 1; i < images.size(); ++i) {
    auto image = read_image(clipboard, images[i]);
    if (!image) continue;
    debug("[clipboard-import] got image from CF_PNG fallback");
    return bitmap_payload(*image);
  }
  debug("[clipboard-import] clipboard has no recognizable image data");
  return ClipboardImportPayload{};
}

}  // namespace

// The kind decides which field is sent along, so a reader must look at "kind" before asking for
// "paths" or "path".
velnor::json to_json(const ClipboardImportPayload& p) {
  switch (p.kind) {
    case ClipboardImportPayload::Kind::Files: return {{"kind", "files"}, {"paths", p.paths}};
    case ClipboardImportPayload::Kind::Bitmap: return {{"kind", "bitmap"}, {"path", p.path}};
    case ClipboardImportPayload::Kind::Empty: break;
  }
  return {{"kind", "empty"}};
}

// Keeps the order of the list and skips lines it cannot use instead of failing, so the result may
// be empty.
std::vector<std::string> paths_from_uri_list(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
    if (line.empty() || line[0] == '#' || !text::starts_with(line, "file://")) continue;
    std::string rest = line.substr(7);
    // "file:///path" or "file://localhost/path"; another host is not a local file.
    size_t slash = rest.find('/');
    if (slash == std::string::npos) continue;
    std::string host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    // Decoding comes after the host is split off, so an encoded slash cannot move that border.
    // Sanitizing comes last, because decoding can produce bytes that are not valid UTF-8.
    out.push_back(text::sanitize_utf8(text::percent_decode(rest.substr(slash))));
  }
  return out;
}

Result<ClipboardImportPayload> read_clipboard_import_payload(platform::Clipboard& clipboard) {
  // The lock spans listing, reading and decoding, so no other user of this lock can write between
  // the list of targets and the read of one.
  auto done = clipboard_lock().with([&] { return read_payload_locked(clipboard); });
  if (!done) return fail(std::string("Clipboard lock poisoned: ") + kPoisonedLock);
  return std::move(*done);
}

}  // namespace velnor::clipboard
