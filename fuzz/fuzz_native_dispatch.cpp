// Any `ap_native` request run against a sandboxed home: no crash, nothing written outside it,
// nothing started.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agents/dispatch.h"
#include "agents/formats/jsonc.h"
#include "fuzz/fuzz_support.h"

// Built once per process and shared by every input; guarded_platform() also creates the sandbox
// home and rewrites the environment before any operation runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace larkspan;
  static const agents::Settings settings = agents::default_settings();
  static const agents::HostHooks hooks{};
  static const agents::NativeContext context{fuzzing::guarded_platform(), settings, hooks};

  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = agents::parse_command_json(text);
  if (!parsed) return 0;
  agents::CommandBody body;
  body.json = std::move(*parsed);
  auto args = agents::decode_native_args(body);
  if (!args) return 0;
  auto outcome = agents::native_dispatch(context, args->op, args->payload);
  // Serializing a successful outcome also exercises to_compact_json on whatever dispatch produced;
  // a failed outcome is ignored.
  if (outcome) (void)agents::to_compact_json(*outcome);
  return 0;
}
