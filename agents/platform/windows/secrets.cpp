// Hashing (CNG) and the user's protected secrets (DPAPI) on Windows.

// First: it brings windows.h, which the system headers below need.
#include "agents/platform/windows/internal.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace larkspan::platform {
namespace {

// Owns a CNG object handle; `Destroy` is how that kind of object is given back.
template <typename Destroy>
class CngHandle {
 public:
  // Starts empty; `out()` gives a CNG open or create call the slot to fill, and the destructor
  // releases the handle only if one was filled, so a failed open leaves nothing to release.
  // Copying is deleted so one handle is never released twice.
  CngHandle() = default;
  CngHandle(const CngHandle&) = delete;
  CngHandle& operator=(const CngHandle&) = delete;
  ~CngHandle() {
    if (handle_ != nullptr) Destroy{}(handle_);
  }
  BCRYPT_HANDLE* out() { return &handle_; }
  BCRYPT_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HANDLE handle_ = nullptr;
};

// The deleters are stateless: CngHandle builds one with `Destroy{}` in its destructor and calls it
// on the raw handle.
struct CloseAlgorithm {
  void operator()(BCRYPT_ALG_HANDLE handle) const { ::BCryptCloseAlgorithmProvider(handle, 0); }
};
struct DestroyHash {
  void operator()(BCRYPT_HASH_HANDLE handle) const { ::BCryptDestroyHash(handle); }
};
using AlgorithmProvider = CngHandle<CloseAlgorithm>;
using HashObject = CngHandle<DestroyHash>;

// Two lowercase digits per byte, high nibble first: byte 0xA7 gives 'a' from 0xA7 >> 4 = 10 and
// '7' from 0xA7 & 0x0F = 7. A 32-byte digest becomes 64 characters.
std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

// Marks the text form of a protected value; unprotect_secret refuses any text that does not start
// with it.
constexpr std::string_view secret_prefix = "lkp1:";
// Ties the protected values to this program: other programs of the same user must name it.
constexpr char secret_entropy[] = "com.larkspan.desktop credentials";

// Wraps the caller's bytes without copying them, so the storage must outlive the blob. The
// const_cast only satisfies the non-const field of the structure.
DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// string_view of the char array stops at its terminating NUL, so the entropy is the text without
// it. Protect and unprotect both build it here, so each side passes the same bytes.
DATA_BLOB entropy_blob() { return blob_of(std::string_view(secret_entropy)); }

// Uses the usual two-call pattern: the first call with a null buffer asks for the length, and the
// second fills a string of that length. NOCRLF keeps the result on one line.
std::optional<std::string> to_base64(const DATA_BLOB& data) {
  DWORD length = 0;
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  if (!::CryptBinaryToStringA(data.pbData, data.cbData, flags, nullptr, &length)) {
    return std::nullopt;
  }
  std::string out(length, '\0');
  if (!::CryptBinaryToStringA(data.pbData, data.cbData, flags, out.data(), &length)) {
    return std::nullopt;
  }
  // The filling call reports the characters it wrote. The loop then strips any NUL or line end
  // still left at the end.
  out.resize(length);
  while (!out.empty() && (out.back() == '\0' || out.back() == '\r' || out.back() == '\n')) {
    out.pop_back();
  }
  return out;
}

// Uses the same two calls as to_base64: one to size the output, one to decode into it. An empty
// text is refused here, before either call.
std::optional<std::string> from_base64(std::string_view text) {
  // The decoder would skip line breaks and blanks; a protected value never holds any.
  if (text.empty() || text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  DWORD length = 0;
  const DWORD size = static_cast<DWORD>(text.size());
  if (!::CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64, nullptr, &length, nullptr,
                              nullptr)) {
    return std::nullopt;
  }
  std::string out(length, '\0');
  if (!::CryptStringToBinaryA(text.data(), size, CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(out.data()), &length, nullptr, nullptr)) {
    return std::nullopt;
  }
  // The decoding call reports the bytes it actually wrote, which can be fewer than the size first
  // asked for.
  out.resize(length);
  return out;
}

}  // namespace

// Any CNG failure aborts the process instead of returning a partial digest, so a return always
// carries 64 hex characters. Both handles are released by their owners in reverse order of
// creation.
std::string SystemPlatform::sha256_hex(std::string_view bytes) {
  AlgorithmProvider algorithm;
  HashObject hash;
  unsigned char digest[32];
  if (!BCRYPT_SUCCESS(
          ::BCryptOpenAlgorithmProvider(algorithm.out(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(::BCryptCreateHash(algorithm.get(), hash.out(), nullptr, 0, nullptr, 0, 0))) {
    std::abort();
  }
  while (!bytes.empty()) {
    // BCryptHashData takes a ULONG length, so input goes in chunks of at most 1 << 30 bytes: a 3
    // GiB view takes three calls. An empty view skips the loop and yields the digest of no data.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptHashData(
            hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0))) {
      std::abort();
    }
    bytes.remove_prefix(chunk);
  }
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), digest, sizeof digest, 0))) std::abort();
  return hex(digest, sizeof digest);
}

// DPAPI protects the data under the current user, adding the program's entropy.
// CRYPTPROTECT_UI_FORBIDDEN makes it fail instead of prompting. The result is secret_prefix
// followed by the base64 of the protected bytes.
Result<std::string> SystemPlatform::protect_secret(std::string_view plain) {
  DATA_BLOB input = blob_of(plain);
  DATA_BLOB entropy = entropy_blob();
  DATA_BLOB output{};
  if (!::CryptProtectData(&input, L"Larkspan Desktop credentials", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &output)) {
    return last_error();
  }
  // The system allocates the protected buffer; LocalFree releases it when this function returns,
  // after the base64 copy has been taken.
  std::unique_ptr<void, LocalFreeDeleter> owned(output.pbData);
  auto text = to_base64(output);
  if (!text) return last_error();
  return std::string(secret_prefix) + *text;
}

// Every failure gives the same message: a missing prefix, bad base64, or DPAPI refusing (another
// user's data, other entropy, damaged bytes).
Result<std::string> SystemPlatform::unprotect_secret(std::string_view text) {
  const Error unreadable{"the protected value cannot be read"};
  if (!text.starts_with(secret_prefix)) return unreadable;
  auto sealed = from_base64(text.substr(secret_prefix.size()));
  if (!sealed) return unreadable;
  DATA_BLOB input = blob_of(*sealed);
  DATA_BLOB entropy = entropy_blob();
  DATA_BLOB output{};
  if (!::CryptUnprotectData(&input, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output)) {
    return unreadable;
  }
  std::unique_ptr<void, LocalFreeDeleter> owned(output.pbData);
  // The plaintext is copied into the returned string, and the system's buffer is then zeroed
  // before LocalFree releases it.
  std::string plain(reinterpret_cast<const char*>(output.pbData), output.cbData);
  ::SecureZeroMemory(output.pbData, output.cbData);
  return plain;
}

}  // namespace larkspan::platform
