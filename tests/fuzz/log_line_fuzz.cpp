// Runs one input through the line rules of both log formats, first as a single line and then as a whole
// log file read by the chunked reader, and checks two promises:
//  - the byte prefilter never drops a line that a rule would turn into usage;
//  - reading a file in chunks of any size gives exactly what reading it whole and parsing every line
//    gives;
//  - reading a file that grew, on from where a read of its first lines stopped, gives what reading it
//    whole gives.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "json/utf8.h"
#include "ledger/log_file_reader.h"
#include "ledger/log_file_result.h"
#include "ledger/log_line.h"

namespace {

using mb::FileRecords;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    __builtin_trap();
  }
}

// The file rule without any shortcut: valid UTF-8 as a whole, every non-empty line parsed.
FileRecords read_whole(std::string_view text, mb::Source source, const mb::SharedText& project,
                       simdjson::dom::parser& parser) {
  FileRecords records;
  if (!mb::json::valid_utf8(text)) return records;
  mb::OffsetCache offsets(mb::TimeZone::utc());
  mb::TextPool texts;
  const auto rule = source == mb::Source::openclaw ? mb::openclaw_line : mb::claude_code_line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool had_newline = end != std::string_view::npos;
    if (!had_newline) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (had_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    simdjson::dom::element value;
    if (mb::json::parse(parser, line).get(value) != simdjson::SUCCESS) continue;
    if (const auto usage = rule(value)) records.add(*usage, source, project, offsets, texts);
  }
  return records;
}

bool same(const FileRecords& a, const FileRecords& b) {
  if (a.entries().size() != b.entries().size()) return false;
  for (std::size_t i = 0; i < a.entries().size(); ++i) {
    const auto& x = a.entries()[i];
    const auto& y = b.entries()[i];
    if (x.id != y.id || x.yields_record != y.yields_record || x.best_sum != y.best_sum) return false;
    if (x.record.input != y.record.input || x.record.output != y.record.output ||
        x.record.cache_write != y.record.cache_write || x.record.cache_write_1h != y.record.cache_write_1h ||
        x.record.cache_read != y.record.cache_read) {
      return false;
    }
    if (x.yields_record && !(x.record == y.record)) return false;
  }
  return true;
}

bool same(const mb::LogFileResult& a, const mb::LogFileResult& b) {
  if (a.records() != b.records() || a.entries() != b.entries()) return false;
  for (std::size_t i = 0; i < a.entries(); ++i) {
    if (a.id(i) != b.id(i) || a.is_record(i) != b.is_record(i) || !(a.counts(i) == b.counts(i))) return false;
  }
  return true;
}

// A read that went on from `earlier` keeps the numbers of its entries: what refers to them stays valid.
bool keeps_entries(const mb::LogFileResult& earlier, const mb::LogFileResult& later) {
  if (!later.resumed) return true;
  if (later.entries() < earlier.entries()) return false;
  for (std::size_t i = 0; i < earlier.entries(); ++i) {
    if (earlier.id(i) != later.id(i) || earlier.is_record(i) != later.is_record(i)) return false;
    if (earlier.is_record(i) && earlier.record_index(i) != later.record_index(i)) return false;
  }
  return true;
}

// A file in memory with a path to open it by.
struct MemoryFile {
  explicit MemoryFile(const char* name)
      : fd(::memfd_create(name, 0)), path("/proc/self/fd/" + std::to_string(fd)) {}
  bool hold(std::string_view bytes, std::size_t from = 0) const {
    if (fd < 0 || (from == 0 && ::ftruncate(fd, 0) != 0)) return false;
    return ::pwrite(fd, bytes.data() + from, bytes.size() - from, static_cast<off_t>(from)) ==
           static_cast<ssize_t>(bytes.size() - from);
  }
  int fd;
  std::string path;
};

// Where the input is cut for the grown-file promise, each chosen by its length: after one of its line
// feeds (or at its start), just before it (a whole last line without its line feed), and anywhere (in
// a line, in a character).
std::vector<std::size_t> cuts_of(std::string_view input) {
  std::vector<std::size_t> feeds{0};
  for (std::size_t at = input.find('\n'); at != std::string_view::npos; at = input.find('\n', at + 1)) {
    feeds.push_back(at + 1);
  }
  const std::size_t feed = feeds[input.size() % feeds.size()];
  return {feed, feed == 0 ? 0 : feed - 1, (input.size() * 7919) % (input.size() + 1)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static simdjson::dom::parser parser;

  simdjson::dom::element value;
  if (mb::json::parse(parser, input).get(value) == simdjson::SUCCESS) {
    const auto claude = mb::claude_code_line(value);
    const auto openclaw = mb::openclaw_line(value);
    check(!(claude || openclaw) || mb::may_hold_usage(input), "prefilter dropped a usage line");
    check(!claude || mb::token_sum(claude->counts) != 0, "zero-sum Claude Code line");
    check(!openclaw || mb::token_sum(openclaw->counts) != 0, "zero-sum OpenClaw line");
  }

  // The same bytes as a log file, kept in memory and opened by path like any other.
  static const int file = ::memfd_create("log_line_fuzz.jsonl", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(file);
  if (file < 0 || ::ftruncate(file, 0) != 0 || ::pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) {
    return 0;
  }
  static mb::LogFileReader readers[] = {{mb::TimeZone::utc(), 1},
                                        {mb::TimeZone::utc(), 3},
                                        {mb::TimeZone::utc(), 64},
                                        {mb::TimeZone::utc(), std::size_t{1} << 20}};
  const mb::SharedText project("project");
  for (const mb::Source source : {mb::Source::claude_code, mb::Source::openclaw}) {
    const FileRecords whole = read_whole(input, source, project, parser);
    for (mb::LogFileReader& reader : readers) {
      check(same(reader.read({path, source, project}), whole), "chunked reading differs from whole reading");
    }
  }

  // The same bytes written in two steps and read after each.
  static const MemoryFile grown("log_line_fuzz_grown.jsonl");
  for (const std::size_t cut : cuts_of(input)) {
    for (const mb::Source source : {mb::Source::claude_code, mb::Source::openclaw}) {
      if (!grown.hold(input.substr(0, cut))) return 0;
      const mb::LogFileResult first = mb::read_log_file(readers[1], {grown.path, source, project}, nullptr);
      if (!grown.hold(input, cut)) return 0;
      const mb::LogFileResult second = mb::read_log_file(readers[2], {grown.path, source, project}, &first);
      const mb::LogFileResult whole = mb::read_log_file(readers[3], {path, source, project}, nullptr);
      check(same(second, whole), "reading on from where a read stopped differs from reading whole");
      check(keeps_entries(first, second), "reading on renumbered the entries of the earlier read");
    }
  }
  return 0;
}
