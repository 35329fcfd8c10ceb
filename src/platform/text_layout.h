// The page layout step of a recognition engine that has one: where the
// blocks of text are, in reading order, before any of them is read.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace velnor::platform {

// A block of text the page layout found: a column, a heading, a caption.
struct TextBlock {
  Rect area;              // pixels of the image given
  float line_height = 0;  // median height of its text lines; 0 when unknown
  uint32_t lines = 0;     // text lines found in it
};

// Implemented by engines (beside TextRecognitionEngine) that can find the
// text blocks of an image without reading them.
class TextLayout {
 public:
  virtual ~TextLayout() = default;
  // The text blocks of the image in reading order; none when it holds no text.
  virtual Result<std::vector<TextBlock>> find_text_blocks(const RgbaView& image, double scale) = 0;
};

// Implemented by recognisers (beside TextRecognition) that keep data shared
// by their engines, such as dictionaries, after the last engine is gone.
class RecognitionCaches {
 public:
  virtual ~RecognitionCaches() = default;
  // Frees what no engine uses any more; call only while no engine exists.
  virtual void release_caches() = 0;
};

}  // namespace velnor::platform
