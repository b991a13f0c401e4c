#pragma once
// The compiled-in web content: a constant table of Brotli streams, one per file, generated
// at build time by tools/embed_assets.cpp.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "agents/result.h"

namespace larkspan::host {

struct EmbeddedAsset {
  std::string_view path;    // leading "/", case-sensitive
  std::string_view stored;  // one Brotli stream
  std::size_t served_size;  // size after decompression
};

struct AssetTable {
  std::span<const EmbeddedAsset> entries;  // index.html first

  const EmbeddedAsset* find(std::string_view path) const;
};

// The table of the web build linked into this executable.
AssetTable embedded_assets();

// The page-side IPC client injected into every page.
std::string_view embedded_ipc_client();

Result<std::string> decompress(const EmbeddedAsset& asset);

// SVG by name alone; everything else by a known binary signature first, then by extension.
std::string_view content_type(std::string_view path, std::string_view bytes);

}  // namespace larkspan::host
