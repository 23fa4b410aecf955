/*
 * Tests fetch_openai_usage, which trims the key and sends one GET for thirty days of completion
 * usage through a curl-based client to a local test server. It turns the reply into rows or an
 * OpenAIError text. A blank key fails before any request. An error status gives "HTTP" and the
 * code, a hint on 401, and at most 80 bytes of body with the key redacted. The client's own
 * failures pass through unchanged. The tolerant reading of a success body is tested directly
 * through read_openai_usage_answer: integer counts else 0, the model text else "unknown", and
 * results summing to zero skipped.
 */
#include "openai/usage_fetch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "support/openai_rows.h"
#include "support/test_http_server.h"

namespace mb {
namespace {

using namespace std::chrono_literals;
using test::TestHttpServer;

constexpr std::string_view kPath = "/v1/organization/usage/completions";
// A fixed clock value for every fetch, so the expected start_time is 1,700,000,000 − 30 × 86,400 =
// 1,697,408,000.
constexpr std::int64_t kNow = 1'700'000'000;
// The key whose text must never appear in an error message.
constexpr std::string_view kKey = "sk-admin-T0PS3CRET-4711";
// The largest answer the client reads: an answer of exactly this size is parsed, and one byte more
// fails.
constexpr std::size_t kMiB10 = 10 * 1024 * 1024;

OpenAIRows expect_rows(const FetchResult& result) {
  if (const auto* error = std::get_if<OpenAIError>(&result)) {
    ADD_FAILURE() << "unexpected error: " << error->message;
    return {};
  }
  return std::get<OpenAIRows>(result);
}

// The mirror of expect_rows: an unexpected success records a failure and returns an empty text, so
// the comparison that follows fails too.
std::string expect_error(const FetchResult& result) {
  if (std::holds_alternative<OpenAIRows>(result)) {
    ADD_FAILURE() << "unexpected success with " << std::get<OpenAIRows>(result).size() << " rows";
    return {};
  }
  return std::get<OpenAIError>(result).message;
}

// What the JSON reader itself says about a text.
std::string reader_text(std::string_view text) {
  // Parses with the same reader call and returns its error text, so the expected message is taken
  // from the reader rather than written out here.
  simdjson::dom::parser parser;
  std::string storage;
  return json::error_text(json::parse_allowing_huge_numbers(parser, text, storage).error());
}

class UsageFetchTest : public testing::Test {
 protected:
  FetchResult fetch(std::string_view key) {
    return fetch_openai_usage(client_, server_.base_url(), key, kNow);
  }

  // Every request to the usage path gets this status and body.
  void answer(int status, std::string body) {
    // Status and body are captured by value so the handler outlives this call. The loops call
    // answer again for each case and rely on the newer handler serving the path.
    server_.on_get(std::string(kPath), [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  TestHttpServer server_;
  net::CurlHttpClient client_{10s};
};

TEST_F(UsageFetchTest, SendsOneGetOfTheFixedAddressWithTheTrimmedKey) {
  const std::vector<OpenAIRec> rows = {{1'697'414'400, "gpt-4o", 10, 20, 5}, {1'697'500'800, "o3", 1, 0, 0}};
  answer(200, test::usage_answer(rows));
  // The bare key, the key with ASCII white space, and the key with Unicode white space must all
  // send the same header.
  const std::string_view keys[] = {kKey, " sk-admin-T0PS3CRET-4711\n",
                                   "\u3000\tsk-admin-T0PS3CRET-4711\u00A0\r\n"};
  for (const std::string_view key : keys) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    EXPECT_EQ(expect_rows(fetch(key)), rows);
  }
  const auto received = server_.received();
  // One request per fetch, so no retries are made.
  ASSERT_EQ(received.size(), std::size(keys));
  for (const auto& request : received) {
    // start_time: thirty days of 86,400 seconds before now.
    EXPECT_EQ(
        request.target,
        "/v1/organization/usage/completions?start_time=1697408000&bucket_width=1d&group_by=model&limit=180");
    // Exactly one Authorization header, carrying "Bearer " and the trimmed key.
    EXPECT_EQ(request.headers.count("Authorization"), 1u);
    EXPECT_EQ(request.headers.find("Authorization")->second, "Bearer sk-admin-T0PS3CRET-4711");
  }
}

TEST_F(UsageFetchTest, ABlankKeyFailsWithoutSendingAnything) {
  answer(200, "{}");
  // Every one of these trims to nothing.
  for (const std::string_view key : {"", "   ", "\n\t\r", "\u2028\u00A0\u3000"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    EXPECT_EQ(expect_error(fetch(key)), "OpenAI key not set");
  }
  // The server must never have been contacted.
  EXPECT_TRUE(server_.received().empty());
}

struct StatusCase {
  std::string_view name;
  int status;
  std::string body;
  std::string expected;
};

TEST_F(UsageFetchTest, AnErrorStatusGivesCodeHintAndAtMost80BytesOfBodyCutAtACharacter) {
  const std::string ascii79(79, 'a');
  const std::string ascii200(200, 'b');
  const std::string hint = " (needs an Admin key with usage.read)";
  // There is no separator between the code or hint and the body, and only 401 gets the hint. The
  // cut never splits a character: 79 ASCII bytes plus é put é on bytes 80 and 81, so é is dropped,
  // while 78 bytes plus é end exactly at 80 and are kept. 78 + € and 77 + a four-byte emoji both
  // reach 81 bytes and lose their last character.
  const StatusCase cases[] = {
      {"401 empty", 401, "", "HTTP 401" + hint},
      {"403 empty", 403, "", "HTTP 403"},
      {"503 empty", 503, "", "HTTP 503"},
      {"403 forbidden, no separator", 403, "forbidden", "HTTP 403forbidden"},
      {"401 with body", 401, R"({"error":"bad key"})", "HTTP 401" + hint + R"({"error":"bad key"})"},
      {"400, 404 and 500 have no hint", 404, "gone", "HTTP 404gone"},
      {"long ASCII", 503, ascii200, "HTTP 503" + ascii200.substr(0, 80)},
      {"exactly 80 bytes", 401, ascii79 + "z", "HTTP 401" + hint + ascii79 + "z"},
      {"two-byte character across byte 80", 403, ascii79 + "\u00E9tail", "HTTP 403" + ascii79},
      {"two-byte character ending at byte 80", 403, ascii79.substr(1) + "\u00E9tail",
       "HTTP 403" + ascii79.substr(1) + "\u00E9"},
      {"three-byte character across byte 80", 503, ascii79.substr(1) + "\u20ACx",
       "HTTP 503" + ascii79.substr(1)},
      {"four-byte character across byte 80", 401, ascii79.substr(2) + "\U0001F600x",
       "HTTP 401" + hint + ascii79.substr(2)},
      // The client replaces a bad byte by U+FFFD (three bytes), which then straddles byte 80.
      {"unreadable byte at the cut", 503, ascii79 + "\xFF", "HTTP 503" + ascii79},
      {"unreadable bytes inside", 401, "no\xFE\xFFkey", "HTTP 401" + hint + "no\uFFFD\uFFFDkey"},
      {"multi-byte body", 403, "\u7981\u6B62", "HTTP 403\u7981\u6B62"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    EXPECT_EQ(expect_error(fetch(kKey)), c.expected);
  }
}

TEST_F(UsageFetchTest, AnErrorStatusWhoseBodyCannotBeReadEndsAfterCodeAndHint) {
  // Too big to read.
  server_.on_get(std::string(kPath), [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(std::string(kMiB10 + 1, 'x'), "text/plain");
  });
  // A body over the read limit gives no excerpt, just the code.
  EXPECT_EQ(expect_error(fetch(kKey)), "HTTP 503");

  // Cut off: the server announces 100 bytes and hangs up after 7.
  server_.on_get(std::string(kPath), [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content_provider(100, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
      // Writes 7 bytes and then returns false even when the write succeeded, so the server aborts
      // with 93 announced bytes never sent.
      return offset == 0 && sink.write("partial", 7) && false;
    });
  });
  // A cut-off body still gets the 401 hint but no excerpt.
  EXPECT_EQ(expect_error(fetch(kKey)), "HTTP 401 (needs an Admin key with usage.read)");
}

TEST_F(UsageFetchTest, NoUsableAnswerFailsWithTheClientsOwnText) {
  answer(200, std::string(kMiB10 + 1, ' '));
  // A success body over the limit fails with the client's own constant text.
  EXPECT_EQ(expect_error(fetch(kKey)), net::kResponseTooBigText);

  // A loopback port with nothing listening, so the connection is refused.
  const int port = test::closed_loopback_port();
  ASSERT_GT(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string error = expect_error(fetch_openai_usage(client_, base, kKey, kNow));
  // The same address fetched directly with no headers yields the client's own message, which the
  // fetch must pass on unchanged.
  const auto direct = client_.get(openai_usage_url(base, kNow), {});
  ASSERT_TRUE(std::holds_alternative<net::HttpError>(direct));
  // libcurl's text names the time the attempt took ("after 2 ms"), which differs between two attempts.
  const auto without_time = [](const std::string& text) {
    return std::regex_replace(text, std::regex(" after [0-9]+ ms"), " after N ms");
  };
  EXPECT_EQ(without_time(error), without_time(std::get<net::HttpError>(direct).message));
  // "onnect" matches both "Connect" and "connect" in the client's text.
  EXPECT_NE(error.find("onnect"), std::string::npos) << error;
}

TEST_F(UsageFetchTest, AnAnswerOfExactly10MiBIsRead) {
  const std::string head =
      R"({"data":[{"start_time":86400,"results":[{"model":"m","input_tokens":3}]}],"pad":")";
  const std::string tail = "\"}";
  // The padding fills the body to exactly kMiB10 bytes. The "pad" member is ignored, and the
  // missing output and cached counts read as 0.
  answer(200, head + std::string(kMiB10 - head.size() - tail.size(), 'p') + tail);
  EXPECT_EQ(expect_rows(fetch(kKey)), (OpenAIRows{{86400, "m", 3, 0, 0}}));
}

TEST_F(UsageFetchTest, ASuccessThatIsNotOneJsonDocumentFailsWithTheReadersText) {
  // None of these is a single JSON document; the last holds a lone surrogate escape.
  const std::string_view bodies[] = {
      "",
      "  \n",
      "<html><body>Sign in</body></html>",
      "{} x",
      "{}{}",
      "{\"data\":[}",
      "\xEF\xBB\xBF{}",  // a byte-order mark is no JSON white space
      "{\"data\":\"\\ud800\"}",
  };
  for (const std::string_view body : bodies) {
    SCOPED_TRACE(testing::PrintToString(std::string(body)));
    answer(200, std::string(body));
    const std::string error = expect_error(fetch(kKey));
    EXPECT_FALSE(error.empty());
    // A 2xx body that fails to parse must carry the reader's own error text.
    EXPECT_EQ(error, reader_text(body));
  }
}

// Servers, proxies and test doubles may echo the request; its key must not reach the popup.
TEST_F(UsageFetchTest, NoErrorTextHoldsTheKey) {
  const std::string long_key = "sk-admin-" + std::string(150, 'Q') + "end";
  // Echoes the Authorization header into the body. The long key's header is 169 bytes, so it gets
  // 403 and no hint, while the short key's 30 bytes get 401.
  server_.on_get(std::string(kPath), [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.get_header_value("Authorization").size() > 100 ? 403 : 401;
    res.set_content(req.get_header_value("Authorization") + " was refused", "text/plain");
  });
  const std::string short_error = expect_error(fetch(kKey));
  EXPECT_EQ(short_error, "HTTP 401 (needs an Admin key with usage.read)Bearer [redacted] was refused");
  // The padded key is trimmed before use, and the trimmed key is the one redacted.
  const std::string long_error = expect_error(fetch(" " + long_key + " "));
  EXPECT_EQ(long_error, "HTTP 403Bearer [redacted] was refused");

  // Neither a header the client refuses nor a failed connection shows the key.
  const std::string split_key = std::string(kKey) + "\r\nX-Injected: 1";
  const std::string refused = expect_error(fetch(split_key));
  EXPECT_EQ(refused, net::kBadHeaderText);
  const int port = test::closed_loopback_port();
  const std::string unreachable =
      expect_error(fetch_openai_usage(client_, "http://127.0.0.1:" + std::to_string(port), kKey, kNow));
  for (const std::string& error : {short_error, long_error, refused, unreachable}) {
    // Checks for the short key and for the first 20 bytes of the long one.
    EXPECT_EQ(error.find(kKey), std::string::npos) << error;
    EXPECT_EQ(error.find(long_key.substr(0, 20)), std::string::npos) << error;
  }
}

TEST(ErrorBodyExcerpt, RedactsEveryCopyOfTheKeyBeforeCutting) {
  // Every copy is replaced, including copies that directly follow one another.
  EXPECT_EQ(error_body_excerpt("k1 and k1k1", "k1"), "[redacted] and [redacted][redacted]");
  // The cut would otherwise keep the first 73 bytes of a long key.
  const std::string key(100, 'K');
  // After redaction the text is 7 + 10 + 100 = 117 bytes, and the 80-byte cut leaves 63 of the
  // dots.
  EXPECT_EQ(error_body_excerpt("Bearer " + key + std::string(100, '.'), key),
            "Bearer [redacted]" + std::string(63, '.'));
  EXPECT_EQ(error_body_excerpt("", "k"), "");
}

struct AnswerCase {
  std::string_view name;
  std::string_view body;
  OpenAIRows expected;
};

TEST(ReadUsageAnswer, AnswersOfAnotherShapeGiveNoRows) {
  // Shapes that do not match are skipped rather than reported. Rows come only from an object whose
  // "data" is an array of objects whose "results" is an array. Buckets and results of any other
  // kind are skipped one by one, and a missing start_time reads as 0.
  const AnswerCase cases[] = {
      {"empty object", "{}", {}},
      {"data null", R"({"data":null})", {}},
      {"data object", R"({"data":{"start_time":1,"results":[{"input_tokens":1}]}})", {}},
      {"data text", R"({"data":"[]"})", {}},
      {"data number", R"({"data":7})", {}},
      {"data true", R"({"data":true})", {}},
      {"data empty", R"({"data":[]})", {}},
      {"top level array", R"([{"data":[{"results":[{"input_tokens":1}]}]}])", {}},
      {"top level text", R"("data")", {}},
      {"top level null", " null ", {}},
      {"names are case-sensitive", R"({"Data":[{"results":[{"input_tokens":1}]}]})", {}},
      {"buckets of other kinds", R"({"data":[null,1,"x",[{"input_tokens":1}],true]})", {}},
      {"results missing, null, object, text",
       R"({"data":[{"start_time":1},{"results":null},{"results":{"input_tokens":1}},{"results":"x"},)"
       R"({"start_time":5,"results":[{"model":"m","output_tokens":2}]}]})",
       {{5, "m", 0, 2, 0}}},
      {"names are matched after unescaping",
       R"({"d\u0061ta":[{"results":[{"model":"m","input_tokens":1}]}]})",
       {{0, "m", 1, 0, 0}}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expect_rows(read_openai_usage_answer(c.body)), c.expected);
  }
}

struct NumberCase {
  std::string_view literal;
  std::int64_t value;
};

// The rule of start_time and of the three counts: an integer within 64 signed bits, else 0.
constexpr NumberCase kNumberCases[] = {
    {"12", 12},
    {"-5", -5},
    {"0", 0},
    {"-0", 0},
    {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
    {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    {"9223372036854775808", 0},
    {"18446744073709551615", 0},
    {"-9223372036854775809", 0},
    {"123456789012345678901234567890", 0},
    {"12.0", 0},
    {"17.5", 0},
    {"1e3", 0},
    {"1.7e9", 0},
    {"1e400", 0},
    {"-1E+999", 0},
    {"\"12\"", 0},
    {"null", 0},
    {"true", 0},
    {"[12]", 0},
    {"{\"value\":12}", 0},
};

// A literal that is not an integer within 64 signed bits reads as 0, so it is checked here through
// start_time, input_tokens and input_cached_tokens together.
TEST(ReadUsageAnswer, CountsAndStartTimesAreIntegersWithin64BitsElseZero) {
  for (const NumberCase& c : kNumberCases) {
    SCOPED_TRACE(c.literal);
    const std::string l(c.literal);
    // output_tokens 1 keeps every row; cache_read's own value then makes the sum 1 + v + v.
    const std::string body = R"({"data":[{"start_time":)" + l +
                             R"(,"results":[{"model":"m","input_tokens":)" + l +
                             R"(,"output_tokens":1,"input_cached_tokens":)" + l + "}]}]}";
    const OpenAIRows rows = expect_rows(read_openai_usage_answer(body));
    const std::uint64_t sum = 1 + 2 * static_cast<std::uint64_t>(c.value);
    if (sum == 0) continue;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (OpenAIRec{c.value, "m", c.value, 1, c.value}));
  }
}

TEST(ReadUsageAnswer, ResultsWhoseCountsSumToZeroAreSkipped) {
  // Counts that are not integers count as 0. The sum wraps in 64 bits, so 2 × (2^63 − 1) + 2 =
  // 2^64 reads as zero and the row is dropped. Any nonzero sum is kept, even a negative one.
  const AnswerCase cases[] = {
      {"all zero", R"({"input_tokens":0,"output_tokens":0,"input_cached_tokens":0})", {}},
      {"all missing", R"({"model":"m"})", {}},
      {"all null", R"({"input_tokens":null,"output_tokens":null,"input_cached_tokens":null})", {}},
      {"none an integer", R"({"input_tokens":1.0,"output_tokens":"2","input_cached_tokens":1e1})", {}},
      {"5 and -5", R"({"input_tokens":5,"output_tokens":-5})", {}},
      {"wrap-around to zero",
       R"({"input_tokens":9223372036854775807,"output_tokens":9223372036854775807,"input_cached_tokens":2})",
       {}},
      {"a result that is no object", "[1,2,3]", {}},
      {"5 and -4 is kept", R"({"model":"m","input_tokens":5,"output_tokens":-4})", {{0, "m", 5, -4, 0}}},
      {"cached alone is kept", R"({"model":"m","input_cached_tokens":7})", {{0, "m", 0, 0, 7}}},
      {"negative alone is kept", R"({"model":"m","output_tokens":-1})", {{0, "m", 0, -1, 0}}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = R"({"data":[{"results":[)" + std::string(c.body) + "]}]}";
    EXPECT_EQ(expect_rows(read_openai_usage_answer(body)), c.expected);
  }
}

TEST(ReadUsageAnswer, TheModelIsAnyTextElseUnknown) {
  const struct {
    std::string_view model;
    std::string_view expected;
  } cases[] = {
      {R"("gpt-4o-2024-08-06")", "gpt-4o-2024-08-06"},  // not normalised
      {R"("")", ""},
      {R"("tab\there \u00e9 \ud83d\ude00 \u0000")", std::string_view("tab\there \u00E9 \U0001F600 \0", 18)},
      {"null", "unknown"},
      {"42", "unknown"},
      {R"({"id":"gpt"})", "unknown"},
      {R"(["gpt"])", "unknown"},
      {"false", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const std::string body =
        R"({"data":[{"results":[{"input_tokens":1,"model":)" + std::string(c.model) + "}]}]}";
    const OpenAIRows rows = expect_rows(read_openai_usage_answer(body));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].model, c.expected);
  }
  const OpenAIRows missing =
      expect_rows(read_openai_usage_answer(R"({"data":[{"results":[{"input_tokens":1}]}]})"));
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].model, "unknown");
}

TEST(ReadUsageAnswer, RowsKeepTheAnswersOrderAndOnlyTheFirstPageCounts) {
  // Rows follow the order of buckets and then results. Duplicate models in a bucket stay separate,
  // and empty buckets add nothing. Other members, has_more and next_page are ignored, so no
  // further page is fetched.
  const std::string_view body = R"({
    "object": "page",
    "data": [
      {"object": "bucket", "start_time": 200, "end_time": 286, "results": [
        {"model": "b", "input_tokens": 1, "output_tokens": 2, "input_cached_tokens": 3, "num_model_requests": 1},
        {"model": "a", "input_tokens": 4},
        {"model": "b", "input_tokens": 1, "output_tokens": 2, "input_cached_tokens": 3}
      ]},
      {"object": "bucket", "start_time": 100, "results": []},
      {"object": "bucket", "start_time": 100, "results": [{"model": "a", "output_tokens": 9}]}
    ],
    "has_more": true,
    "next_page": "page_AAAAAGdGxdEAAAAAZ0e1EQ=="
  })";
  // start_time 100 comes only from the last bucket, since the one before it has no results.
  const OpenAIRows expected = {
      {200, "b", 1, 2, 3}, {200, "a", 4, 0, 0}, {200, "b", 1, 2, 3}, {100, "a", 0, 9, 0}};
  EXPECT_EQ(expect_rows(read_openai_usage_answer(body)), expected);
}

}  // namespace
}  // namespace mb
