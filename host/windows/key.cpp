// The per-run key and the page nonces from the system's CSPRNG (there is no libsodium here).
#include <windows.h>
// bcrypt.h needs the types of windows.h.
#include <bcrypt.h>

#include <cstdint>
#include <stdexcept>

#include "host/origin.h"

namespace larkspan::host {

std::string random_key() {
  unsigned char bytes[16];
  if (!BCRYPT_SUCCESS(
          ::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw std::runtime_error("the random source is not available");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(sizeof bytes * 2);
  for (const unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0F];
  }
  return hex;
}

bool keys_equal(std::string_view given, std::string_view expected) {
  // The length of the key is no secret; its content is. Every byte is looked at, and the
  // volatile keeps the compiler from stopping at the first difference.
  if (given.size() != expected.size() || expected.empty()) return false;
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference = static_cast<std::uint8_t>(difference | (static_cast<std::uint8_t>(given[i]) ^
                                                         static_cast<std::uint8_t>(expected[i])));
  }
  return difference == 0;
}

}  // namespace larkspan::host
