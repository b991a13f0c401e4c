# Writes OUTPUT, a C++ source holding the model ids of the domestic connection scene, read from
# PROFILE_SET (the interface's profile set), so that the interface and detection share one list.
# Runs as a script (cmake -P) on the build machine, for native and cross builds alike.
file(READ ${PROFILE_SET} profile_set)
string(JSON models ERROR_VARIABLE missing
  GET "${profile_set}" profiles codex scenes pellora-domestic models)
if(missing)
  message(FATAL_ERROR "${PROFILE_SET}: no domestic scene models (${missing})")
endif()
string(JSON count LENGTH "${models}")
if(count EQUAL 0)
  message(FATAL_ERROR "${PROFILE_SET}: the domestic scene lists no models")
endif()

set(lines "")
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON id GET "${models}" ${index} id)
  # Ids go into the source unescaped, so only plain characters are accepted.
  if(NOT id MATCHES "^[A-Za-z0-9._:/+-]+$")
    message(FATAL_ERROR "${PROFILE_SET}: model id \"${id}\" has characters outside [A-Za-z0-9._:/+-]")
  endif()
  string(APPEND lines "    \"${id}\",\n")
endforeach()

set(source "// Generated from ${PROFILE_SET} at build time; do not edit.
#include <array>
#include <string_view>

#include \"agents/catalog/agents/codex.h\"

namespace larkspan::agents {

std::span<const std::string_view> domestic_scene_models() {
  static constexpr std::array<std::string_view, ${count}> models{
${lines}  };
  return models;
}

}  // namespace larkspan::agents
")
file(WRITE ${OUTPUT} "${source}")
