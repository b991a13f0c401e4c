#pragma once
// The application identity, fixed at build time.

#include <string_view>

namespace larkspan::host {

inline constexpr std::string_view app_identifier = "com.larkspan.desktop";
inline constexpr std::string_view product_name = "Larkspan";
inline constexpr std::string_view app_version = "0.2.39";
inline constexpr std::string_view package_name = "larkspan-desktop";

}  // namespace larkspan::host
