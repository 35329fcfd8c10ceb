/*
 * Keeps captured images as PNG files in one folder, each named after its capture id. Saving checks
 * the id, makes the folder, decodes the source image and writes its pixels anew through libpng.
 * Deleting removes one capture or, for a reserved id, the PNG files of the whole folder, and a
 * third job adds up the files and their bytes. The jobs share no state but the folder, and
 * failures come back as text.
 */
#include "commands/ocr/ocr_history.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "logging/logging.h"
#include "paths/storage_layout.h"
#include "platform/linux/image_decode.h"
#include "support/image_file.h"
#include "support/text.h"

namespace velnor::ocr {
namespace fs = std::filesystem;
namespace {

// Passed as a capture id to the delete job, this stands for every PNG in the folder.
constexpr const char* kAllCaptures = "__all__";

// Neither dots nor slashes are allowed, so an id joined with ".png" stays a single file name
// inside the history folder.
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Extensions of the formats the image decoders read.
bool decodable_extension(std::string ext) {
  ext = text::ascii_lower(ext);
  static const char* known[] = {".png", ".jpg", ".jpeg", ".bmp", ".gif", ".webp", ".tif", ".tiff", ".ico", ".tga",
                                ".pnm", ".ppm", ".pgm", ".pbm", ".qoi", ".avif"};
  return std::any_of(std::begin(known), std::end(known), [&](const char* k) { return ext == k; });
}

Result<platform::RgbaImage> decode_file(const std::string& src_path) {
  fs::path src(src_path);
  if (!src.has_extension()) return fail(std::string("The image format could not be determined"));
  // Checked before reading, so an unsupported file costs no input. The extension only admits the
  // file; the decoder is given the bytes alone.
  if (!decodable_extension(src.extension().string())) {
    return fail("The image format " + src.extension().string().substr(1) + " is not supported");
  }
  auto bytes = image_file::read_image_file(src_path);
  if (!bytes) return fail(bytes.error());
  return platform::decode_image(*bytes);
}

struct PngWriteState {
  std::string error;
};

// libpng requires that an error handler does not return. The text is stored first, then the jump
// lands at the setjmp in write_rgba_png, which reports it.
void png_error_handler(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  state->error = message ? message : "libpng error";
  png_longjmp(png, 1);
}

void png_warning_handler(png_structp, png_const_charp) {}

}  // namespace

void to_json(json& j, const OcrHistorySize& size) {
  j = json::object();
  j["count"] = size.count;
  j["bytes"] = size.bytes;
}

// Accepts 1 to 32 bytes. The jobs call it before they build a path from the id.
Outcome<> validate_capture_id(const std::string& capture_id) {
  if (capture_id == kAllCaptures) return ok_status();
  if (capture_id.empty() || capture_id.size() > 32) {
    return fail("invalid capture_id length: " + std::to_string(capture_id.size()));
  }
  if (!std::all_of(capture_id.begin(), capture_id.end(), id_char)) return fail(std::string("invalid capture_id characters"));
  return ok_status();
}

Result<fs::path> ensure_ocr_history_dir() {
  auto dir = storage::ocr_history_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail("create ocr-history dir: " + storage::os_error_text(ec));
  return *dir;
}

// Writes 8-bit RGBA rows without padding. The buffer must hold width * height * 4 bytes, 20000 for
// 100 x 50; a longer one is accepted and its rest ignored. An existing file at `path` is
// overwritten.
Outcome<> write_rgba_png(const fs::path& path, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  if (uint64_t{width} * height * 4 > rgba.size()) return fail(std::string("pixel buffer smaller than the image"));
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return fail(storage::os_error_text(errno));
  std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
  PngWriteState state;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_error_handler, png_warning_handler);
  if (!png) return fail(std::string("png_create_write_struct failed"));
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return fail(std::string("png_create_info_struct failed"));
  }
  // Built before setjmp on purpose: a jump back past the construction of a vector would skip its
  // destructor. The entries point into `rgba`, which must outlive the write.
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + uint64_t{y} * width * 4);
  // Reached a second time when a libpng call below fails. `png` and `info` are not changed between
  // setjmp and such a failure, so their values are still valid for the clean-up.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return fail(state.error);
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Flushed by hand because the last bytes may still be buffered, and the fclose in the deleter
  // has no way to report a full disk.
  if (std::fflush(file.get()) != 0) return fail(storage::os_error_text(errno));
  return ok_status();
}

Result<std::string> copy_to_ocr_history_job(const std::string& capture_id, const std::string& src_path) {
  if (auto valid = validate_capture_id(capture_id); !valid) return fail(valid.error());
  auto dir = ensure_ocr_history_dir();
  if (!dir) return fail(dir.error());
  fs::path destination = *dir / (capture_id + ".png");
  // Decoded before the destination is opened, so an unreadable source leaves an image saved
  // earlier under the same id untouched.
  auto image = decode_file(src_path);
  if (!image) return fail("open " + src_path + ": " + image.error());
  auto saved = write_rgba_png(destination, image->rgba, static_cast<uint32_t>(image->width),
                              static_cast<uint32_t>(image->height));
  if (!saved) return fail("save PNG: " + saved.error());
  log::debug(kOcrHistoryLogTarget, "[ocr-history] saved " + src_path + " → " + destination.string());
  return text::sanitize_utf8(destination.string());
}

// Goes on after a file that cannot be removed and reports the first failure with a count of the
// others: three failures end in "(and 2 more)". Only names ending in exactly ".png" are
// considered, and directories are left alone.
Outcome<> remove_history_images(const fs::path& dir, const FileRemover& remove) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(storage::os_error_text(ec));
  std::optional<std::string> first_failure;
  size_t more_failures = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(storage::os_error_text(ec));
    if (it->path().extension() != ".png") continue;
    // Kept apart from `ec`, so that a failed removal is not taken for a failure of the directory
    // walk.
    std::error_code error;
    if (it->is_directory(error)) continue;
    remove(it->path(), error);
    if (!error) continue;
    if (first_failure) ++more_failures;
    else first_failure = "remove " + it->path().string() + ": " + storage::os_error_text(error);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // only this check tells the two apart.
  if (ec) return fail(storage::os_error_text(ec));
  if (!first_failure) return ok_status();
  if (more_failures > 0) *first_failure += " (and " + std::to_string(more_failures) + " more)";
  return fail(*first_failure);
}

Outcome<> delete_ocr_capture_job(const std::string& capture_id) {
  if (auto valid = validate_capture_id(capture_id); !valid) return fail(valid.error());
  auto dir = ensure_ocr_history_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  if (capture_id != kAllCaptures) {
    fs::path target = *dir / (capture_id + ".png");
    // Looks at the entry itself and not at a link's target, so a link that leads nowhere is still
    // found and removed. A capture already gone counts as deleted.
    if (!fs::exists(fs::symlink_status(target, ec))) return ok_status();
    if (!fs::remove(target, ec) && ec) return fail("remove " + target.string() + ": " + storage::os_error_text(ec));
    log::debug(kOcrHistoryLogTarget, "[ocr-history] deleted " + target.string());
    return ok_status();
  }
  if (!fs::exists(*dir, ec)) return ok_status();
  auto removed = remove_history_images(*dir, [](const fs::path& path, std::error_code& error) { fs::remove(path, error); });
  if (!removed) {
    log::warn(kOcrHistoryLogTarget, "[ocr-history] clearing " + dir->string() + " failed: " + removed.error());
    return removed;
  }
  log::info(kOcrHistoryLogTarget, "[ocr-history] deleted all png files in " + dir->string());
  return ok_status();
}

// Counts regular files directly in the folder, whatever their extension; subfolders are not
// entered. One unreadable size fails the whole job instead of giving too small a sum.
Result<OcrHistorySize> ocr_history_size_job() {
  auto dir = ensure_ocr_history_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  OcrHistorySize size;
  if (!fs::exists(*dir, ec)) return size;
  fs::directory_iterator it(*dir, ec);
  if (ec) return fail(storage::os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(storage::os_error_text(ec));
    // is_regular_file follows links, so links need their own test to keep the size of outside
    // files out of the sum.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto bytes = it->file_size(ec);
    if (ec) return fail(storage::os_error_text(ec));
    ++size.count;
    size.bytes += bytes;
  }
  if (ec) return fail(storage::os_error_text(ec));
  return size;
}

}  // namespace velnor::ocr
