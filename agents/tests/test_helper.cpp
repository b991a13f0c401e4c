// A plain program the tests start under other names:
//   sleep SECONDS        waits, so that a test can find and end it;
//   args FILE ARG...     writes each ARG on its own line to FILE, as this program received it;
//   --print ...          an agent asked for a one-shot answer: it notes its process id in
//                        $STUB_LOG, starts a child that notes its own in $STUB_LOG.child and one
//                        that asks to break away from the job (its id in $STUB_LOG.breakaway
//                        if it starts, else the error in $STUB_LOG.breakaway-refused), then,
//                        once the children are noted, prints $STUB_ANSWER and exits when that is
//                        set, or else waits for five minutes; the children wait five minutes;
//   note FILE SECONDS    that child: notes its process id in FILE, then waits.

#include <process.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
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

// Waits (up to ten seconds) until the file exists.
void wait_for(const std::string& file) {
  for (int i = 0; i < 1000 && !std::ifstream(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
    // A job that allows it lets this child out; ours must refuse (or end it with the rest).
    std::string line = "\"" + std::string(argv[0]) + "\" note \"" + log + ".breakaway\" 300";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const bool broke_away =
        ::CreateProcessA(argv[0], line.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB,
                         nullptr, nullptr, &startup, &started);
    if (broke_away) {
      ::CloseHandle(started.hThread);
      ::CloseHandle(started.hProcess);
    } else {
      std::ofstream(std::string(log) + ".breakaway-refused") << ::GetLastError();
    }
    if (!note_pid(log)) return 4;
    if (const char* answer = std::getenv("STUB_ANSWER")) {
      // The children are noted before the try can end them.
      wait_for(child_file);
      if (broke_away) wait_for(std::string(log) + ".breakaway");
      std::fputs(answer, stdout);
      return 0;
    }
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
