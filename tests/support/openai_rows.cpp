/*
 * Prints OpenAIRec rows readably in gtest failure messages, and builds the JSON page the usage API
 * would return for given rows, with one single-result bucket per row in the given order.
 */
#include "support/openai_rows.h"

#include "json/json_writer.h"

namespace mb {

// gtest finds this overload through argument-dependent lookup, which is why it lives in namespace
// mb rather than mb::test.
void PrintTo(const OpenAIRec& row, std::ostream* os) {
  *os << "{ts " << row.ts << ", model \"" << row.model << "\", input " << row.input << ", output "
      << row.output << ", cache_read " << row.cache_read << "}";
}

namespace test {

std::string usage_answer(const std::vector<OpenAIRec>& rows) {
  json::Writer w;
  w.begin_object().key("object").string("page").key("data").begin_array();
  for (const OpenAIRec& row : rows) {
    w.begin_object().key("object").string("bucket").key("start_time").integer(row.ts);
    // Each bucket spans one day of 86,400 seconds from the row's ts. For example, ts 1000 gives
    // end_time 87400.
    w.key("end_time").integer(row.ts + 86'400).key("results").begin_array();
    w.begin_object().key("object").string("organization.usage.completions.result");
    w.key("input_tokens").integer(row.input).key("output_tokens").integer(row.output);
    // Every result claims exactly one model request, whatever the token counts.
    w.key("input_cached_tokens").integer(row.cache_read).key("num_model_requests").integer(1);
    w.key("model").string(row.model).end_object();
    w.end_array().end_object();
  }
  // has_more false with a null next_page marks this page as the last, so a reader stops after it.
  w.end_array().key("has_more").boolean(false).key("next_page").null().end_object();
  return std::move(w).take();
}

}  // namespace test
}  // namespace mb
