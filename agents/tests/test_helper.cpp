// A plain program the tests start under other names:
//   sleep SECONDS        waits, so that a test can find and end it;
//   args FILE ARG...     writes each ARG on its own line to FILE, as this program received it;
//   --print ...          an agent asked for a one-shot answer that never gives one: it notes its
//                        process id in $STUB_LOG, starts a child that notes its own in
//                        $STUB_LOG.child, and both wait for five minutes;
//   note FILE SECONDS    that child: notes its process id in FILE, then waits.

#include <process.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool note_pid(const std::string& file) {
  {
    std::ofstream out(file + ".partial", std::ios::binary);
    out << _getpid();
  }
  return std::rename((file + ".partial").c_str(), file.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--print") {
    const char* log = std::getenv("STUB_LOG");
    if (log == nullptr) return 2;
    const std::string child_file = std::string(log) + ".child";
    if (_spawnl(_P_NOWAIT, argv[0], argv[0], "note", child_file.c_str(), "300", nullptr) == -1) {
      return 3;
    }
    if (!note_pid(log)) return 4;
    std::this_thread::sleep_for(std::chrono::seconds(300));
    return 0;
  }
  if (mode == "note" && argc > 3) {
    if (!note_pid(argv[2])) return 4;
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[3])));
    return 0;
  }
  if (mode == "sleep" && argc > 2) {
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "args" && argc > 2) {
    const std::string file = argv[2];
    {
      std::ofstream out(file + ".partial", std::ios::binary);
      for (int i = 3; i < argc; ++i) out << argv[i] << '\n';
    }
    // Appears whole, so the test never reads half of it.
    return std::rename((file + ".partial").c_str(), file.c_str()) == 0 ? 0 : 1;
  }
  return 2;
}
