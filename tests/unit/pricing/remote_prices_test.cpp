/*
 * Runs fetch_remote_rates against a local TestHttpServer through a curl client: the fetched price
 * list is converted into per-million rates, returned, and, when at least one entry qualifies, also
 * written to the cache file that remote_rates reads. The fixture gives each test a scratch folder
 * whose data folder holds that cache, and its fetch helper checks that each call sends exactly one
 * request. The tests cover the conversion rules, transport failures that must leave the cache
 * bytes untouched, storing when the folder is absent or blocked, the reader's own checks, and
 * concurrent fetches while a CacheWatcher thread keeps reading the cache and must only ever see a
 * whole map.
 */
#include "pricing/remote_prices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pricing/rate_json.h"
#include "support/scratch_folder.h"
#include "support/test_http_server.h"

namespace mb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestHttpServer;

// What the cache holds before each fetch, in a layout the application never writes, so any rewrite
// shows in its bytes.
constexpr std::string_view kSeedCache = "{ \"seeded-model\": [7, 7, 7, 7, 7] }\n";
// The map remote_rates reads from kSeedCache; the overlap test accepts it as the cache state
// before either write lands.
const RateMap kSeedRates = {{"seeded-model", Rate{7, 7, 7, 7, 7}}};

// Not a text type, so the test server sends large lists as they are instead of spending the test's
// time compressing them.
constexpr const char* kUncompressed = "application/octet-stream";

// 3e-6 per token is 3 per million; the defaulted cache read, a tenth of the input, comes out as
// 0.30000000000000004 rather than 0.3.
constexpr Rate kSonnet45{3, 15, 3.75, 6, 0.30000000000000004};

// A list of `entries` models "model-<i>" whose input price tells the lists apart.
std::string numbered_list(int variant, int entries) {
  std::string list = "{";
  for (int i = 0; i < entries; ++i) {
    if (i > 0) list += ",";
    list += "\"model-" + std::to_string(i) + "\":{\"input_cost_per_token\":" + std::to_string(variant + 1) +
            "e-6,\"output_cost_per_token\":2e-6,\"litellm_provider\":\"p\",\"max_tokens\":8192}";
  }
  return list + "}";
}

class RemotePricesTest : public ::testing::Test {
 protected:
  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }
  // The fixture's Folders always has a data folder, so the dereference holds here.
  fs::path cache_path() const { return *folders_.data_dir / std::string(kRemoteCacheFile); }
  std::optional<std::string> cache_bytes() const { return read_file(cache_path()); }
  // An ASSERT inside a helper ends only the helper; the calling test goes on after a failed seed.
  void seed_cache() const { ASSERT_FALSE(write_file_atomic(cache_path(), kSeedCache)); }

  // Raw files are served as plain text.
  void serve(const std::string& path, int status, std::string body,
             std::string content_type = "text/plain; charset=utf-8") {
    // The handler copies status, body and type, because it runs long after serve returns.
    server_.on_get(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type);
    });
  }

  // One fetch of `path`, checked to send exactly one request.
  std::optional<RateMap> fetch(const std::string& path, net::HttpClient& client) {
    // Counting requests before and after catches both a retry and a fetch that never asked.
    const std::size_t before = server_.received().size();
    std::optional<RateMap> rates = fetch_remote_rates(client, url(path), folders_);
    EXPECT_EQ(server_.received().size(), before + 1) << "not exactly one request";
    return rates;
  }
  std::optional<RateMap> fetch(const std::string& path) { return fetch(path, client_); }

  // Declared before folders_, which is built from its path.
  test::ScratchFolder dir_;
  // The data folder lies two levels below the scratch folder and does not exist until a write
  // creates it.
  Folders folders_{dir_.path(), dir_ / "config/Meterbloom"};
  TestHttpServer server_;
  // Long enough never to trip by accident, short enough that a fault fails instead of hanging.
  net::CurlHttpClient client_{10s};
};

struct ListCase {
  std::string_view name;
  std::string_view body;
  std::optional<RateMap> rates;  // nothing: the fetch fails and the cache keeps its bytes
};

// A key becomes an id by dropping everything up to its last slash, lowering ASCII and cutting an
// eight-digit date tail. A member qualifies when input and output are numbers above zero, input is
// at most 200 and output at most 2000 per million, and its cache prices stay finite per million.
// Missing or non-numeric cache prices default to 1.25 times input for five-minute writes and a
// tenth for reads; here one-hour writes are twice the input for raw keys holding the lowercase
// family name, case-sensitively, and otherwise equal the five-minute price. "at-caps" gives 200,
// 2000, 250, 250, 20.
const ListCase kListCases[] = {
    {"claude key without cache prices",
     R"({"claude-sonnet-4-5":{"input_cost_per_token":0.000003,"output_cost_per_token":0.000015}})",
     RateMap{{"claude-sonnet-4-5", kSonnet45}}},
    {"one-hour cache writes cost twice the input only for keys holding \"claude\"",
     R"({"gpt-x":{"input_cost_per_token":3e-6,"output_cost_per_token":1.5e-5},
         "Claude-x":{"input_cost_per_token":3e-6,"output_cost_per_token":1.5e-5},
         "claude_proxy/model-a":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6}})",
     RateMap{{"gpt-x", Rate{3, 15, 3.75, 3.75, 0.30000000000000004}},
             {"claude-x", Rate{3, 15, 3.75, 3.75, 0.30000000000000004}},
             {"model-a", Rate{1, 2, 1.25, 2, 0.1}}}},
    {"provider prefixes and date suffixes",
     R"({"openrouter/anthropic/claude-3-haiku-20240307":{"input_cost_per_token":1e-6,"output_cost_per_token":5e-6},
         "azure/GPT-4O-MINI-20240718":{"input_cost_per_token":2e-6,"output_cost_per_token":8e-6},
         "bedrock/":{"input_cost_per_token":1e-6,"output_cost_per_token":1e-6},
         "model-2025-01-01":{"input_cost_per_token":1e-6,"output_cost_per_token":1e-6}})",
     RateMap{{"claude-3-haiku", Rate{1, 5, 1.25, 2, 0.1}},
             {"gpt-4o-mini", Rate{2, 8, 2.5, 2.5, 0.2}},
             {"", Rate{1, 1, 1.25, 1.25, 0.1}},
             {"model-2025-01-01", Rate{1, 1, 1.25, 1.25, 0.1}}}},
    {"cache prices from the list, zero and negative ones kept, others defaulted",
     R"({"given":{"input_cost_per_token":3e-6,"output_cost_per_token":1.5e-5,
                  "cache_creation_input_token_cost":3.75e-6,"cache_read_input_token_cost":3e-7},
         "zero-and-negative":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6,
                  "cache_creation_input_token_cost":0,"cache_read_input_token_cost":-1e-6},
         "not-numbers":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6,
                  "cache_creation_input_token_cost":"3e-6","cache_read_input_token_cost":null}})",
     RateMap{{"given", Rate{3, 15, 3.75, 3.75, 0.3}},
             {"zero-and-negative", Rate{1, 2, 0, 0, -1}},
             {"not-numbers", Rate{1, 2, 1.25, 1.25, 0.1}}}},
    {"members without two prices above zero are skipped",
     R"({"ok":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6},
         "input-string":{"input_cost_per_token":"0.000001","output_cost_per_token":2e-6},
         "output-string":{"input_cost_per_token":1e-6,"output_cost_per_token":"0.000002"},
         "free":{"input_cost_per_token":0,"output_cost_per_token":0},
         "free-input":{"input_cost_per_token":0.0,"output_cost_per_token":2e-6},
         "free-output":{"input_cost_per_token":1e-6,"output_cost_per_token":-0.0},
         "negative":{"input_cost_per_token":-1e-6,"output_cost_per_token":2e-6},
         "no-output":{"input_cost_per_token":1e-6},
         "no-input":{"output_cost_per_token":2e-6},
         "null-input":{"input_cost_per_token":null,"output_cost_per_token":2e-6},
         "bool-input":{"input_cost_per_token":true,"output_cost_per_token":2e-6},
         "array-input":{"input_cost_per_token":[1e-6],"output_cost_per_token":2e-6},
         "camel-case":{"inputCostPerToken":1e-6,"output_cost_per_token":2e-6},
         "a-number":1e-6, "an-array":[1e-6,2e-6], "null":null, "a-string":"1e-6"})",
     RateMap{{"ok", Rate{1, 2, 1.25, 1.25, 0.1}}}},
    {"caps: exactly 200 and 2000 stay, anything above goes",
     R"({"at-caps":{"input_cost_per_token":0.0002,"output_cost_per_token":0.002},
         "input-over":{"input_cost_per_token":0.000201,"output_cost_per_token":1e-6},
         "output-over":{"input_cost_per_token":1e-6,"output_cost_per_token":0.002001},
         "huge":{"input_cost_per_token":1e30,"output_cost_per_token":1e300},
         "huge-integer":{"input_cost_per_token":100000000000000000000000,"output_cost_per_token":1}})",
     RateMap{{"at-caps", Rate{200, 2000, 250, 250, 20}}}},
    // Per million, such a cache price is beyond a double: written as null, it would void the cache.
    {"cache prices beyond the range of a double",
     R"({"ok":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6},
         "write":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6,"cache_creation_input_token_cost":1e303},
         "read":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6,"cache_read_input_token_cost":-1e303}})",
     RateMap{{"ok", Rate{1, 2, 1.25, 1.25, 0.1}}}},
    {"of names reducing to one id the last in byte order that qualifies wins",
     R"({"x":{"input_cost_per_token":3e-6,"output_cost_per_token":3e-6},
         "vertex_ai/x":{"input_cost_per_token":2e-6,"output_cost_per_token":2e-6},
         "azure/x":{"input_cost_per_token":1e-6,"output_cost_per_token":1e-6},
         "y":{"input_cost_per_token":3e-6,"output_cost_per_token":3e-6},
         "vertex_ai/y":{"input_cost_per_token":2e-6,"output_cost_per_token":2e-6},
         "azure/y":{"input_cost_per_token":1e-6,"output_cost_per_token":1e-6},
         "zz/y":{"input_cost_per_token":0,"output_cost_per_token":1e-6},
         "y-20250101":{"input_cost_per_token":1,"output_cost_per_token":1},
         "Z":{"input_cost_per_token":1e-6,"output_cost_per_token":1e-6},
         "z":{"input_cost_per_token":2e-6,"output_cost_per_token":2e-6},
         "\u00e9/z":{"input_cost_per_token":3e-6,"output_cost_per_token":3e-6}})",
     RateMap{{"x", Rate{3, 3, 3.75, 3.75, 0.30000000000000004}},
             {"y", Rate{3, 3, 3.75, 3.75, 0.30000000000000004}},
             {"z", Rate{3, 3, 3.75, 3.75, 0.30000000000000004}}}},
    {"sample_spec is a template; only the exact name is",
     R"({"sample_spec":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6},
         "openai/sample_spec":{"input_cost_per_token":2e-6,"output_cost_per_token":2e-6}})",
     RateMap{{"sample_spec", Rate{2, 2, 2.5, 2.5, 0.2}}}},
    {"a repeated name counts with its last value, a repeated field too",
     R"({"kept":{"input_cost_per_token":1e-6,"output_cost_per_token":1e-6},
         "dropped":{"input_cost_per_token":1e-6,"output_cost_per_token":1e-6},
         "dropped":{"input_cost_per_token":0,"output_cost_per_token":1e-6},
         "kept":{"input_cost_per_token":2e-6,"output_cost_per_token":2e-6},
         "field":{"input_cost_per_token":1,"output_cost_per_token":1e-6,"input_cost_per_token":1e-6}})",
     RateMap{{"kept", Rate{2, 2, 2.5, 2.5, 0.2}}, {"field", Rate{1, 1, 1.25, 1.25, 0.1}}}},
    {"the list's other fields are ignored, white space after the object too",
     R"({"m":{"max_tokens":100000000000000000000000,"max_input_tokens":200000,"litellm_provider":"anthropic",
             "mode":"chat","supports_vision":true,"supports_function_calling":false,"deprecation_date":null,
             "search_context_cost_per_query":{"search_context_size_low":0.01},"tool_use_system_prompt_tokens":159,
             "input_cost_per_token":1e-6,"output_cost_per_token":2e-6,"input_cost_per_token_above_200k_tokens":6e-6}}
        )"
     "\n\t \n",
     RateMap{{"m", Rate{1, 2, 1.25, 1.25, 0.1}}}},
    {"a name that is not UTF-8 arrives with U+FFFD",
     "{\"m\xFF\":{\"input_cost_per_token\":1e-6,\"output_cost_per_token\":2e-6}}",
     RateMap{{"m\xEF\xBF\xBD", Rate{1, 2, 1.25, 1.25, 0.1}}}},
    {"no member qualifies",
     R"({"sample_spec":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6},
         "free":{"input_cost_per_token":0,"output_cost_per_token":0}})",
     std::nullopt},
    {"empty object", "{}", std::nullopt},
    {"JSON array of entries", R"([{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6}])",
     std::nullopt},
    {"empty body", "", std::nullopt},
    {"HTML page", "<!DOCTYPE html><html><body>Rate limited</body></html>", std::nullopt},
    {"number beyond a double anywhere", R"({"m":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6},
         "n":{"max_tokens":1e400}})",
     std::nullopt},
    {"text after the object", R"({"m":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6}} x)",
     std::nullopt},
    {"cut off", R"({"m":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6})", std::nullopt},
    {"null", "null", std::nullopt},
};

// On success remote_rates must read back the returned map, proving it was stored; on failure the
// seed must remain byte for byte, which its unusual layout makes detectable.
TEST_F(RemotePricesTest, ConvertsTheListAndStoresItOnlyWhenAnEntryQualifies) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(c.name);
    // Reseeding each case judges it against the seed rather than against the previous case's
    // write.
    seed_cache();
    serve("/prices.json", 200, std::string(c.body));
    const std::optional<RateMap> rates = fetch("/prices.json");
    EXPECT_EQ(rates, c.rates);
    if (c.rates) {
      EXPECT_EQ(remote_rates(folders_), *c.rates);
    } else {
      EXPECT_EQ(cache_bytes(), kSeedCache);
    }
  }
}

// Every failure here returns nothing without touching the cache: an error status even with a
// usable body, a body one byte over the limit, a redirect loop, a server that stalls before or
// during the body, and a refused connection.
TEST_F(RemotePricesTest, TransportFailuresLeaveTheCacheAlone) {
  const std::string list = R"({"m":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6}})";
  // The same list padded with trailing white space to a given length, which alone would parse.
  const auto padded = [&](std::size_t size) { return list + std::string(size - list.size(), ' '); };
  // The stalling cases use this short timeout so they fail quickly.
  net::CurlHttpClient impatient(300ms);

  serve("/404", 404, list);  // an error status with a usable body is still a failure
  serve("/500", 500, list);
  // The body alone would parse, so only the size limit can make this fetch fail.
  serve("/over-limit", 200, padded(net::kMaxResponseBytes + 1), kUncompressed);
  // Each hop of the self-redirect is a request, so this path is left out of the count below.
  server_.on_get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server_.on_get("/stalled", [&](const httplib::Request&, httplib::Response&) { server_.stall(); });
  server_.on_get("/cut-off", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
      // Sends all but the last byte, the closing brace, then stalls, so the body never completes.
      if (offset == 0) return sink.write(list.data(), list.size() - 1);
      server_.stall();
      return false;
    });
  });

  const struct {
    const char* path;
    net::HttpClient& client;
  } cases[] = {
      {"/404", client_},  {"/500", client_},       {"/over-limit", client_},
      {"/loop", client_}, {"/stalled", impatient}, {"/cut-off", impatient},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    seed_cache();
    EXPECT_EQ(fetch_remote_rates(c.client, url(c.path), folders_), std::nullopt);
    EXPECT_EQ(cache_bytes(), kSeedCache);
  }
  // No retry: one request each, but for the hops of the loop.
  const auto received = server_.received();
  for (const char* path : {"/404", "/500", "/over-limit", "/stalled", "/cut-off"}) {
    EXPECT_EQ(std::count_if(received.begin(), received.end(), [&](const auto& r) { return r.path == path; }),
              1)
        << path;
  }

  seed_cache();
  // Nothing listens on this port, so the connection is refused; no request reaches the server,
  // hence the direct call instead of the counting fetch helper.
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/";
  EXPECT_EQ(fetch_remote_rates(client_, refused, folders_), std::nullopt);
  EXPECT_EQ(cache_bytes(), kSeedCache);

  // Just within the limit the same padding reads. Ten megabytes can take a sanitizer build on a busy
  // machine longer than the usual ten seconds.
  serve("/at-limit", 200, padded(net::kMaxResponseBytes), kUncompressed);
  net::CurlHttpClient patient(60s);
  EXPECT_EQ(fetch("/at-limit", patient), (RateMap{{"m", Rate{1, 2, 1.25, 1.25, 0.1}}}));
}

// The fetch creates the missing data folder and writes the cache in the compact object form of
// serialize_rate_map, not in the list's layout.
TEST_F(RemotePricesTest, WritesACompactCacheCreatingTheDataFolder) {
  serve("/prices.json", 200,
        R"({"claude-sonnet-4-5":{"input_cost_per_token":0.000003,"output_cost_per_token":0.000015}})");
  ASSERT_FALSE(fs::exists(*folders_.data_dir));
  EXPECT_EQ(fetch("/prices.json"), (RateMap{{"claude-sonnet-4-5", kSonnet45}}));
  EXPECT_EQ(cache_bytes(),
            R"({"claude-sonnet-4-5":{"input":3.0,"output":15.0,"cache_write_5m":3.75,"cache_write_1h":6.0,)"
            R"("cache_read":0.30000000000000004}})");
  // No temporary file is left beside the cache after the write.
  EXPECT_FALSE(fs::exists(*folders_.data_dir / "pricing_remote_cache.tmp"));
}

// Storing the cache can fail without failing the fetch: with no data folder nothing is written
// anywhere in the scratch folder, and with a file in the way the folder cannot be made; either way
// the reader then finds no cache and returns an empty map.
TEST_F(RemotePricesTest, AFetchWhoseCacheCannotBeStoredStillYieldsItsPrices) {
  serve("/prices.json", 200, R"({"m":{"input_cost_per_token":1e-6,"output_cost_per_token":2e-6}})");
  const RateMap expected = {{"m", Rate{1, 2, 1.25, 1.25, 0.1}}};

  Folders no_data_folder{dir_.path(), std::nullopt};
  EXPECT_EQ(fetch_remote_rates(client_, url("/prices.json"), no_data_folder), expected);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_EQ(remote_rates(no_data_folder), RateMap{});

  // The data folder is a file, so nothing can be written below it.
  std::ofstream(dir_ / "config") << "in the way";
  // Folder creation fails under the file, yet the prices still come back.
  EXPECT_EQ(fetch("/prices.json"), expected);
  EXPECT_EQ(remote_rates(folders_), RateMap{});
}

// remote_rates applies the same caps as the converter, dropping only offending members, but no
// lower bound, so zeros and negatives stay; names are used as stored, not normalized. A member
// missing a field or holding null voids the whole file, as do empty, truncated, non-UTF-8,
// byte-order-marked or array text; a voided or absent cache reads as an empty map, not as nothing.
TEST_F(RemotePricesTest, TheCacheReaderReappliesTheCapsAndVoidsABadFile) {
  const std::string r = serialize_rate(Rate{1, 2, 3, 4, 5});
  const struct {
    std::string name;
    std::optional<std::string> content;  // nothing: no file
    RateMap rates;
  } cases[] = {
      {"no file", std::nullopt, {}},
      {"what a fetch wrote",
       R"({"a":)" + r + R"(,"b":[6,7,8,9,10]})",
       {{"a", Rate{1, 2, 3, 4, 5}}, {"b", Rate{6, 7, 8, 9, 10}}}},
      {"edited above the caps",
       R"({"a":)" + r +
           R"(,"input-500":[500,2,3,4,5],"output-2001":[1,2001,3,4,5],"at-caps":[200,2000,0,0,0],)"
           R"("negative":[-1,-2,-3,-4,-5]})",
       {{"a", Rate{1, 2, 3, 4, 5}},
        {"at-caps", Rate{200, 2000, 0, 0, 0}},
        {"negative", Rate{-1, -2, -3, -4, -5}}}},
      {"names used as stored",
       R"({"Vendor/Model-20250101":)" + r + "}",
       {{"Vendor/Model-20250101", Rate{1, 2, 3, 4, 5}}}},
      {"a member with an extra key",
       R"({"a":{"input":1,"output":2,"cache_write_5m":3,"cache_write_1h":4,"cache_read":5,"source":"x"}})",
       {{"a", Rate{1, 2, 3, 4, 5}}}},
      {"a member without cache_read",
       R"({"a":)" + r + R"(,"b":{"input":1,"output":2,"cache_write_5m":3,"cache_write_1h":4}})",
       {}},
      {"a member with a null", R"({"a":)" + r + R"(,"b":[1,2,3,4,null]})", {}},
      {"empty file", "", {}},
      {"cut off", (R"({"a":)" + r).substr(0, 30), {}},
      {"not UTF-8", "{\"a\xC0\":" + r + "}", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":" + r + "}", {}},
      {"an array", "[" + r + "]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing first makes "no file" truly absent and keeps an earlier case's content from leaking
    // in.
    fs::remove(cache_path());
    if (c.content) {
      ASSERT_FALSE(write_file_atomic(cache_path(), *c.content));
    }
    EXPECT_EQ(remote_rates(folders_), c.rates);
  }

  fs::remove(cache_path());
  // A folder where the file should be.
  fs::create_directory(cache_path());
  EXPECT_EQ(remote_rates(folders_), RateMap{}) << "a folder in place of the file";
}

// Blocks handlers until released; gives up after a while so a broken test cannot hang.
class Gate {
 public:
  // Setting the flag under the lock keeps a waiter from missing the release between its check and
  // its sleep.
  void release() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns after ten seconds even if never released; the predicate covers spurious wake-ups and a
  // release that came before the wait.
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Linear search by whole-map equality.
bool is_one_of(const RateMap& rates, const std::vector<RateMap>& allowed) {
  return std::find(allowed.begin(), allowed.end(), rates) != allowed.end();
}

// Reads the cache over and over until stopped, counting every read that is not one of the maps allowed.
class CacheWatcher {
 public:
  // The thread starts inside the initializer list and reads allowed_, stop_ and the counters, all
  // declared before thread_ and so built first. The loop reads at least once even if stopped at
  // once, and folders is copied into the thread.
  CacheWatcher(const Folders& folders, std::vector<RateMap> allowed)
      : allowed_(std::move(allowed)), thread_([this, folders] {
          do {
            if (!is_one_of(remote_rates(folders), allowed_)) ++bad_reads_;
            ++reads_;
          } while (!stop_);
        }) {}
  // Joining here keeps the thread from outliving the members it uses.
  ~CacheWatcher() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int bad_reads() const { return bad_reads_; }
  int reads() const { return reads_; }

 private:
  std::vector<RateMap> allowed_;
  std::atomic<bool> stop_{false};
  std::atomic<int> bad_reads_{0}, reads_{0};
  // Must stay the last member, because of the constructor's start-up order.
  std::thread thread_;
};

// Start-up's synchronisation hangs on a slow answer while the user's switch starts a second one that
// finishes first: both yield their list, the cache ends with the one written last, and a summary
// reading the cache meanwhile sees one whole list or another.
TEST_F(RemotePricesTest, OverlappingSynchronisationsBothCompleteAndReadersSeeWholeCaches) {
  // Three thousand entries make conversion and cache writing slow enough for the two
  // synchronisations to overlap.
  constexpr int kEntries = 3000;
  const RateMap slow_rates = convert_price_list(numbered_list(1, kEntries));
  const RateMap fast_rates = convert_price_list(numbered_list(2, kEntries));
  // Every numbered entry qualifies, and the two lists differ only by their input prices.
  ASSERT_EQ(slow_rates.size(), static_cast<std::size_t>(kEntries));
  ASSERT_NE(slow_rates, fast_rates);

  Gate gate;
  std::atomic<bool> slow_arrived{false};
  // Signals arrival, then holds its answer until the gate opens.
  server_.on_get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    slow_arrived = true;
    gate.wait();
    res.set_content(numbered_list(1, kEntries), kUncompressed);
  });
  serve("/fast", 200, numbered_list(2, kEntries), kUncompressed);
  seed_cache();

  // The seed and the two lists are the only whole caches a reader may see.
  CacheWatcher watcher(folders_, {kSeedRates, slow_rates, fast_rates});
  std::optional<RateMap> slow_result;
  // The spin that follows waits until the slow request has reached the server, so the fast fetch
  // surely starts second.
  std::thread start_up([&] { slow_result = fetch_remote_rates(client_, url("/slow"), folders_); });
  while (!slow_arrived) std::this_thread::sleep_for(1ms);

  EXPECT_EQ(fetch_remote_rates(client_, url("/fast"), folders_), fast_rates);
  // The fast list is stored while the slow answer is still held back.
  EXPECT_EQ(remote_rates(folders_), fast_rates);
  gate.release();
  start_up.join();
  EXPECT_EQ(slow_result, slow_rates);
  // The slow answer is written last, so its list wins.
  EXPECT_EQ(remote_rates(folders_), slow_rates);

  watcher.stop();
  // A positive count shows the watcher really read during the overlap.
  EXPECT_GT(watcher.reads(), 0);
  EXPECT_EQ(watcher.bad_reads(), 0);
}

// Lets a group of handlers go on only when all of them have arrived, round after round; gives up after a
// while so a broken test cannot hang.
class Rendezvous {
 public:
  explicit Rendezvous(int parties) : parties_(parties) {}
  // The last arrival resets the count and bumps the round, waking the others. Waiters wait for the
  // round to change rather than for the count, so an early arrival for the next round cannot
  // confuse a late waiter; after ten seconds they go on regardless.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    const int round = round_;
    if (++arrived_ == parties_) {
      arrived_ = 0;
      ++round_;
      cv_.notify_all();
      return;
    }
    cv_.wait_for(lock, 10s, [&] { return round_ != round; });
  }

 private:
  const int parties_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int round_ = 0;
};

// Several synchronisations whose answers leave the server at the same moment, so their conversions and
// cache writes overlap, round after round: every one yields its own list, and the cache only ever holds
// one of them whole.
TEST_F(RemotePricesTest, SimultaneousCacheWritesNeverMix) {
  // Six fetches per round over eight rounds, each answer 3000 entries long.
  constexpr int kSyncs = 6, kRounds = 8, kEntries = 3000;
  std::vector<std::string> bodies;
  std::vector<RateMap> lists;
  for (int i = 0; i < kSyncs; ++i) {
    bodies.push_back(numbered_list(i, kEntries));
    // Each body's expected map comes from the same converter the fetch uses.
    lists.push_back(convert_price_list(bodies.back()));
  }

  // Owned by the handler, which the server keeps until its threads are gone: a handler thread may still
  // be leaving the rendezvous when the test body ends.
  auto all_arrived = std::make_shared<Rendezvous>(kSyncs);
  server_.on_get("/list", [&, all_arrived](const httplib::Request& req, httplib::Response& res) {
    all_arrived->arrive_and_wait();
    // The query parameter picks the body; at() throws on an index out of range.
    res.set_content(bodies.at(std::stoul(req.get_param_value("i"))), kUncompressed);
  });

  std::vector<RateMap> allowed = lists;
  allowed.push_back({});  // before the first write
  CacheWatcher watcher(folders_, allowed);
  int wrong_results = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::optional<RateMap>> results(kSyncs);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSyncs; ++i) {
      // Each thread writes only its own slot, and every join comes before any read, so no lock is
      // needed.
      threads.emplace_back([&, i] {
        results[i] = fetch_remote_rates(client_, url("/list?i=" + std::to_string(i)), folders_);
      });
    }
    for (std::thread& t : threads) t.join();
    // Each mismatch counts as one, the bool from the comparison converting to int.
    for (int i = 0; i < kSyncs; ++i) wrong_results += results[i] != lists[i];
    // After every round the cache must hold one of the lists whole.
    EXPECT_TRUE(is_one_of(remote_rates(folders_), lists)) << "round " << round;
  }
  watcher.stop();

  EXPECT_EQ(wrong_results, 0);
  EXPECT_EQ(watcher.bad_reads(), 0);
  // Overlapping writes leave no temporary file behind either.
  EXPECT_FALSE(fs::exists(*folders_.data_dir / "pricing_remote_cache.tmp"));
}

}  // namespace
}  // namespace mb
