/*
 * Maps each Source to its fixed id text; a value outside the enum gets the empty text.
 */
#include "ledger/usage_record.h"

namespace mb {

std::string_view source_id(Source source) noexcept {
  switch (source) {
    case Source::claude_code:
      return "claude_code";
    case Source::openclaw:
      return "openclaw";
    case Source::openai:
      return "openai";
  }
  return "";
}

}  // namespace mb
