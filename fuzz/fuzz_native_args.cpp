// Any request body, as the host parses it: decoding never crashes and always ends in args or
// one message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agents/dispatch.h"
#include "agents/formats/jsonc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkspan::agents;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CommandBody body;
  auto parsed = parse_command_json(text);
  if (parsed) {
    body.json = std::move(*parsed);
  } else {
    body.kind = CommandBody::Kind::bytes;
  }
  auto decoded = decode_native_args(body);
  if (!decoded && decoded.error().message.empty()) __builtin_trap();
  return 0;
}
