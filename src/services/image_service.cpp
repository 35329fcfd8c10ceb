/*
 * Turns JSON calls into RGBA images held as window resources, and hands their pixels or dimensions
 * back. A call is moved to the blocking pool, where one function matches the command name, checks
 * the arguments and replies with a result or an error text. Images from raw pixels, file bytes and
 * paths all pass through the same size check before one is built. New images are registered under
 * the calling window, and later lookups use that same caller. The conversion helpers are also open
 * to other services that accept an image argument.
 */
#include "services/image_service.h"

#include <filesystem>
#include <fstream>

#include "platform/linux/image_decode.h"

namespace velnor::services {
namespace {

namespace fs = std::filesystem;

commands::CommandResult bad_arg(const std::string& arg, const std::string& command, const std::string& expected) {
  return commands::error("invalid args `" + arg + "` for command `" + command + "`: expected " + expected);
}

// Absent, non-integer, zero and negative values all give nullopt, so the caller needs one message
// for them. A number above the int64 range turns negative in the conversion and is refused by the
// same test.
std::optional<int64_t> positive_integer(const velnor::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  int64_t v = it->get<int64_t>();
  if (v <= 0) return std::nullopt;
  return v;
}

std::optional<app::ResourceId> rid_argument(const velnor::json& args) {
  auto it = args.find("rid");
  if (it == args.end()) return std::nullopt;
  return resource_id(*it);
}

}  // namespace

// The JSON library keeps parsed non-negative integers as unsigned but integers built from signed
// C++ values as signed, so both forms are tried. A float such as 3.0 is refused. With a `max` of
// 255, 255 passes and 256 does not.
std::optional<uint64_t> whole_number(const velnor::json& value, uint64_t max) {
  uint64_t n = 0;
  if (value.is_number_unsigned()) {
    n = value.get<uint64_t>();
  } else if (value.is_number_integer() && value.get<int64_t>() >= 0) {
    n = static_cast<uint64_t>(value.get<int64_t>());
  } else {
    return std::nullopt;
  }
  if (n > max) return std::nullopt;
  return n;
}

// One bad element rejects the whole array. An empty array is valid and gives an empty vector,
// which differs from nullopt.
std::optional<std::vector<uint8_t>> bytes_from_json(const velnor::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& b : value) {
    auto n = whole_number(b, 255);
    if (!n) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*n));
  }
  return bytes;
}

velnor::json bytes_to_json(const std::vector<uint8_t>& bytes) {
  velnor::json out = velnor::json::array();
  // The JSON value has no reserve of its own, so the underlying array is sized directly; an image
  // needs four numbers per pixel.
  out.get_ref<velnor::json::array_t&>().reserve(bytes.size());
  for (uint8_t b : bytes) out.push_back(b);
  return out;
}

Result<std::shared_ptr<ImageResource>> image_from_rgba(std::vector<uint8_t> rgba, int64_t width, int64_t height) {
  // The sides are bounded before they are multiplied: the largest product, 16384 * 16384 * 4, is
  // 2^30, so neither it nor the later casts to int32_t can overflow.
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
    return fail("image size " + std::to_string(width) + "x" + std::to_string(height) + " is invalid (each side 1 to " +
                std::to_string(kMaxImageSide) + ")");
  }
  // Four bytes per pixel with no row padding: a 2x3 image needs exactly 24 bytes.
  uint64_t expected = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
  if (rgba.size() != expected) {
    return fail("image data is " + std::to_string(rgba.size()) + " bytes, but a " + std::to_string(width) + "x" +
                std::to_string(height) + " RGBA image needs " + std::to_string(expected));
  }
  return std::make_shared<ImageResource>(std::move(rgba), static_cast<int32_t>(width), static_cast<int32_t>(height));
}

Result<std::shared_ptr<ImageResource>> image_from_file_bytes(const std::vector<uint8_t>& bytes) {
  auto decoded = platform::decode_image(bytes);
  if (!decoded) return fail(decoded.error());
  // Decoded images go through the same side limit and length check as raw pixels.
  return image_from_rgba(std::move(decoded->rgba), decoded->width, decoded->height);
}

Result<std::shared_ptr<ImageResource>> image_from_path(const std::string& path) {
  fs::path p(path);
  if (path.empty() || !p.is_absolute()) return fail("image path must be absolute: " + path);
  // The error_code overloads make file system failures come back as values instead of exceptions.
  std::error_code ec;
  auto status = fs::status(p, ec);
  if (ec || !fs::exists(status)) return fail("image file not found: " + path);
  if (!fs::is_regular_file(status)) return fail("not an image file: " + path);
  auto size = fs::file_size(p, ec);
  if (ec) return fail("cannot read image file " + path + ": " + ec.message());
  // Checked before the buffer is allocated, so a huge file costs no memory. A file of exactly the
  // limit is still accepted.
  if (size > kMaxImageFileBytes) return fail("image file too large: " + path);
  std::ifstream in(p, std::ios::binary);
  if (!in) return fail("cannot read image file " + path);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that shrank after its size was taken gives a short read; decoding would then see a tail
  // of zeros, so it fails here.
  if (static_cast<uintmax_t>(in.gcount()) != size) return fail("cannot read image file " + path);
  auto image = image_from_file_bytes(bytes);
  // The decoding step sees only bytes, so the path is added to its message here.
  if (!image) return fail(image.error() + " (" + path + ")");
  return image;
}

Result<std::shared_ptr<ImageResource>> image_argument(app::AppHandle& app, const std::string& caller,
                                                      const velnor::json& value, const std::string& name) {
  // A number in id range is settled as an id, and a failed lookup is returned as it is. Only other
  // values are tried as bytes.
  if (auto rid = resource_id(value)) return app.resources().get<ImageResource>(caller, *rid);
  if (auto bytes = bytes_from_json(value)) return image_from_file_bytes(*bytes);
  return fail("invalid `" + name + "`: expected an image resource id or the bytes of an image file");
}

// The task keeps a plain `this`, so the service must outlive the queued calls.
void ImageService::handle(app::ShellCall call) {
  // Decoding and file reads stay off the UI thread.
  app_.runtime().spawn_blocking([this, call = std::move(call)] { call.reply(answer(call)); });
}

commands::CommandResult ImageService::answer(const app::ShellCall& call) {
  const std::string& c = call.command;
  const velnor::json& args = call.args;
  // Shared ending of the creating commands: a failure becomes the error reply, a success is stored
  // for the caller and answered with its new resource id.
  auto add = [&](Result<std::shared_ptr<ImageResource>> image) -> commands::CommandResult {
    if (!image) return commands::error(image.error());
    return velnor::json(app_.resources().add(call.caller, *image));
  };
  if (c == "new") {
    // Tested first because value() throws on JSON that is not an object.
    if (!args.is_object()) return bad_arg("rgba", c, "an array of bytes");
    // A missing key reads as null, which is no array, so it gets the same error as a wrong type.
    auto rgba = bytes_from_json(args.value("rgba", velnor::json()));
    if (!rgba) return bad_arg("rgba", c, "an array of bytes");
    auto width = positive_integer(args, "width");
    if (!width) return bad_arg("width", c, "a positive integer");
    auto height = positive_integer(args, "height");
    if (!height) return bad_arg("height", c, "a positive integer");
    return add(image_from_rgba(std::move(*rgba), *width, *height));
  }
  if (c == "from_bytes") {
    // A raw byte body arrives as the arguments themselves.
    auto bytes = args.is_array() ? bytes_from_json(args) : bytes_from_json(args.value("bytes", velnor::json()));
    if (!bytes) return bad_arg("bytes", c, "an array of bytes");
    return add(image_from_file_bytes(*bytes));
  }
  if (c == "from_path") {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) return bad_arg("path", c, "a string");
    return add(image_from_path(args["path"].get<std::string>()));
  }
  if (c == "rgba" || c == "size") {
    auto rid = args.is_object() ? rid_argument(args) : std::nullopt;
    if (!rid) return bad_arg("rid", c, "a resource id");
    // The caller is part of the lookup, as it was when the image was added.
    auto image = app_.resources().get<ImageResource>(call.caller, *rid);
    if (!image) return commands::error(image.error());
    if (c == "rgba") return bytes_to_json((*image)->rgba);
    return velnor::json{{"width", (*image)->width}, {"height", (*image)->height}};
  }
  return commands::error("command " + c + " is not a command of the image service");
}

}  // namespace velnor::services
