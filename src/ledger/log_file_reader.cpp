#include "ledger/log_file_reader.h"

#include "json/json_reader.h"
#include "ledger/log_line.h"
#include "store/file_descriptor.h"

namespace mb {

namespace {

// A parser keeps the capacity of the largest line it has parsed; after a huge line, start afresh so one
// odd line does not hold its memory for the rest of the parse.
constexpr std::size_t kKeptParserCapacity = std::size_t{16} << 20;

}  // namespace

LogFileReader::LogFileReader(const TimeZone& zone, std::size_t chunk_bytes)
    : stream_(chunk_bytes), offsets_(zone) {}

FileRecords LogFileReader::read(const LogFileJob& job) {
  const FileDescriptor file = open_regular_file(job.path.c_str());
  FileRead outcome = read_from(file.get(), 0, job, FileRecords());
  if (outcome.stream.status != StreamStatus::complete) return {};
  return std::move(outcome.records);
}

FileRead LogFileReader::read_from(int fd, std::uint64_t from, const LogFileJob& job, FileRecords records) {
  const auto rule = job.source == Source::openclaw ? openclaw_line : claude_code_line;
  bool added = false;  // by the line handed over last
  const StreamResult stream = stream_.read(fd, from, [&](std::string_view line) {
    added = false;
    simdjson::dom::element value;
    if (json::parse(parser_, line).get(value) == simdjson::SUCCESS) {
      if (const auto usage = rule(value)) {
        records.add(*usage, job.source, job.project, offsets_, texts_);
        added = true;
      }
    }
    if (parser_.capacity() > kKeptParserCapacity) parser_ = simdjson::dom::parser{};
  });
  return FileRead{std::move(records), stream, stream.tail_handed && added};
}

}  // namespace mb
