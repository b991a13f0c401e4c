#pragma once
// Persistent state of the stand-in service: accounts, one-time codes, sign-in tokens, API keys,
// wallet balances and received telemetry, kept in one SQLite database.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/result.h"

namespace larkspan::devservice {

struct StoreConfig {
  std::string db_path = ":memory:";
  // A fixed code for scripted runs; random six-digit codes otherwise.
  std::optional<std::string> fixed_code;
  std::int64_t starting_balance_cents = 2500;
  // Keeps the clear text of the last code per identifier for the test-only inspection route.
  bool remember_codes = false;
  // Unix seconds; the system clock when empty. Tests move time by hand.
  std::function<std::int64_t()> clock;
};

// Who is signing in. `key` names the account and its codes: the lower-cased e-mail address,
// or "+" country code, a blank and the phone number.
struct Identity {
  std::string key;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> country_code;
  std::string register_source;
  std::string register_language;
};

struct User {
  std::int64_t id = 0;
  std::string username;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> country_code;
  std::int64_t balance_cents = 0;
};

struct CodeRequest {
  bool sent = false;
  std::string code;              // the new code when sent
  std::int64_t retry_after = 0;  // seconds to wait when not sent
};

enum class CodeCheck { accepted, not_requested, mismatch, expired, too_many_attempts };

struct SignIn {
  CodeCheck check = CodeCheck::not_requested;
  std::optional<User> user;  // set when accepted
  std::string token;         // set when accepted; only its hash is stored
};

struct IssuedKey {
  std::int64_t id = 0;
  std::string name;
  std::string key;  // shown once; only its hash is stored
};

inline constexpr std::int64_t code_lifetime_seconds = 600;
inline constexpr std::int64_t code_resend_seconds = 60;
inline constexpr int code_max_attempts = 5;
inline constexpr std::int64_t token_lifetime_seconds = 30 * 24 * 3600;

struct Database;

class Store {
 public:
  static Result<std::unique_ptr<Store>> open(StoreConfig config);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Issues a fresh code unless one was issued for the same identifier within the resend window.
  Result<CodeRequest> request_code(const std::string& identifier);
  // Checks the code (single use, limited attempts); on success creates the account when new and
  // starts a session.
  Result<SignIn> sign_in(const Identity& identity, const std::string& code);
  Result<std::optional<User>> user_for_token(const std::string& token);
  Result<IssuedKey> issue_key(std::int64_t user_id, const std::string& name);
  Result<bool> is_valid_api_key(const std::string& key);
  Result<void> add_telemetry(const std::string& body);
  Result<std::vector<std::string>> telemetry();
  std::optional<std::string> last_code(const std::string& identifier) const;

 private:
  explicit Store(StoreConfig config, std::unique_ptr<Database> db);
  std::int64_t now() const;
  std::string make_code() const;

  StoreConfig config_;
  std::unique_ptr<Database> db_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> last_codes_;
};

}  // namespace larkspan::devservice
