#pragma once
// Text conversions and encodings of the Windows platform, shared by the host's Windows front
// end and the tests. Windows builds only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan::platform {

// UTF-8 text as the UTF-16 the system's wide functions take.
std::wstring windows_from_utf8(std::string_view text);
// UTF-16 from the system as UTF-8 text, an unpaired surrogate becoming U+FFFD.
std::string windows_to_utf8(std::wstring_view text);
// Builds one command line from argv by the rules the Microsoft C runtime (and
// CommandLineToArgvW) use to split it again.
std::wstring windows_command_line(const std::vector<std::wstring>& argv);
// The product version of a VS_VERSIONINFO resource block ("1.2.3", with a fourth part only
// when it is not 0), or none when the block is not one.
std::optional<std::string> windows_resource_version(std::string_view block);

}  // namespace larkspan::platform
