// The image service (`plugin:image|…`): RGBA images that pages make from
// pixels, from image file bytes or from a file, kept as resources of the
// calling window (menus and tray icons take them by resource id). Calls run
// on the blocking pool. Bytes go
// both ways as JSON arrays of numbers, as the IPC carries every byte payload.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/app_handle.h"
#include "app/shell_services.h"

namespace velnor::services {

class ImageResource final : public app::Resource {
 public:
  ImageResource(std::vector<uint8_t> rgba, int32_t width, int32_t height)
      : rgba(std::move(rgba)), width(width), height(height) {}
  const std::vector<uint8_t> rgba;
  const int32_t width;
  const int32_t height;
};

// Largest image side accepted, and largest image file read.
inline constexpr int64_t kMaxImageSide = 16384;
inline constexpr uintmax_t kMaxImageFileBytes = uintmax_t{64} << 20;

// A whole number from 0 to `max`, whether the JSON holds it signed or unsigned.
std::optional<uint64_t> whole_number(const velnor::json& value, uint64_t max);
// A resource id argument.
inline std::optional<app::ResourceId> resource_id(const velnor::json& value) {
  auto n = whole_number(value, UINT32_MAX);
  if (!n) return std::nullopt;
  return static_cast<app::ResourceId>(*n);
}

// Reads a JSON array of numbers 0..255.
std::optional<std::vector<uint8_t>> bytes_from_json(const velnor::json& value);
velnor::json bytes_to_json(const std::vector<uint8_t>& bytes);

// An image from `rgba` (must be width * height * 4 bytes).
Result<std::shared_ptr<ImageResource>> image_from_rgba(std::vector<uint8_t> rgba, int64_t width, int64_t height);
// An image from the bytes of an image file (PNG, ICO, JPEG, SVG …).
Result<std::shared_ptr<ImageResource>> image_from_file_bytes(const std::vector<uint8_t>& bytes);
// An image from a file; the path must be absolute and name a regular file.
Result<std::shared_ptr<ImageResource>> image_from_path(const std::string& path);

// An image argument as menus and tray icons take it: the resource id of an
// image of the caller's window, or the bytes of an image file.
Result<std::shared_ptr<ImageResource>> image_argument(app::AppHandle& app, const std::string& caller,
                                                      const velnor::json& value, const std::string& name);

class ImageService final : public app::ShellService {
 public:
  explicit ImageService(app::AppHandle& app) : app_(app) {}
  std::string_view name() const override { return "image"; }
  void handle(app::ShellCall call) override;
  commands::CommandResult answer(const app::ShellCall& call);

 private:
  app::AppHandle& app_;
};

}  // namespace velnor::services
