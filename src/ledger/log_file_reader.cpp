#include "ledger/log_file_reader.h"

#include "json/json_reader.h"
#include "ledger/log_line.h"

namespace mb {

namespace {

// A parser keeps the capacity of the largest line it has parsed; after a huge line, start afresh so one
// odd line does not hold its memory for the rest of the parse.
constexpr std::size_t kKeptParserCapacity = std::size_t{16} << 20;

}  // namespace

LogFileReader::LogFileReader(const TimeZone& zone, std::size_t chunk_bytes)
    : stream_(chunk_bytes), offsets_(zone) {}

FileRecords LogFileReader::read(const LogFileJob& job) {
  const auto rule = job.source == Source::openclaw ? openclaw_line : claude_code_line;
  FileRecords records;
  const StreamStatus status = stream_.read(job.path.c_str(), [&](std::string_view line) {
    simdjson::dom::element value;
    if (json::parse(parser_, line).get(value) == simdjson::SUCCESS) {
      if (const auto usage = rule(value)) records.add(*usage, job.source, job.project, offsets_, texts_);
    }
    if (parser_.capacity() > kKeptParserCapacity) parser_ = simdjson::dom::parser{};
  });
  if (status != StreamStatus::complete) return {};
  return records;
}

}  // namespace mb
