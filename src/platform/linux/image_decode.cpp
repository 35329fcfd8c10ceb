/*
 * Feeds the whole buffer to a GdkPixbufLoader, closes it and copies the resulting pixbuf into
 * tightly packed RGBA. The pixel limit is applied twice: on_size_prepared checks the size from the
 * header, and decode_image checks the finished pixbuf. The loader owns the pixbuf, so the pixels
 * are copied before the loader is released, and each return after its creation releases it.
 */
#include "platform/linux/image_decode.h"

#include <cstring>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace velnor::platform {
namespace {

// Clears the caller's pointer as well, so a later g_clear_error on it does nothing.
std::string take_message(GError*& error, const char* fallback) {
  std::string message = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return message;
}

RgbaImage to_rgba(GdkPixbuf* pixbuf) {
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Rows may be padded: five RGB pixels take 15 bytes but can have a stride of 16. The output has
  // no padding, so its rows are 20 bytes.
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // At the limit of 100,000,000 pixels this is 400,000,000 bytes.
  image.rgba.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4);
  for (int y = 0; y < image.height; ++y) {
    const guint8* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    uint8_t* out = image.rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4;
    for (int x = 0; x < image.width; ++x) {
      const guint8* p = row + static_cast<size_t>(x) * static_cast<size_t>(channels);
      out[x * 4 + 0] = p[0];
      out[x * 4 + 1] = p[1];
      out[x * 4 + 2] = p[2];
      // Three channels mean no alpha, so the pixel is written as opaque.
      out[x * 4 + 3] = channels == 4 ? p[3] : 255;
    }
  }
  return image;
}

std::string too_large(int64_t width, int64_t height) {
  return "the image is too large: " + std::to_string(width) + "x" + std::to_string(height) + " pixels (at most " +
         std::to_string(kMaxImagePixels / 1'000'000) + " megapixels)";
}

// Lives on decode_image's stack and is filled while the loader runs. `refused` tells a deliberate
// stop from a decoding error.
struct DeclaredSize {
  int width = 0;
  int height = 0;
  bool refused = false;
};

// The loaders announce the header's size before they allocate the pixels; a
// size of 0 x 0 set here makes them stop without allocating.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* declared = static_cast<DeclaredSize*>(data);
  declared->width = width;
  declared->height = height;
  // 10000 x 10000 is exactly the limit and passes; 10001 x 10000 is refused, as is a size that is
  // not positive. The product is taken in 64 bits because it could overflow an int.
  if (width > 0 && height > 0 && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxImagePixels) return;
  declared->refused = true;
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

Result<RgbaImage> decode_image(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return fail(std::string("could not decode the image: no data"));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  DeclaredSize declared;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &declared);
  GError* error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // close() must run in every case; its error matters only after a good write.
  GError* close_error = nullptr;
  bool closed = gdk_pixbuf_loader_close(loader, &close_error);
  // Checked before the loader's errors, since stopping it can make the write or the close fail and
  // would hide the real reason.
  if (declared.refused) {
    g_clear_error(&error);
    g_clear_error(&close_error);
    g_object_unref(loader);
    return fail(too_large(declared.width, declared.height));
  }
  if (!written || !closed) {
    // The write error comes first, as a failed write often makes the close fail too.
    std::string message = !written ? take_message(error, "unknown format") : take_message(close_error, "unknown format");
    g_clear_error(&error);
    g_clear_error(&close_error);
    g_object_unref(loader);
    return fail("could not decode the image: " + message);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // The loader may end without an image, and to_rgba reads one byte per channel, so other depths
  // are turned away.
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    g_object_unref(loader);
    return fail(std::string("could not decode the image: unsupported pixel format"));
  }
  // A loader that decodes before it announces a size is held to the bound all the same.
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxImagePixels) {
    g_object_unref(loader);
    return fail(too_large(width, height));
  }
  RgbaImage image = to_rgba(pixbuf);
  g_object_unref(loader);
  return image;
}

}  // namespace velnor::platform
