#pragma once
// Reads one log file into its records, with the parser and buffers of one thread.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ledger/line_stream.h"
#include "ledger/local_time.h"
#include "ledger/record_merger.h"
#include "ledger/text_pool.h"
#include "ledger/usage_record.h"

namespace mb {

struct LogFileJob {
  std::string path;
  Source source = Source::claude_code;  // selects the line rule: Claude Code or OpenClaw
  SharedText project;                   // the file's project, for lines that name none
};

// The outcome of reading a log file, whole or from some line on.
struct FileRead {
  FileRecords records;  // meaningful only when stream.status is complete
  StreamResult stream;
  bool tail_counted = false;  // a last line with no line feed was added to the records
};

class LogFileReader {
 public:
  LogFileReader(const TimeZone& zone, std::size_t chunk_bytes);

  // The file's records, each id once (see FileRecords). Empty when the file cannot be read to its end
  // or is not UTF-8 throughout; a line that is not one JSON value is skipped.
  FileRecords read(const LogFileJob& job);

  // Adds the lines of the open file `fd` from offset `from` (the start of a line) on to `records`, the
  // state of the lines before it.
  FileRead read_from(int fd, std::uint64_t from, const LogFileJob& job, FileRecords records);

 private:
  simdjson::dom::parser parser_;
  LineStream stream_;
  OffsetCache offsets_;
  TextPool texts_;
};

}  // namespace mb
