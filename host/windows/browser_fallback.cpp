#include "host/windows/browser_fallback.h"

#include <winsock2.h>
// windows.h after winsock2.h, which replaces the older sockets header windows.h would bring.
#include <windows.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "agents/platform/windows_text.h"
#include "host/identity.h"
#include "host/serve.h"

namespace larkspan::host {
namespace {

constexpr std::string_view runtime_download_url =
    "https://developer.microsoft.com/microsoft-edge/webview2/";
// Answers the missing-runtime question without asking: "browser" or "exit" (for tests).
constexpr std::string_view missing_runtime_answer_variable = "LARKSPAN_WEBVIEW2_MISSING";
// The browser fallback's port, remembered in the profile folder.
constexpr std::string_view browser_port_file = "browser-port";

// True when nothing listens on the loopback port, checked with exclusive use (which the
// server's own binding would not insist on).
bool port_is_free(int port) {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  bool available = false;
  const SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (probe != INVALID_SOCKET) {
    BOOL exclusive = TRUE;
    ::setsockopt(probe, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    available = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(probe);
  }
  ::WSACleanup();
  return available;
}

std::optional<int> parse_port(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1024 || port > 65535) return std::nullopt;
  return port;
}

// The user's answer to the missing-runtime question.
bool wants_browser(platform::Platform& os, const std::string& reason) {
  if (auto answer = os.environment_variable(missing_runtime_answer_variable)) {
    return *answer == "browser";
  }
  const std::wstring text = platform::windows_from_utf8(
      std::string(product_name) +
      " needs the Microsoft Edge WebView2 Runtime to show its window, and the runtime could "
      "not be started:\n" +
      reason + "\n\nWindows 10 and 11 usually include it. You can download it from:\n" +
      std::string(runtime_download_url) + "\n\nOpen " + std::string(product_name) +
      " in your default browser instead?");
  const std::wstring title = platform::windows_from_utf8(product_name);
  return ::MessageBoxW(nullptr, text.c_str(), title.c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) == IDYES;
}

Result<int> serve_in_browser(const WindowConfig& config, CommandRunner run,
                             const std::string& profile_folder) {
  platform::Platform& os = *config.os;
  const std::string port_path = os.join(profile_folder, browser_port_file);
  std::optional<int> remembered;
  if (auto text = os.read_file(port_path)) remembered = parse_port(*text);

  // The browser's page hears the agent watch from the event stream.
  PageSettings page = config.page;
  page.events = std::string(page_events_stream);
  auto make_origin = [&config, &page](std::string origin) {
    return AppOrigin(config.assets, config.ipc_client, page, std::move(origin));
  };
  Result<std::unique_ptr<ServeServer>> server = Error{"no port"};
  if (remembered && port_is_free(*remembered)) {
    server = ServeServer::bind(*remembered, page.key, make_origin, run, {}, config.changes);
  }
  if (!server) server = ServeServer::bind(0, page.key, make_origin, run, {}, config.changes);
  if (!server) return server.error();
  // A remembered port that is busy now (another instance) stays remembered.
  if (!remembered) {
    if (os.exists(port_path)) (void)os.remove_file(port_path);
    (void)os.write_new_file(port_path, std::to_string((*server)->port()) + "\n",
                            platform::FileAccess::standard);
  }
  // The address stays at hand for whoever started us from a terminal. The browser gets a
  // one-time address instead: its command line may be logged or read by other programs.
  std::cout << (*server)->page_url() << std::endl;
  os.open_url((*server)->one_time_url());
  (*server)->run();
  return 0;
}

}  // namespace

Result<int> without_webview(const WindowConfig& config, CommandRunner run,
                            const std::string& profile_folder, const Error& reason) {
  std::cerr << "error while running Larkspan: " << reason.message << std::endl;
  // A closed window leaves its quit message, which would end the message box at once.
  MSG quit;
  while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  if (!wants_browser(*config.os, reason.message)) return 1;
  return serve_in_browser(config, std::move(run), profile_folder);
}

}  // namespace larkspan::host
