/*
 * Finds an embedded web file, restores its bytes and picks the content type to serve it with.
 * Lookup is a linear, case-sensitive match on the full path; decompression fills a buffer of the
 * size recorded in the table and rejects any other outcome. The type comes from the name for SVG,
 * then from a known leading signature in the bytes, then from the file's extension, and otherwise
 * falls back to a generic binary type.
 */
#include "host/assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>

namespace larkspan::host {
namespace {

// Case-sensitive, so "/LOGO.PNG" matches no extension below.
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

struct Signature {
  // The prefix the content must start with; entries holding a zero byte are built with an explicit
  // length, since a plain literal would end at that byte.
  std::string_view magic;
  std::string_view type;
};

// The signatures that matter for web content; a text signature never overrides the name.
constexpr std::array signatures{
    Signature{std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    Signature{"GIF87a", "image/gif"},
    Signature{"GIF89a", "image/gif"},
    Signature{std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
    Signature{"wOFF", "application/font-woff"},
    Signature{"wOF2", "application/font-woff"},
    Signature{std::string_view("\x00\x01\x00\x00", 4), "application/font-sfnt"},
    Signature{"OTTO", "application/font-sfnt"},
    Signature{std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    Signature{"%PDF-", "application/pdf"},
};

struct Extension {
  std::string_view suffix;
  std::string_view type;
};

// Tried in order and the first suffix that ends the path wins, comparing case-sensitively; ".htm"
// does not match "/page.html".
constexpr std::array extensions{
    Extension{".html", "text/html"},
    Extension{".htm", "text/html"},
    Extension{".js", "text/javascript"},
    Extension{".mjs", "text/javascript"},
    Extension{".css", "text/css"},
    Extension{".svg", "image/svg+xml"},
    Extension{".png", "image/png"},
    Extension{".jpg", "image/jpeg"},
    Extension{".jpeg", "image/jpeg"},
    Extension{".gif", "image/gif"},
    Extension{".webp", "image/webp"},
    Extension{".ico", "image/x-icon"},
    Extension{".woff2", "application/font-woff"},
    Extension{".woff", "application/font-woff"},
    Extension{".ttf", "application/font-sfnt"},
    Extension{".otf", "application/font-sfnt"},
    Extension{".json", "application/json"},
    Extension{".txt", "text/plain"},
    Extension{".wasm", "application/wasm"},
};

}  // namespace

// Returns null when no entry has exactly this path.
const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  for (const auto& entry : entries) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  // The buffer has exactly the recorded size; the decoder sets size to the bytes it wrote, so a
  // short result fails the check below as well as a decoder error, and the error names the asset's
  // path.
  std::string out(asset.served_size, '\0');
  std::size_t size = out.size();
  const auto status = BrotliDecoderDecompress(
      asset.stored.size(), reinterpret_cast<const std::uint8_t*>(asset.stored.data()), &size,
      reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.served_size) {
    return Error{"corrupt asset: " + std::string(asset.path)};
  }
  return out;
}

std::string_view content_type(std::string_view path, std::string_view bytes) {
  // SVG is text and has no binary signature, so its name decides before any bytes are looked at.
  if (ends_with(path, ".svg")) return "image/svg+xml";
  for (const auto& signature : signatures) {
    // A signature wins over the name: PNG bytes served as "/a.txt" get image/png, while "/a.png"
    // without the signature still gets image/png from its extension.
    if (bytes.starts_with(signature.magic)) return signature.type;
  }
  for (const auto& extension : extensions) {
    if (ends_with(path, extension.suffix)) return extension.type;
  }
  return "application/octet-stream";
}

}  // namespace larkspan::host
