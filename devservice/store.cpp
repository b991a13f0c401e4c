/*
 * Keeps accounts, one-time codes, sessions, API keys and telemetry in one SQLite connection
 * guarded by a single mutex. Store::open opens or creates the database, turns on foreign keys and
 * creates the five tables. Each public method then takes the mutex and runs prepared Statements;
 * sign_in wraps its steps in a Transaction so that a failure rolls them back. Codes, tokens and
 * keys are written only as SHA-256 hex digests, and a lookup hashes the presented value and
 * compares digests. All timestamps come from now(), so an injected clock drives code expiry,
 * resend waits and session lifetimes.
 */
#include "devservice/store.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <string_view>
#include <utility>

namespace larkspan::devservice {

namespace {

// Deleter for the owned connection; sqlite3_close_v2 puts off the actual close until any
// unfinalized statements are finalized.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// Reads the connection's latest error message, so it must be called right after the failing SQLite
// call, before another call on db replaces that message.
Error sqlite_error(sqlite3* db, std::string_view what) {
  return Error{std::string(what) + ": " + sqlite3_errmsg(db)};
}

// One prepared statement. Bind failures are remembered and reported by step(), so call sites
// can chain binds without checking each one.
class Statement {
 public:
  // Compiles only the first statement in sql because the tail pointer is discarded. On failure no
  // Statement exists and the error is tagged "prepare".
  static Result<Statement> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
      return sqlite_error(db, "prepare");
    }
    return Statement(db, raw);
  }

  // Parameter indexes start at 1, as in SQLite, while int_at and text_at count columns from 0.
  Statement& bind(int index, std::int64_t value) {
    record(sqlite3_bind_int64(stmt_.get(), index, value));
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the string_view may refer to a
  // temporary, such as a digest built inline, that is destroyed before step().
  Statement& bind(int index, std::string_view value) {
    record(sqlite3_bind_text(stmt_.get(), index, value.data(), static_cast<int>(value.size()),
                             SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  // An empty optional binds SQL NULL, which the email, phone and country_code columns accept.
  Statement& bind(int index, const std::optional<std::string>& value) {
    if (value) return bind(index, std::string_view(*value));
    record(sqlite3_bind_null(stmt_.get(), index));
    return *this;
  }

  // True while a row is available; false once done.
  Result<bool> step() {
    // A remembered bind failure is returned before sqlite3_step, so a statement with a failed bind
    // is not executed.
    if (bind_status_ != SQLITE_OK)
      return Error{std::string("bind: ") + sqlite3_errstr(bind_status_)};
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_error(db_, "step");
  }

  // Steps once, for statements that produce no rows; a returned row also counts as success.
  Result<void> run() {
    auto stepped = step();
    if (!stepped) return stepped.error();
    return ok();
  }

  std::int64_t int_at(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
  // A NULL column yields nullopt. The length comes from sqlite3_column_bytes called after
  // sqlite3_column_text, so it measures the text form, and embedded zero bytes are kept.
  std::optional<std::string> text_at(int column) const {
    const auto* text = sqlite3_column_text(stmt_.get(), column);
    if (text == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
  }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  // Keeps only the first failing code; later binds still run but cannot overwrite it.
  void record(int rc) {
    if (rc != SQLITE_OK && bind_status_ == SQLITE_OK) bind_status_ = rc;
  }

  // Borrowed connection, used only to read the error message when step fails.
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt_;
  int bind_status_ = SQLITE_OK;
};

Result<void> execute(sqlite3* db, std::string_view sql) {
  auto stmt = Statement::prepare(db, sql);
  if (!stmt) return stmt.error();
  return stmt->run();
}

// Rolls back unless committed, so every early return leaves the database unchanged.
class Transaction {
 public:
  // Borrows the connection; the transaction counts as open only after BEGIN succeeds.
  explicit Transaction(sqlite3* db) : db_(db) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    // The ROLLBACK result is discarded because a destructor has no way to report it.
    if (open_) (void)execute(db_, "ROLLBACK");
  }
  Result<void> begin() {
    // BEGIN IMMEDIATE takes the write lock at the start, so no other connection can write between
    // reading the code row and updating it. With the busy timeout set in open(), it waits up to 5
    // seconds for that lock.
    auto started = execute(db_, "BEGIN IMMEDIATE");
    open_ = started.has_value();
    return started;
  }
  Result<void> commit() {
    auto done = execute(db_, "COMMIT");
    // If COMMIT fails, open_ stays true and the destructor still issues ROLLBACK.
    if (done) open_ = false;
    return done;
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

// Every table is created with IF NOT EXISTS, so reopening an existing file keeps its rows. The
// references from sessions and api_keys to users are enforced because open() turns on foreign keys
// first. verification_codes keeps at most one row per identity_key.
constexpr std::array<std::string_view, 5> schema = {
    "CREATE TABLE IF NOT EXISTS users ("
    " id INTEGER PRIMARY KEY,"
    " identity_key TEXT NOT NULL UNIQUE,"
    " username TEXT NOT NULL,"
    " email TEXT,"
    " phone TEXT,"
    " country_code TEXT,"
    " balance_cents INTEGER NOT NULL,"
    " register_source TEXT NOT NULL,"
    " register_language TEXT NOT NULL,"
    " created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS verification_codes ("
    " identity_key TEXT PRIMARY KEY,"
    " code_hash TEXT NOT NULL,"
    " issued_at INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL,"
    " attempts INTEGER NOT NULL,"
    " used INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " token_hash TEXT PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id),"
    " created_at INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS api_keys ("
    " id INTEGER PRIMARY KEY,"
    " user_id INTEGER NOT NULL REFERENCES users(id),"
    " name TEXT NOT NULL,"
    " key_hash TEXT NOT NULL UNIQUE,"
    " created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS telemetry_events ("
    " id INTEGER PRIMARY KEY,"
    " received_at INTEGER NOT NULL,"
    " body TEXT NOT NULL)",
};

// Writes two lowercase hex digits per byte, high nibble first; for example, byte 0x3c becomes
// "3c", and 32 bytes become 64 characters.
std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  return out;
}

// Secrets (tokens, keys, codes) are stored only as SHA-256 digests.
std::string sha256_hex(std::string_view text) {
  // EVP_Digest sets length to 32 for SHA-256, so a successful call gives 64 hex characters. A
  // failure throws instead of returning a Result.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return to_hex(digest.data(), length);
}

// CRYPTO_memcmp takes the same time whatever the position of the first difference; unequal lengths
// return false before it is called.
bool same_digest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void random_bytes(unsigned char* out, std::size_t size) {
  // A failure of OpenSSL's generator throws, because there is nothing sensible to return instead.
  if (RAND_bytes(out, static_cast<int>(size)) != 1) throw std::runtime_error("RAND_bytes failed");
}

std::string random_hex(std::size_t bytes) {
  // The buffer holds at most 64 bytes; the callers here pass 32 for session tokens (64 hex
  // characters) and 24 for API keys (48 hex characters).
  std::array<unsigned char, 64> buffer{};
  random_bytes(buffer.data(), bytes);
  return to_hex(buffer.data(), bytes);
}

// Joins identifier and code with a newline before hashing, so the same six digits issued to two
// identifiers give different digests, and a code only matches the identifier it was issued for.
std::string code_digest(const std::string& identifier, const std::string& code) {
  return sha256_hex(identifier + "\n" + code);
}

// The column order must match the indexes 0 to 5 used in read_user, and every query that uses it
// must alias users as u.
constexpr std::string_view user_columns =
    "u.id, u.username, u.email, u.phone, u.country_code, u.balance_cents";

User read_user(const Statement& stmt) {
  // A NULL username reads as an empty string, while email, phone and country_code keep their
  // optional state.
  return User{stmt.int_at(0),  stmt.text_at(1).value_or(""),
              stmt.text_at(2), stmt.text_at(3),
              stmt.text_at(4), stmt.int_at(5)};
}

}  // namespace

// store.h only declares this type, so Store holds it through unique_ptr, and ~Store is defined in
// this file, where the type is complete.
struct Database {
  std::unique_ptr<sqlite3, DbCloser> handle;
  sqlite3* get() const { return handle.get(); }
};

Result<std::unique_ptr<Store>> Store::open(StoreConfig config) {
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_CREATE creates the file if it is missing. The default path ":memory:" gives a
  // private database that disappears with the Store.
  const int rc = sqlite3_open_v2(config.db_path.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is wrapped before rc is checked, so a handle that SQLite returns along with an
  // error is still closed.
  auto db = std::make_unique<Database>(Database{std::unique_ptr<sqlite3, DbCloser>(raw)});
  if (rc != SQLITE_OK) {
    return Error{"cannot open database " + config.db_path + ": " +
                 (raw ? sqlite3_errmsg(raw) : "out of memory")};
  }
  // A statement that finds the database locked retries for up to 5000 ms before failing as busy.
  sqlite3_busy_timeout(db->get(), 5000);
  // Foreign key enforcement is set per connection and starts off, so it is enabled before any
  // table is used.
  if (auto fk = execute(db->get(), "PRAGMA foreign_keys = ON"); !fk) return fk.error();
  for (const auto sql : schema) {
    if (auto created = execute(db->get(), sql); !created) return created.error();
  }
  // Built with new because the constructor is private, which std::make_unique cannot reach.
  return std::unique_ptr<Store>(new Store(std::move(config), std::move(db)));
}

Store::Store(StoreConfig config, std::unique_ptr<Database> db)
    : config_(std::move(config)), db_(std::move(db)) {}

// Defaulted here, where Database is a complete type, so the unique_ptr<Database> member can
// destroy it.
Store::~Store() = default;

std::int64_t Store::now() const {
  // An injected clock replaces the system clock, which lets tests move through expiry and resend
  // windows.
  if (config_.clock) return config_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Store::make_code() const {
  // A fixed code is returned exactly as configured, without the six-digit padding.
  if (config_.fixed_code) return *config_.fixed_code;
  // Rejection sampling keeps the six digits uniform.
  constexpr std::uint32_t range = 1000000;
  // limit is the largest multiple of 1,000,000 that does not exceed UINT32_MAX: 4294967295 -
  // 967295 = 4294000000. Values at or above it are drawn again, so each remainder from 0 to 999999
  // comes from exactly 4294 raw values.
  constexpr std::uint32_t limit = UINT32_MAX - UINT32_MAX % range;
  std::uint32_t value = 0;
  do {
    random_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value);
  } while (value >= limit);
  std::string code = std::to_string(value % range);
  // Pads with leading zeros to six digits; for example, 4217 becomes "004217".
  return std::string(6 - code.size(), '0') + code;
}

Result<CodeRequest> Store::request_code(const std::string& identifier) {
  std::lock_guard lock(mutex_);
  sqlite3* db = db_->get();
  const auto at = now();

  // Only an unused code counts as pending, so a code that has already signed someone in does not
  // delay a new request.
  auto pending = Statement::prepare(db,
                                    "SELECT issued_at FROM verification_codes "
                                    "WHERE identity_key = ? AND used = 0");
  if (!pending) return pending.error();
  pending->bind(1, identifier);
  auto row = pending->step();
  if (!row) return row.error();
  if (*row) {
    const auto waited = at - pending->int_at(0);
    // waited >= 0 ignores an issued_at that lies in the future, which happens when the clock moves
    // backwards. Example: issued at 1000 and asked at 1042 gives waited 42 and retry_after 18.
    if (waited >= 0 && waited < code_resend_seconds) {
      return CodeRequest{false, "", code_resend_seconds - waited};
    }
  }

  std::string code = make_code();
  // The upsert replaces any earlier row for the identifier, so only the newest code can sign in,
  // and its attempts and used flag are reset to 0.
  auto upsert = Statement::prepare(
      db,
      "INSERT INTO verification_codes (identity_key, code_hash, issued_at, expires_at, attempts, "
      "used) VALUES (?, ?, ?, ?, 0, 0) ON CONFLICT(identity_key) DO UPDATE SET "
      "code_hash = excluded.code_hash, issued_at = excluded.issued_at, "
      "expires_at = excluded.expires_at, attempts = 0, used = 0");
  if (!upsert) return upsert.error();
  upsert->bind(1, identifier)
      .bind(2, code_digest(identifier, code))
      .bind(3, at)
      .bind(4, at + code_lifetime_seconds);
  if (auto stored = upsert->run(); !stored) return stored.error();
  // The clear code stays in memory only, and only when remember_codes is set.
  if (config_.remember_codes) last_codes_[identifier] = code;
  return CodeRequest{true, std::move(code), 0};
}

Result<SignIn> Store::sign_in(const Identity& identity, const std::string& code) {
  std::lock_guard lock(mutex_);
  sqlite3* db = db_->get();
  const auto at = now();
  // The code check, consuming the code, creating the account and inserting the session share one
  // transaction, so a failure at any step undoes the steps before it.
  Transaction tx(db);
  if (auto begun = tx.begin(); !begun) return begun.error();

  auto lookup = Statement::prepare(db,
                                   "SELECT code_hash, expires_at, attempts FROM verification_codes "
                                   "WHERE identity_key = ? AND used = 0");
  if (!lookup) return lookup.error();
  lookup->bind(1, identity.key);
  auto row = lookup->step();
  if (!row) return row.error();
  // No unused row covers both an identifier that never requested a code and a code that was
  // already used.
  if (!*row) return SignIn{CodeCheck::not_requested, std::nullopt, ""};
  const std::string stored_hash = lookup->text_at(0).value_or("");
  const auto expires_at = lookup->int_at(1);
  const auto attempts = lookup->int_at(2);

  // Checked before expiry and before the comparison, so after five wrong tries even the right code
  // is refused until request_code issues a new one and resets attempts.
  if (attempts >= code_max_attempts) return SignIn{CodeCheck::too_many_attempts, std::nullopt, ""};
  // A code issued at 1000 expires at 1600: it is accepted at 1599 and reported as expired at 1600.
  if (at >= expires_at) return SignIn{CodeCheck::expired, std::nullopt, ""};

  // On a mismatch the attempt increment is committed, whereas the earlier early returns let the
  // destructor roll back a transaction that changed nothing.
  if (!same_digest(stored_hash, code_digest(identity.key, code))) {
    auto count = Statement::prepare(
        db, "UPDATE verification_codes SET attempts = attempts + 1 WHERE identity_key = ?");
    if (!count) return count.error();
    count->bind(1, identity.key);
    if (auto counted = count->run(); !counted) return counted.error();
    if (auto done = tx.commit(); !done) return done.error();
    return SignIn{CodeCheck::mismatch, std::nullopt, ""};
  }

  // The code is marked used rather than deleted, so a second sign-in with it finds no unused row
  // and gets not_requested.
  auto consume =
      Statement::prepare(db, "UPDATE verification_codes SET used = 1 WHERE identity_key = ?");
  if (!consume) return consume.error();
  consume->bind(1, identity.key);
  if (auto consumed = consume->run(); !consumed) return consumed.error();

  // New accounts are named after the address they signed in with.
  const std::string username = identity.email ? *identity.email : identity.phone.value_or("");
  auto create = Statement::prepare(
      db,
      "INSERT INTO users (identity_key, username, email, phone, country_code, balance_cents, "
      "register_source, register_language, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT(identity_key) DO NOTHING");
  if (!create) return create.error();
  create->bind(1, identity.key)
      .bind(2, username)
      .bind(3, identity.email)
      .bind(4, identity.phone)
      .bind(5, identity.country_code)
      .bind(6, config_.starting_balance_cents)
      .bind(7, identity.register_source)
      .bind(8, identity.register_language)
      .bind(9, at);
  if (auto created = create->run(); !created) return created.error();

  // The account is read back by identity_key because the insert above may have done nothing.
  auto find = Statement::prepare(db, std::string("SELECT ") + std::string(user_columns) +
                                         " FROM users u WHERE u.identity_key = ?");
  if (!find) return find.error();
  find->bind(1, identity.key);
  auto found = find->step();
  if (!found) return found.error();
  if (!*found) return Error{"account vanished during sign-in"};
  User user = read_user(*find);

  // The 64-character token goes back to the caller once; the session row stores only its digest
  // and expires 30 days after sign-in.
  std::string token = random_hex(32);
  auto session = Statement::prepare(
      db, "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)");
  if (!session) return session.error();
  session->bind(1, sha256_hex(token))
      .bind(2, user.id)
      .bind(3, at)
      .bind(4, at + token_lifetime_seconds);
  if (auto started = session->run(); !started) return started.error();
  if (auto done = tx.commit(); !done) return done.error();
  return SignIn{CodeCheck::accepted, std::move(user), std::move(token)};
}

Result<std::optional<User>> Store::user_for_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  auto find = Statement::prepare(db_->get(), std::string("SELECT ") + std::string(user_columns) +
                                                 " FROM sessions s JOIN users u ON u.id = s.user_id"
                                                 " WHERE s.token_hash = ? AND s.expires_at > ?");
  if (!find) return find.error();
  find->bind(1, sha256_hex(token)).bind(2, now());
  auto row = find->step();
  if (!row) return row.error();
  if (!*row) return std::optional<User>{};
  return std::optional<User>{read_user(*find)};
}

Result<IssuedKey> Store::issue_key(std::int64_t user_id, const std::string& name) {
  std::lock_guard lock(mutex_);
  // The key is "sk-ls-" followed by 48 hex characters. An unknown user_id fails the insert because
  // foreign keys are enforced.
  std::string key = "sk-ls-" + random_hex(24);
  auto insert = Statement::prepare(
      db_->get(), "INSERT INTO api_keys (user_id, name, key_hash, created_at) VALUES (?, ?, ?, ?)");
  if (!insert) return insert.error();
  insert->bind(1, user_id).bind(2, name).bind(3, sha256_hex(key)).bind(4, now());
  if (auto stored = insert->run(); !stored) return stored.error();
  // The row id is read while the mutex is still held, so it belongs to this insert.
  return IssuedKey{sqlite3_last_insert_rowid(db_->get()), name, std::move(key)};
}

Result<bool> Store::is_valid_api_key(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Any stored key with the same digest makes this true; the query does not check the user or an
  // age.
  auto find = Statement::prepare(db_->get(), "SELECT 1 FROM api_keys WHERE key_hash = ?");
  if (!find) return find.error();
  find->bind(1, sha256_hex(key));
  return find->step();
}

Result<void> Store::add_telemetry(const std::string& body) {
  // The body is stored as given, stamped with the current time.
  std::lock_guard lock(mutex_);
  auto insert = Statement::prepare(
      db_->get(), "INSERT INTO telemetry_events (received_at, body) VALUES (?, ?)");
  if (!insert) return insert.error();
  insert->bind(1, now()).bind(2, body);
  return insert->run();
}

Result<std::vector<std::string>> Store::telemetry() {
  std::lock_guard lock(mutex_);
  // Ordering by id returns the bodies in the order they were received.
  auto list = Statement::prepare(db_->get(), "SELECT body FROM telemetry_events ORDER BY id");
  if (!list) return list.error();
  std::vector<std::string> bodies;
  for (;;) {
    auto row = list->step();
    if (!row) return row.error();
    if (!*row) break;
    bodies.push_back(list->text_at(0).value_or(""));
  }
  return bodies;
}

// Returns the last code issued for the identifier even when it is already used or expired. The map
// stays empty unless remember_codes was set.
std::optional<std::string> Store::last_code(const std::string& identifier) const {
  std::lock_guard lock(mutex_);
  const auto found = last_codes_.find(identifier);
  if (found == last_codes_.end()) return std::nullopt;
  return found->second;
}

}  // namespace larkspan::devservice
