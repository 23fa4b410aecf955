#pragma once
// Reads one log file into its records, with the parser and buffers of one thread.
#include <simdjson.h>

#include <cstddef>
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

class LogFileReader {
 public:
  LogFileReader(const TimeZone& zone, std::size_t chunk_bytes);

  // The file's records, each id once (see FileRecords). Empty when the file cannot be read to its end
  // or is not UTF-8 throughout; a line that is not one JSON value is skipped.
  FileRecords read(const LogFileJob& job);

 private:
  simdjson::dom::parser parser_;
  LineStream stream_;
  OffsetCache offsets_;
  TextPool texts_;
};

}  // namespace mb
