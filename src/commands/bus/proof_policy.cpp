/*
 * Turns 16 bytes from the OS random source into lower-case UUID text, and throws instead of
 * falling back to a weaker source.
 */
#include "commands/bus/proof_policy.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace velnor::bus {

std::string new_proof_text() {
  std::array<unsigned char, 16> bytes{};
  size_t filled = 0;
  // `getrandom` may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what is already filled.
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the OS random source no proof can be trusted.
      throw std::runtime_error("OS random source unavailable");
    }
    filled += static_cast<size_t>(n);
  }
  // Only the high four bits are replaced: 0xAB becomes 0x4B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 9562 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace velnor::bus
