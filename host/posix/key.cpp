// The per-run key and the page nonces from libsodium.
#include <sodium.h>

#include <stdexcept>

#include "host/origin.h"

namespace larkspan::host {
namespace {

void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("the random source is not available");
}

}  // namespace

std::string random_key() {
  ensure_sodium();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool keys_equal(std::string_view given, std::string_view expected) {
  ensure_sodium();
  // The length of the key is no secret; its content is.
  if (given.size() != expected.size() || expected.empty()) return false;
  return sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace larkspan::host
