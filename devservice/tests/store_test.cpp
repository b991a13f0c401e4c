/*
 * Tests the development service's store through its public calls: sign-in codes, resend cooldown,
 * session tokens, API keys, telemetry and a file-backed database. Each fixture opens an in-memory
 * store whose clock reads the fixture's `clock` field, so tests reach expiry and cooldown
 * boundaries by adding to it instead of waiting. The fixed code "424242" lets sign-in be checked
 * against a known value, and one test passes no fixed code to see generated ones. A code must be
 * requested for an address before `sign_in` can accept it.
 */
#include "devservice/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace ds = larkspan::devservice;

namespace {

// A store on a hand-moved clock.
struct StoreFixture : ::testing::Test {
  // Seconds; tests add the store's lifetime constants to it to land exactly on or just before a
  // boundary.
  std::int64_t clock = 1'700'000'000;
  std::unique_ptr<ds::Store> store;

  void SetUp() override { store = open_store(":memory:"); }

  std::unique_ptr<ds::Store> open_store(const std::string& path,
                                        std::optional<std::string> fixed = "424242") {
    ds::StoreConfig config;
    config.db_path = path;
    config.fixed_code = std::move(fixed);
    config.remember_codes = true;
    config.starting_balance_cents = 1250;
    // Capturing `this` makes the store read the current field on each call, so later changes to
    // `clock` take effect in an already opened store.
    config.clock = [this] { return clock; };
    auto opened = ds::Store::open(std::move(config));
    // gtest's ASSERT macros cannot be used in a function that returns a value, so a failed open is
    // recorded with EXPECT and its message.
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return std::move(*opened);
  }

  static ds::Identity alice() {
    ds::Identity identity;
    identity.key = "alice@example.com";
    identity.email = "alice@example.com";
    return identity;
  }
};

TEST_F(StoreFixture, CodeChecks) {
  struct Case {
    const char* name;
    std::function<void(StoreFixture&)> before;  // runs after the code was issued
    const char* code;
    ds::CodeCheck expected;
  };
  // The expired and just-before-expiry cases pin the boundary: a code issued at t is accepted at t
  // + lifetime - 1 and expired at t + lifetime.
  const Case cases[] = {
      {"right code", {}, "424242", ds::CodeCheck::accepted},
      {"wrong code", {}, "000000", ds::CodeCheck::mismatch},
      {"expired", [](StoreFixture& f) { f.clock += ds::code_lifetime_seconds; }, "424242",
       ds::CodeCheck::expired},
      {"just before expiry", [](StoreFixture& f) { f.clock += ds::code_lifetime_seconds - 1; },
       "424242", ds::CodeCheck::accepted},
      {"right code after too many wrong ones",
       [](StoreFixture& f) {
         // Using up all code_max_attempts with wrong codes locks the code, so the right one
         // afterwards gets too_many_attempts.
         for (int i = 0; i < ds::code_max_attempts; ++i) {
           EXPECT_EQ(f.store->sign_in(alice(), "999999")->check, ds::CodeCheck::mismatch);
         }
       },
       "424242", ds::CodeCheck::too_many_attempts},
      {"code already used",
       [](StoreFixture& f) {
         // A successful sign-in consumes the code, so the second try finds no pending code.
         EXPECT_EQ(f.store->sign_in(alice(), "424242")->check, ds::CodeCheck::accepted);
       },
       "424242", ds::CodeCheck::not_requested},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store per case keeps attempt counts and used codes from leaking between cases; the
    // clock is not reset but only relative time matters.
    store = open_store(":memory:");
    ASSERT_TRUE(store->request_code("alice@example.com")->sent);
    if (c.before) c.before(*this);
    auto outcome = store->sign_in(alice(), c.code);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->check, c.expected);
    // A user comes back only with an accepted check.
    EXPECT_EQ(outcome->user.has_value(), c.expected == ds::CodeCheck::accepted);
  }
}

TEST_F(StoreFixture, SignInWithoutRequestedCodeIsRefused) {
  EXPECT_EQ(store->sign_in(alice(), "424242")->check, ds::CodeCheck::not_requested);
  // A code for someone else does not open this account.
  ASSERT_TRUE(store->request_code("bob@example.com")->sent);
  // Codes are kept per address, so Bob's pending code is invisible to Alice's sign-in.
  EXPECT_EQ(store->sign_in(alice(), "424242")->check, ds::CodeCheck::not_requested);
}

TEST_F(StoreFixture, ResendWaitsOutTheCooldownOnlyWhileACodeIsPending) {
  ASSERT_TRUE(store->request_code("alice@example.com")->sent);
  clock += 20;
  auto again = store->request_code("alice@example.com");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->sent);
  // Requested at t and asked again at t + 20, the store refuses and reports the remaining wait,
  // code_resend_seconds - 20.
  EXPECT_EQ(again->retry_after, ds::code_resend_seconds - 20);

  clock += ds::code_resend_seconds - 20;
  EXPECT_TRUE(store->request_code("alice@example.com")->sent);

  // Once the code is used, signing in again needs no wait.
  ASSERT_EQ(store->sign_in(alice(), "424242")->check, ds::CodeCheck::accepted);
  // With no code pending after a use, the cooldown does not apply even though no time has passed.
  EXPECT_TRUE(store->request_code("alice@example.com")->sent);
}

TEST_F(StoreFixture, NewCodeReplacesTheOldOneAndResetsAttempts) {
  // Without a fixed code the store generates one, which the test reads back from the request.
  store = open_store(":memory:", std::nullopt);
  const auto first = store->request_code("alice@example.com")->code;
  // Locks the first code; the sign-in at the end passes only if the new request also clears the
  // attempt count.
  for (int i = 0; i < ds::code_max_attempts; ++i) (void)store->sign_in(alice(), "x");
  clock += ds::code_resend_seconds;
  const auto second = store->request_code("alice@example.com")->code;
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(second.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(store->last_code("alice@example.com"), second);
  // Two generated codes can coincide, and then the stale-code check would be meaningless.
  if (first != second) {
    EXPECT_EQ(store->sign_in(alice(), first)->check, ds::CodeCheck::mismatch);
  }
  EXPECT_EQ(store->sign_in(alice(), second)->check, ds::CodeCheck::accepted);
}

TEST_F(StoreFixture, SigningInTwiceKeepsTheAccountAndGivesTwoTokens) {
  ASSERT_TRUE(store->request_code("alice@example.com")->sent);
  auto first = store->sign_in(alice(), "424242");
  ASSERT_TRUE(store->request_code("alice@example.com")->sent);
  auto second = store->sign_in(alice(), "424242");
  ASSERT_EQ(first->check, ds::CodeCheck::accepted);
  ASSERT_EQ(second->check, ds::CodeCheck::accepted);
  EXPECT_EQ(first->user->id, second->user->id);
  EXPECT_EQ(first->user->balance_cents, 1250);
  EXPECT_EQ(first->user->username, "alice@example.com");
  EXPECT_NE(first->token, second->token);
  for (const auto* token : {&first->token, &second->token}) {
    // The outer result carries store errors; the inner optional is empty when no user matches the
    // token.
    auto user = store->user_for_token(*token);
    ASSERT_TRUE(user);
    ASSERT_TRUE(user->has_value());
    EXPECT_EQ((*user)->email, "alice@example.com");
    EXPECT_FALSE((*user)->phone);
  }
  EXPECT_FALSE(store->user_for_token("not-a-token")->has_value());

  // A token is no longer valid once exactly token_lifetime_seconds have passed.
  clock += ds::token_lifetime_seconds;
  EXPECT_FALSE(store->user_for_token(first->token)->has_value());
}

TEST_F(StoreFixture, ApiKeysAreDistinctAndRecognised) {
  ASSERT_TRUE(store->request_code("alice@example.com")->sent);
  const auto user_id = store->sign_in(alice(), "424242")->user->id;
  auto one = store->issue_key(user_id, "Larkspan Desktop");
  auto two = store->issue_key(user_id, "Larkspan Desktop");
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_NE(one->key, two->key);
  EXPECT_NE(one->id, two->id);
  EXPECT_TRUE(*store->is_valid_api_key(one->key));
  EXPECT_TRUE(*store->is_valid_api_key(two->key));
  // Only the exact issued key is recognised; an extended or empty string is not.
  EXPECT_FALSE(*store->is_valid_api_key(one->key + "x"));
  EXPECT_FALSE(*store->is_valid_api_key(""));
}

TEST_F(StoreFixture, FileDatabaseKeepsStateAndNoSecretsInClear) {
  // The process id keeps concurrent runs apart, and the removal clears a file left by an earlier
  // run.
  const auto path = std::filesystem::temp_directory_path() /
                    ("larkspan-devservice-store-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  std::string token;
  std::string key;
  {
    auto file_store = open_store(path.string());
    ASSERT_TRUE(file_store->request_code("alice@example.com")->sent);
    auto signed_in = file_store->sign_in(alice(), "424242");
    token = signed_in->token;
    key = file_store->issue_key(signed_in->user->id, "k")->key;
    ASSERT_TRUE(file_store->add_telemetry(R"({"event":"desktop.app_opened"})"));
  }
  {
    auto reopened = open_store(path.string());
    EXPECT_TRUE(reopened->user_for_token(token)->has_value());
    EXPECT_TRUE(*reopened->is_valid_api_key(key));
    EXPECT_EQ(reopened->telemetry()->size(), 1u);
  }
  // Scanning the raw file shows that the token, the key and the code are not stored as plain text
  // anywhere in it.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find(token), std::string::npos);
  EXPECT_EQ(bytes.find(key), std::string::npos);
  EXPECT_EQ(bytes.find("424242"), std::string::npos);
  std::filesystem::remove(path);
}

TEST_F(StoreFixture, TelemetryIsListedInArrivalOrder) {
  ASSERT_TRUE(store->add_telemetry(R"({"n":1})"));
  ASSERT_TRUE(store->add_telemetry(R"({"n":2})"));
  const auto bodies = store->telemetry();
  ASSERT_TRUE(bodies);
  // Bodies come back as the exact strings passed in, in the order they were added.
  EXPECT_EQ(*bodies, (std::vector<std::string>{R"({"n":1})", R"({"n":2})"}));
}

TEST(StoreOpen, UnopenableDatabaseIsAnError) {
  ds::StoreConfig config;
  // The parent folders do not exist, so opening fails and the error message names the cause.
  config.db_path = "/nonexistent-folder/for/sure/x.db";
  auto opened = ds::Store::open(config);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().message.find("cannot open database"), std::string::npos);
}

}  // namespace
