/*
 * Checks the asset table from fixture_assets (index first, each stream decompressing to its served
 * size), that a corrupt stream is an error naming its path, and how content_type weighs a file's
 * signature against its name.
 */
#include "host/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/tests/fixture.h"

namespace larkspan::host {
namespace {

TEST(AssetTable, IndexComesFirstAndEveryStreamDecompresses) {
  const AssetTable table = fixture_assets();
  ASSERT_FALSE(table.entries.empty());
  EXPECT_EQ(table.entries.front().path, "/index.html");
  for (const auto& entry : table.entries) {
    auto bytes = decompress(entry);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(bytes->size(), entry.served_size) << entry.path;
  }
  auto shim = decompress(*table.find("/shim.js"));
  ASSERT_TRUE(shim.has_value());
  EXPECT_EQ(*shim, "// fixture bridge\nwindow.fixtureShim = true;\n");
}

TEST(AssetTable, CorruptStreamIsAnError) {
  // Text that is not a Brotli stream fails to decompress, and the error names the asset's path.
  const EmbeddedAsset broken{"/broken.js", "not brotli at all", 40};
  auto bytes = decompress(broken);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().message, "corrupt asset: /broken.js");
}

TEST(ContentType, SignatureFirstExceptForSvg) {
  struct Case {
    std::string path;
    std::string bytes;
    std::string type;
  };
  // PNG bytes under a .js name give image/png, so the signature wins; SVG follows the name even
  // over PNG bytes; a .ttf without a signature falls back to its name.
  const std::vector<Case> cases = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/shim.js", "window.x = 1;", "text/javascript"},
      {"/assets/index.css", "body{}", "text/css"},
      // SVG goes by name even though its text looks like nothing in particular.
      {"/brand/mark.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"/brand/mark.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},
      {"/a.png", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/misnamed.js", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/f.woff2", "wOF2....", "application/font-woff"},
      {"/f.ttf", std::string("\x00\x01\x00\x00....", 8), "application/font-sfnt"},
      {"/f.ttf", "no signature", "application/font-sfnt"},
      {"/unknown.bin", "???", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.path, c.bytes), c.type) << c.path;
}

}  // namespace
}  // namespace larkspan::host
