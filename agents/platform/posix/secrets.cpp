// Hashing and the user's protected secrets on POSIX: a per-user key from the Secret Service,
// or from a file only this user can read, seals them with libsodium.

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include "agents/platform/posix/internal.h"

namespace larkspan::platform {
namespace {

// Seals and opens the user's secrets with libsodium's secretbox under one per-user key, and hashes
// bytes with SHA-256. credentials_key looks for the key in the Secret Service when a session bus
// is set, and otherwise in credentials.key under the local app data folder, whose owner and
// permissions it checks first. When called with create, it makes and stores a fresh random key if
// none is usable. protect_secret writes the nonce, MAC and ciphertext as base64 behind
// secret_prefix, and unprotect_secret reverses that without ever creating a key.
constexpr std::string_view secret_prefix = "lkp1:";

// Built once by the lambda on first call; `made{}` zeroes the unused attribute slots, which ends
// the list after the single string attribute. Lookup and store both pass purpose=credentials, so
// they address the same item.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema made{};
    made.name = "com.larkspan.desktop.SecretKey";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &schema;
}

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Text from secret_password_lookup_sync must go back through secret_password_free, which clears it
// before freeing it.
struct SecretTextDeleter {
  void operator()(gchar* text) const { secret_password_free(text); }
};
using SecretText = std::unique_ptr<gchar, SecretTextDeleter>;

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::string to_base64(const unsigned char* bytes, std::size_t size) {
  // The encoded length counts the terminating NUL, so a 32-byte key gets a 45-byte buffer and the
  // resize below trims it to 44 characters.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // libsodium must not be handed the null buffer of an empty vector.
  if (text.empty()) return std::vector<unsigned char>{};
  // Decoded bytes never outnumber the characters, so text.size() is enough and length gives the
  // real count. No characters are ignored, so a space or line break makes decoding fail.
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<Key> key_from_base64(std::string_view text) {
  auto bytes = from_base64(text);
  // A value that decodes to any length other than crypto_secretbox_KEYBYTES is not taken as a key.
  if (!bytes || bytes->size() != Key{}.size()) return std::nullopt;
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// The Secret Service is asked only when a session bus is there to answer.
bool secret_service_reachable() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && *bus != '\0';
}

// Any failure here gives no key: no bus, a service error, no stored item, or text that is not a
// key. credentials_key then falls back to the file.
std::optional<Key> key_from_secret_service() {
  if (!secret_service_reachable()) return std::nullopt;
  GError* raw = nullptr;
  SecretText text(
      secret_password_lookup_sync(key_schema(), nullptr, &raw, "purpose", "credentials", nullptr));
  ErrorPtr error(raw);
  if (error || !text) return std::nullopt;
  return key_from_base64(text.get());
}

bool store_in_secret_service(const Key& key) {
  if (!secret_service_reachable()) return false;
  GError* raw = nullptr;
  std::string text = to_base64(key.data(), key.size());
  // The base64 copy is wiped right after the call, whatever its outcome; a false result sends
  // credentials_key on to the file.
  gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                               "Larkspan Desktop credentials key", text.c_str(),
                                               nullptr, &raw, "purpose", "credentials", nullptr);
  ErrorPtr error(raw);
  sodium_memzero(text.data(), text.size());
  return stored && !error;
}

// Anyone who can replace the key file could read what is sealed with it afterwards.
Result<void> check_private(const struct stat& info, const std::string& path) {
  if (info.st_uid != ::geteuid()) {
    return Error{"the credentials key is not trusted: " + path + " belongs to another user"};
  }
  // Write permission for group or others is refused outright. Read permission is left to
  // readable_by_others, so that credentials_key can replace such a key instead of failing.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error{"the credentials key is not trusted: other users may change " + path};
  }
  return ok();
}

// The first of `paths` that the group or others may read.
std::optional<std::string> readable_by_others(std::initializer_list<std::string> paths) {
  // Paths are checked in the given order, so a folder is reported before its file; a path that
  // stat cannot read is skipped.
  for (const auto& path : paths) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
      return path;
    }
  }
  return std::nullopt;
}

Result<void> check_private_folder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return last_error();
  return check_private(info, folder);
}

// The key kept in the file, or none when there is no file.
Result<std::optional<Key>> key_from_file(const std::string& folder, const std::string& file) {
  // O_NOFOLLOW makes a link in place of the file an error instead of being read. ENOENT or ENOTDIR
  // only mean that there is no key yet.
  FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!opened.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Key>();
    return last_error();
  }
  if (auto trusted = check_private_folder(folder); !trusted) return trusted.error();
  struct stat info {};
  // fstat on the open descriptor means the type, owner and mode that are checked belong to the
  // file actually read.
  if (::fstat(opened.get(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode)) return Error{"the credentials key file is damaged: " + file};
  if (auto trusted = check_private(info, file); !trusted) return trusted.error();
  auto text = read_to_end(opened.get(), file, 4096);
  if (!text) return text.error();
  auto key = key_from_base64(*text);
  // The text is wiped whether or not it decoded.
  sodium_memzero(text->data(), text->size());
  if (!key) return Error{"the credentials key file is damaged: " + file};
  return key;
}

// The per-user key: from the Secret Service when one answers, else from a file only this
// user can read. `create` makes one when there is none yet.
Result<Key> credentials_key(Platform& os, bool create) {
  if (sodium_init() < 0) return Error{"the crypto library cannot start"};
  // A key in the Secret Service wins, and the file is then never read.
  if (auto key = key_from_secret_service()) return *key;
  const std::string folder = os.join(os.local_app_data_dir(), "com.larkspan.desktop");
  const std::string file = os.join(folder, "credentials.key");
  auto stored = key_from_file(folder, file);
  if (!stored) return stored.error();
  if (*stored) {
    const auto exposed = readable_by_others({folder, file});
    if (!exposed) return **stored;
    // What the key sealed may have been read with it: the page signs in again, and the key
    // that seals the new session replaces it.
    sodium_memzero((*stored)->data(), (*stored)->size());
    // When only opening, an exposed key is refused. When creating, the file is deleted and a new
    // key is made, so values sealed with the old key stay unreadable.
    if (!create) return Error{"the credentials key is not trusted: others may read " + *exposed};
    if (auto removed = os.remove_file(file); !removed) return removed.error();
  }
  if (!create) return Error{"there is no credentials key for this user"};

  Key key;
  // The new key goes to the Secret Service first; the file below is written only when the service
  // is unreachable or refuses it.
  randombytes_buf(key.data(), key.size());
  if (store_in_secret_service(key)) return key;
  if (auto created = os.create_private_directories(folder); !created) return created.error();
  if (auto trusted = check_private_folder(folder); !trusted) return trusted.error();
  if (readable_by_others({folder}) && ::chmod(folder.c_str(), 0700) != 0) return last_error();
  std::string text = to_base64(key.data(), key.size());
  auto written = os.write_new_file(file, text, FileAccess::private_to_user);
  sodium_memzero(text.data(), text.size());
  if (!written) {
    // Another instance may have made the key first; use theirs.
    auto theirs = key_from_file(folder, file);
    if (!theirs) return theirs.error();
    if (*theirs) return **theirs;
    return written.error();
  }
  return key;
}

}  // namespace

std::string SystemPlatform::sha256_hex(std::string_view bytes) {
  // This function has no error path, so a library that cannot start ends the process.
  if (sodium_init() < 0) std::abort();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

Result<std::string> SystemPlatform::protect_secret(std::string_view plain) {
  auto key = credentials_key(*this, true);
  if (!key) return key.error();
  // The layout is nonce, then MAC, then ciphertext. A 10-byte secret takes 24 + 16 + 10 = 50
  // bytes, which is 68 base64 characters, or 73 with the prefix.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                        sealed.data(), key->data());
  sodium_memzero(key->data(), key->size());
  return std::string(secret_prefix) + to_base64(sealed.data(), sealed.size());
}

Result<std::string> SystemPlatform::unprotect_secret(std::string_view text) {
  const Error unreadable{"the protected value cannot be read"};
  // The format is checked before the key lookup, so malformed text never reaches the Secret
  // Service or the key file.
  if (!text.starts_with(secret_prefix)) return unreadable;
  auto sealed = from_base64(text.substr(secret_prefix.size()));
  // Fewer than 40 bytes cannot hold a nonce and a MAC; exactly 40 bytes is an empty secret.
  if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return unreadable;
  }
  // Opening never makes a key, so a missing or exposed key is an error here.
  auto key = credentials_key(*this, false);
  if (!key) return key.error();
  std::string plain(sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int opened = crypto_secretbox_open_easy(
      reinterpret_cast<unsigned char*>(plain.data()), sealed->data() + crypto_secretbox_NONCEBYTES,
      sealed->size() - crypto_secretbox_NONCEBYTES, sealed->data(), key->data());
  sodium_memzero(key->data(), key->size());
  // A nonzero result means the MAC did not verify, because of another key or altered bytes; it
  // gets the same error as malformed text.
  if (opened != 0) return unreadable;
  return plain;
}

}  // namespace larkspan::platform
