// A plain program the tests start under other names:
//   sleep SECONDS        waits, so that a test can find and end it;
//   args FILE ARG...     writes each ARG on its own line to FILE, as this program received it.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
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
