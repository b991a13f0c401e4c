#include <windows.h>

#include <string>
#include <vector>

#include "agents/platform/windows_text.h"
#include "host/restart.h"
#include "host/windows/win32.h"

namespace larkspan::host {

// Windows cannot replace a process image: a new process with the same arguments starts, and
// this one ends once it runs.
void restart_process(const std::vector<std::string>& argv) {
  const std::wstring module = module_path();
  if (module.empty()) return;
  std::vector<std::wstring> wide{module};
  for (std::size_t i = 1; i < argv.size(); ++i)
    wide.push_back(platform::windows_from_utf8(argv[i]));
  std::wstring command_line = platform::windows_command_line(wide);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // No handle is inherited: the listening socket must be free for the new run.
  if (!::CreateProcessW(module.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return;
  }
  {
    const UniqueHandle process_handle(process.hProcess);
    const UniqueHandle thread_handle(process.hThread);
  }
  // Like exec on Linux, this ends the run from whichever thread asked for the restart.
  ::ExitProcess(0);
}

}  // namespace larkspan::host
