// The remote price list: converting a price list of about 10 MB, against a bare simdjson parse of the
// same document (the floor any conversion stands on), and reading back a cache of 3,000 entries as
// every summary does.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "pricing/rate_json.h"
#include "pricing/remote_prices.h"
#include "store/data_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kListBytes = 10'000'000;  // just under the 10 MiB a fetch may read
constexpr int kCacheEntries = 3000;

// A small deterministic generator, so every run converts the same document.
class Random {
 public:
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  bool chance(std::uint32_t percent) { return below(100) < percent; }

 private:
  std::uint64_t state_ = 42;
};

const char* const kProviders[] = {"anthropic", "openai", "azure",     "bedrock",     "vertex_ai",
                                  "mistral",   "groq",   "deepinfra", "together_ai", "openrouter"};
const char* const kFamilies[] = {"claude-sonnet", "claude-haiku",  "gpt-4o",     "gpt-4.1", "o3",
                                 "llama-3.1",     "mistral-large", "gemini-2.0", "qwen2",   "command-r",
                                 "deepseek"};
const char* const kModes[] = {"chat", "chat", "chat", "embedding", "completion", "image_generation"};
const char* const kSupports[] = {"supports_function_calling", "supports_parallel_function_calling",
                                 "supports_vision",           "supports_prompt_caching",
                                 "supports_response_schema",  "supports_tool_choice",
                                 "supports_system_messages",  "supports_reasoning"};

// List prices in USD per million tokens as providers quote them; the list gives them per token.
constexpr double kQuotedPrices[] = {0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.8, 1,
                                    1.1, 1.25, 2,   2.5,  3,   5,   10,  15,  30,  60};
constexpr int kOutputFactors[] = {2, 3, 4, 5, 8};

void append_cost(std::string& out, const char* key, double per_token) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "        \"%s\": %.6g,\n", key, per_token);
  out += buffer;
}

// A list shaped like LiteLLM's: pretty-printed, one member per model id (some behind provider prefixes,
// some with a release date), each an object of prices, limits, the provider, the mode and capability
// flags. Embedding and image models have no output price; some entries are free, some give cache prices.
std::string make_price_list(std::size_t bytes) {
  Random random;
  std::string out =
      "{\n    \"sample_spec\": {\n        \"max_tokens\": \"the largest output, in tokens\",\n"
      "        \"input_cost_per_token\": 0.0,\n        \"output_cost_per_token\": 0.0,\n"
      "        \"litellm_provider\": \"the provider\",\n        \"mode\": \"chat\"\n    }";
  out.reserve(bytes + 4096);
  for (int n = 0; out.size() < bytes - 2048; ++n) {
    const char* provider = kProviders[random.below(std::size(kProviders))];
    std::string id = kFamilies[random.below(std::size(kFamilies))];
    id += "-" + std::to_string(n);
    if (random.chance(30)) id += "-2025" + std::to_string(1000 + random.below(9000));
    if (random.chance(60)) id = std::string(provider) + "/" + id;
    if (random.chance(10)) id = "openrouter/" + id;
    const char* mode = kModes[random.below(std::size(kModes))];

    out += ",\n    \"" + id + "\": {\n";
    const int max_tokens = 4096 << random.below(6);
    out += "        \"max_tokens\": " + std::to_string(max_tokens) + ",\n";
    out += "        \"max_input_tokens\": " + std::to_string(max_tokens * 8) + ",\n";
    out += "        \"max_output_tokens\": " + std::to_string(max_tokens) + ",\n";
    const double input = random.chance(3) ? 0.0 : kQuotedPrices[random.below(std::size(kQuotedPrices))] / 1e6;
    append_cost(out, "input_cost_per_token", input);
    if (std::string(mode) == "chat" || std::string(mode) == "completion") {
      append_cost(out, "output_cost_per_token",
                  input * kOutputFactors[random.below(std::size(kOutputFactors))]);
    } else {
      out += "        \"output_cost_per_token\": 0.0,\n";
    }
    if (random.chance(40)) append_cost(out, "cache_creation_input_token_cost", input * 1.25);
    if (random.chance(50)) append_cost(out, "cache_read_input_token_cost", input * 0.1);
    if (random.chance(20)) append_cost(out, "input_cost_per_token_above_200k_tokens", input * 2);
    if (random.chance(15)) out += "        \"tool_use_system_prompt_tokens\": 159,\n";
    if (random.chance(10))
      out += "        \"deprecation_date\": \"2026-0" + std::to_string(1 + random.below(9)) + "-01\",\n";
    if (random.chance(25)) out += "        \"source\": \"https://example.com/pricing/" + id + "\",\n";
    if (random.chance(10)) {
      out +=
          "        \"search_context_cost_per_query\": {\n            \"search_context_size_low\": 0.03,\n"
          "            \"search_context_size_high\": 0.05\n        },\n";
    }
    if (random.chance(10)) out += "        \"supported_modalities\": [\"text\", \"image\"],\n";
    for (const char* flag : kSupports) {
      if (random.chance(50))
        out += std::string("        \"") + flag + "\": " + (random.chance(70) ? "true" : "false") + ",\n";
    }
    out += "        \"litellm_provider\": \"" + std::string(provider) + "\",\n";
    out += "        \"mode\": \"" + std::string(mode) + "\"\n    }";
  }
  out += "\n}\n";
  return out;
}

std::string g_list;
fs::path g_scratch;
mb::Folders g_folders;       // holds a cache taken from the converted list
mb::Folders g_long_numbers;  // holds the same ids with long prices

// A bare parse as a synchronisation meets it: one document, one parser made for it.
void BM_BareSimdjsonParse(benchmark::State& state) {
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(g_list).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_list.size()));
}
BENCHMARK(BM_BareSimdjsonParse)->Unit(benchmark::kMillisecond);

// The floor: a parser that already holds its buffers, over a document that already has its padding.
void BM_BareSimdjsonParseWarm(benchmark::State& state) {
  const simdjson::padded_string padded(g_list);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_list.size()));
}
BENCHMARK(BM_BareSimdjsonParseWarm)->Unit(benchmark::kMillisecond);

void BM_ConvertPriceList(benchmark::State& state) {
  for (auto _ : state) {
    const mb::RateMap rates = mb::convert_price_list(g_list);
    if (rates.empty()) state.SkipWithError("no entry converted");
    benchmark::DoNotOptimize(rates);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_list.size()));
}
BENCHMARK(BM_ConvertPriceList)->Unit(benchmark::kMillisecond);

// What a summary pays: read pricing_remote_cache.json, parse it, apply the caps.
void read_cache(benchmark::State& state, const mb::Folders& folders) {
  for (auto _ : state) {
    const mb::RateMap rates = mb::remote_rates(folders);
    if (rates.size() != kCacheEntries) state.SkipWithError("the cache did not read whole");
    benchmark::DoNotOptimize(rates);
  }
}

// A cache of kCacheEntries rates taken from the converted list, so ids and prices look real.
void BM_ReadCache3000(benchmark::State& state) {
  read_cache(state, g_folders);
}
BENCHMARK(BM_ReadCache3000)->Unit(benchmark::kMicrosecond);

// The same ids with every price seventeen significant digits long, the slowest numbers to read.
void BM_ReadCache3000LongNumbers(benchmark::State& state) {
  read_cache(state, g_long_numbers);
}
BENCHMARK(BM_ReadCache3000LongNumbers)->Unit(benchmark::kMicrosecond);

// The floor of a cache read: a bare parse of the cache file's text, with a parser made for it.
void BM_BareSimdjsonParseCache3000(benchmark::State& state) {
  const std::string text = *mb::read_file(*mb::app_data_file(g_folders, mb::kRemoteCacheFile));
  for (auto _ : state) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_BareSimdjsonParseCache3000)->Unit(benchmark::kMicrosecond);

void write_cache(const mb::Folders& folders, const mb::RateMap& rates) {
  const std::string bytes = mb::serialize_rate_map(rates);
  if (mb::write_file_atomic(*mb::app_data_file(folders, mb::kRemoteCacheFile), bytes)) std::abort();
  std::printf("cache: %zu entries, %zu bytes\n", rates.size(), bytes.size());
}

void write_caches() {
  const mb::RateMap converted = mb::convert_price_list(g_list);
  std::printf("price list: %zu bytes, %zu rates\n", g_list.size(), converted.size());
  mb::RateMap cache, long_numbers;
  for (const auto& [id, rate] : converted) {
    if (cache.size() == kCacheEntries) break;
    cache.emplace(id, rate);
    const double d = static_cast<double>(long_numbers.size() % 997 + 1) / 7;
    long_numbers.emplace(id, mb::Rate{d / 3, d, d / 3 * 1.1, d / 3 * 1.3, d / 3 / 11});
  }
  if (cache.size() != kCacheEntries) std::abort();
  write_cache(g_folders, cache);
  write_cache(g_long_numbers, long_numbers);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
  // The median when the runs are repeated, else the single run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        real_ns_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    const auto it = real_ns_.find(name);
    return it == real_ns_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> real_ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  g_list = make_price_list(kListBytes);
  if (g_list.size() > mb::net::kMaxResponseBytes) std::abort();
  char pattern[] = "/tmp/mb-remote-prices-bench-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  g_scratch = pattern;
  g_folders = mb::Folders{g_scratch, g_scratch / "Meterbloom"};
  g_long_numbers = mb::Folders{g_scratch, g_scratch / "long-numbers"};
  write_caches();

  RatioReporter reporter(isatty(STDOUT_FILENO) ? RatioReporter::OO_ColorTabular : RatioReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bare = reporter.time("BM_BareSimdjsonParse"), warm = reporter.time("BM_BareSimdjsonParseWarm"),
               convert = reporter.time("BM_ConvertPriceList");
  if (bare > 0 && convert > 0) {
    std::printf("conversion / bare simdjson parse: %.2f (goal: at most 2)\n", convert / bare);
  }
  if (warm > 0 && convert > 0) std::printf("conversion / warm bare parse: %.2f\n", convert / warm);
  for (const char* name : {"BM_ReadCache3000", "BM_ReadCache3000LongNumbers"}) {
    const double read = reporter.time(name);
    if (read > 0) std::printf("%s: %.3f ms (goal: under 1 ms)\n", name, read / 1e3);
  }
  benchmark::Shutdown();
  fs::remove_all(g_scratch);
  return 0;
}
