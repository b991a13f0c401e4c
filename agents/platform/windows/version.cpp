// The version a program file carries in its version resource, on Windows.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "agents/platform/windows/internal.h"
#include "agents/platform/windows_text.h"

namespace larkspan::platform {
namespace {

// A program file mapped only for its resources: none of its code runs.
struct ModuleFreer {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using ResourceModule = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;

}  // namespace

std::optional<std::string> SystemPlatform::program_version(const std::string& path) {
  // As data and as an image resource: the file is mapped, nothing of it runs.
  ResourceModule module(
      ::LoadLibraryExW(windows_from_utf8(path).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (module.get() == nullptr) return std::nullopt;
  // RT_VERSION, in its wide form.
  HRSRC resource =
      ::FindResourceW(module.get(), MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
  if (resource == nullptr) return std::nullopt;
  const DWORD size = ::SizeofResource(module.get(), resource);
  HGLOBAL loaded = ::LoadResource(module.get(), resource);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr || size == 0) return std::nullopt;
  return windows_resource_version(std::string_view(static_cast<const char*>(bytes), size));
}

std::optional<std::string> windows_resource_version(std::string_view block) {
  // VS_VERSIONINFO: three WORDs, the key L"VS_VERSION_INFO" with its NUL, padding to a
  // 32-bit boundary, then VS_FIXEDFILEINFO.
  constexpr std::size_t header = 6;
  constexpr std::wstring_view key = L"VS_VERSION_INFO";
  constexpr std::size_t fixed_offset = (header + (key.size() + 1) * 2 + 3) & ~std::size_t{3};
  constexpr std::size_t fixed_size = 13 * 4;
  auto word = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(block[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(block[at + 1])) << 8;
  };
  auto dword = [&](std::size_t at) {
    return static_cast<std::uint32_t>(word(at)) | static_cast<std::uint32_t>(word(at + 2)) << 16;
  };
  if (block.size() < fixed_offset + fixed_size) return std::nullopt;
  const std::size_t length = word(0);
  if (length < fixed_offset + fixed_size || length > block.size()) return std::nullopt;
  if (word(2) < fixed_size) return std::nullopt;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    const unsigned expected = i < key.size() ? static_cast<unsigned>(key[i]) : 0u;
    if (word(header + i * 2) != expected) return std::nullopt;
  }
  if (dword(fixed_offset) != 0xFEEF04BDu) return std::nullopt;
  // dwProductVersionMS and dwProductVersionLS.
  const std::uint32_t high = dword(fixed_offset + 16);
  const std::uint32_t low = dword(fixed_offset + 20);
  std::string text = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFFu) + "." +
                     std::to_string(low >> 16);
  if ((low & 0xFFFFu) != 0) text += "." + std::to_string(low & 0xFFFFu);
  return text;
}

}  // namespace larkspan::platform
