/*
 * Pulls token counts, message id, model, time and project out of one parsed JSON log line, with
 * separate rules for Claude Code lines and OpenClaw lines. It also provides a byte scan that finds
 * the first place in raw text where a usage member might start. Member lookups go through
 * json::find_last, accept only objects, texts or strict integers, and fall back key by key. A line
 * whose four counts sum to zero yields no usage. find_usage_hint tries AVX2, then SSE2, then a
 * byte loop, each resuming where the previous one stopped.
 */
#include "ledger/log_line.h"

#include <cstring>

#include "json/json_reader.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mb {

namespace {

using simdjson::dom::element;

// The model name used when neither the message nor the line names one.
constexpr std::string_view kUnknownModel = "unknown";

// A member that is present but not an object counts as missing, so callers need to test only one
// optional.
std::optional<element> object_member(element object, std::string_view key) {
  auto value = json::find_last(object, key);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<std::string_view> text_member(element object, std::string_view key) {
  const auto value = json::find_last(object, key);
  if (!value) return std::nullopt;
  return json::text(*value);
}

// A value that json::strict_int64 rejects counts as missing, which lets count_of fall back to the
// other key.
std::optional<std::int64_t> count_member(element object, std::string_view key) {
  const auto value = json::find_last(object, key);
  if (!value) return std::nullopt;
  return json::strict_int64(*value);
}

// The first key wins whenever it holds an accepted integer, then the second, then 0. With
// {"input": 5} the input is 5; with {"input_tokens": 3, "input": 5} it is 3.
std::int64_t count_of(element usage, std::string_view primary, std::string_view alternate) {
  if (const auto count = count_member(usage, primary)) return *count;
  if (const auto count = count_member(usage, alternate)) return *count;
  return 0;
}

// The last segment of a working folder written with '/' or '\' separators, trailing ones ignored.
std::string_view last_segment(std::string_view folder) {
  // Trailing separators are cut first: "/home/u/proj/" and "C:\\w\\proj" both give "proj", and a
  // folder made only of separators gives an empty view.
  const auto last = folder.find_last_not_of("/\\");
  if (last == std::string_view::npos) return {};
  folder = folder.substr(0, last + 1);
  const auto separator = folder.find_last_of("/\\");
  return separator == std::string_view::npos ? folder : folder.substr(separator + 1);
}

bool hint_at(const char* p, std::size_t i, std::size_t size) noexcept {
  if (i + 7 <= size && std::memcmp(p + i, "\"usage\"", 7) == 0) return true;
  if (i + 6 > size || std::memcmp(p + i, "\\u00", 4) != 0) return false;
  const char hi = p[i + 4], lo = p[i + 5];
  return (hi == '7' && (lo == '5' || lo == '3')) || (hi == '6' && (lo == '1' || lo == '7' || lo == '5'));
}

}  // namespace

std::int64_t token_sum(const TokenCounts& counts) noexcept {
  // The parts are added as uint64 so that the sum wraps instead of overflowing a signed type, and
  // the result is then cast back.
  const std::uint64_t sum =
      static_cast<std::uint64_t>(counts.input) + static_cast<std::uint64_t>(counts.output) +
      static_cast<std::uint64_t>(counts.cache_write) + static_cast<std::uint64_t>(counts.cache_read);
  return static_cast<std::int64_t>(sum);
}

TokenCounts read_token_counts(element usage) {
  TokenCounts counts;
  // A usage value that is not an object gives all counts zero.
  if (!usage.is_object()) return counts;
  counts.input = count_of(usage, "input_tokens", "input");
  counts.output = count_of(usage, "output_tokens", "output");
  counts.cache_write = count_of(usage, "cache_creation_input_tokens", "cacheWrite");
  counts.cache_read = count_of(usage, "cache_read_input_tokens", "cacheRead");
  // The one-hour cache write count comes only from the nested cache_creation object and stays 0
  // without it.
  if (const auto creation = object_member(usage, "cache_creation")) {
    counts.cache_write_1h = count_member(*creation, "ephemeral_1h_input_tokens").value_or(0);
  }
  return counts;
}

std::optional<LineUsage> claude_code_line(element line) {
  const auto message = object_member(line, "message");
  std::optional<element> usage;
  // The message's usage wins; the line's own usage is used only when the message has none.
  if (message) usage = object_member(*message, "usage");
  if (!usage) usage = object_member(line, "usage");
  if (!usage) return std::nullopt;

  LineUsage out;
  out.counts = read_token_counts(*usage);
  // Lines that used no tokens return nothing.
  if (token_sum(out.counts) == 0) return std::nullopt;
  // The id is taken only from the message, never from the line itself.
  if (message) out.id = text_member(*message, "id").value_or(std::string_view());

  std::optional<std::string_view> model;
  if (message) model = text_member(*message, "model");
  if (!model) model = text_member(line, "model");
  out.model = model.value_or(kUnknownModel);

  if (const auto timestamp = text_member(line, "timestamp")) out.time = parse_rfc3339(*timestamp);
  if (const auto cwd = text_member(line, "cwd")) out.project = last_segment(*cwd);
  return out;
}

std::optional<LineUsage> openclaw_line(element line) {
  const auto message = object_member(line, "message");
  std::optional<std::string_view> role;
  if (message) role = text_member(*message, "role");
  if (!role) role = text_member(line, "type");
  // Only assistant lines that carry a message object count; the role comes from message.role, or
  // from the line's type when the message has no text role.
  if (!role || *role != "assistant" || !message) return std::nullopt;
  const auto usage = object_member(*message, "usage");
  if (!usage) return std::nullopt;

  LineUsage out;
  out.counts = read_token_counts(*usage);
  if (token_sum(out.counts) == 0) return std::nullopt;
  // A text message id, even an empty one, decides; responseId stands in only when there is none.
  if (const auto id = text_member(*message, "id")) {
    out.id = *id;
  } else if (const auto response_id = text_member(line, "responseId")) {
    out.id = *response_id;
  }

  std::optional<std::string_view> model = text_member(*message, "model");
  if (!model) model = text_member(line, "modelId");
  out.model = model.value_or(kUnknownModel);

  // The line's own timestamp decides when it is a text, parsable or not.
  if (const auto timestamp = text_member(line, "timestamp")) {
    out.time = parse_rfc3339(*timestamp);
  } else if (const auto inner = text_member(*message, "timestamp")) {
    out.time = parse_rfc3339(*inner);
  }
  return out;
}

/*
 * The search looks at 32 start positions a step. Both signs have a 'u' one byte after their start: the
 * 'u' of "usage" after its quote, the 'u' of "\u00XX" after its backslash. Five bytes after the start
 * comes the 'e' of "usage", or the last hex digit of the escape, which is one of 1, 3, 5, 7: exactly
 * the bytes that OR 6 turns into '7'. Positions passing this two-byte test are rare in log text, and
 * each is confirmed byte by byte.
 */
namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MB_HINT_AVX2 1
// Advances i by reference, so the SSE2 and byte loops resume at the first position it did not
// test. The bound i + 37 keeps the 32-byte load at i + 5 inside the data. Mask bits are taken
// lowest first, so the earliest confirmed hint is returned; a return of size means none was found.
__attribute__((target("avx2"))) std::size_t find_hint_avx2(const char* data, std::size_t size,
                                                           std::size_t& i) noexcept {
  const __m256i letter_u = _mm256_set1_epi8('u');
  const __m256i letter_e = _mm256_set1_epi8('e');
  const __m256i digit_7 = _mm256_set1_epi8('7');
  const __m256i six = _mm256_set1_epi8(6);
  for (; i + 37 <= size; i += 32) {
    const __m256i at1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
    const __m256i at5 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 5));
    const __m256i fifth = _mm256_or_si256(_mm256_cmpeq_epi8(at5, letter_e),
                                          _mm256_cmpeq_epi8(_mm256_or_si256(at5, six), digit_7));
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(at1, letter_u), fifth)));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (hint_at(data, at, size)) return at;
      mask &= mask - 1;
    }
  }
  return size;
}

bool has_avx2() noexcept {
  // The CPU is queried once and the answer cached in a function static.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

}  // namespace

std::size_t find_usage_hint(const char* data, std::size_t size) noexcept {
  std::size_t i = 0;
#if defined(MB_HINT_AVX2)
  if (has_avx2()) {
    // A miss leaves i past the blocks already tested, so they are not scanned again.
    if (const std::size_t found = find_hint_avx2(data, size, i); found != size) return found;
  }
#endif
#if defined(__SSE2__)
  const __m128i letter_u = _mm_set1_epi8('u');
  const __m128i letter_e = _mm_set1_epi8('e');
  const __m128i digit_7 = _mm_set1_epi8('7');
  const __m128i six = _mm_set1_epi8(6);
  // The bound i + 21 keeps the 16-byte load at i + 5 inside the data.
  for (; i + 21 <= size; i += 16) {
    const __m128i at1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i at5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 5));
    const __m128i fifth =
        _mm_or_si128(_mm_cmpeq_epi8(at5, letter_e), _mm_cmpeq_epi8(_mm_or_si128(at5, six), digit_7));
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at1, letter_u), fifth)));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (hint_at(data, at, size)) return at;
      mask &= mask - 1;
    }
  }
#endif
  // Tests the last positions the wider loops could not load, or every position when neither is
  // built; hint_at checks its own bounds.
  for (; i < size; ++i) {
    if (hint_at(data, i, size)) return i;
  }
  return size;
}

}  // namespace mb
