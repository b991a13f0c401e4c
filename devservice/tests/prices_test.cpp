/*
 * Tests the price-list helpers: the built-in list, loading a list from a file, and turning a list
 * into a model listing. Each loading case writes its own temporary file and removes it before
 * asserting.
 */
#include "devservice/prices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace ds = larkspan::devservice;

namespace {

// Names each file by process id and a per-process counter, so neither the cases in one run nor
// parallel test processes share a file. The stream is a temporary, so it is flushed and closed
// before the path is returned.
std::filesystem::path write_temp(const std::string& text) {
  static int counter = 0;
  const auto path =
      std::filesystem::temp_directory_path() /
      ("larkspan-prices-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".json");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(Prices, DefaultListCoversTheOwnersWithTheExpectedLowestRates) {
  const auto list = ds::default_price_list();
  std::map<std::string, double> lowest;
  // Tracks the lowest discount_rate for each owned_by, then checks that all five owners appear.
  for (const auto& model : list.at("models")) {
    ASSERT_TRUE(model.at("discount_rate").is_number());
    const auto owner = model.at("owned_by").get<std::string>();
    const auto rate = model.at("discount_rate").get<double>();
    if (!lowest.contains(owner) || rate < lowest[owner]) lowest[owner] = rate;
  }
  for (const char* owner : {"anthropic", "openai", "azure-openai", "google", "deepseek"}) {
    EXPECT_TRUE(lowest.contains(owner)) << owner;
  }
  EXPECT_DOUBLE_EQ(lowest["openai"], 0.35);
}

TEST(Prices, LoadingFiles) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::size_t models;
  };
  // The accepted shapes are an object with a models array and a bare array; a rate given as the
  // string "0.4" still loads. An entry without a non-empty id, or one that is not an object, fails
  // the whole file.
  const Case cases[] = {
      {"object with models", R"({"models":[{"id":"m1","owned_by":"openai","discount_rate":0.2}]})",
       true, 1},
      {"bare array", R"([{"id":"a"},{"id":"b","discount_rate":"0.4"}])", true, 2},
      {"empty models", R"({"models":[]})", true, 0},
      {"not JSON", "{models:", false, 0},
      {"no models member", R"({"data":[]})", false, 0},
      {"models not an array", R"({"models":{}})", false, 0},
      {"entry without id", R"({"models":[{"owned_by":"openai"}]})", false, 0},
      {"entry with empty id", R"({"models":[{"id":""}]})", false, 0},
      {"entry not an object", R"({"models":["gpt-5"]})", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = write_temp(c.text);
    auto loaded = ds::load_price_list(path);
    // Removed before the assertion, so a failing case still deletes its file.
    std::filesystem::remove(path);
    ASSERT_EQ(loaded.has_value(), c.ok) << (loaded ? "" : loaded.error().message);
    if (c.ok) {
      EXPECT_EQ(loaded->at("models").size(), c.models);
    }
  }
}

TEST(Prices, MissingFileIsAnError) {
  auto loaded = ds::load_price_list("/nonexistent/prices.json");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message.find("cannot read"), std::string::npos);
}

// A numeric or missing owned_by becomes an empty string, and every entry is kept in order.
TEST(Prices, ModelListKeepsIdsAndToleratesOddOwners) {
  const auto list = ds::model_list(nlohmann::json::parse(
      R"({"models":[{"id":"gpt-5","owned_by":"openai"},{"id":"x","owned_by":7},{"id":"y"}]})"));
  EXPECT_EQ(list.at("object"), "list");
  ASSERT_EQ(list.at("data").size(), 3u);
  EXPECT_EQ(list["data"][0]["id"], "gpt-5");
  EXPECT_EQ(list["data"][0]["owned_by"], "openai");
  EXPECT_EQ(list["data"][0]["object"], "model");
  EXPECT_EQ(list["data"][1]["owned_by"], "");
  EXPECT_EQ(list["data"][2]["owned_by"], "");
}

}  // namespace
