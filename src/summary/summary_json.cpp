// The JSON answer of get_summary.
#include "json/json_writer.h"
#include "summary/summary.h"

namespace mb {

namespace {

// Each pair becomes a two-element array, so a by_model of one pair ("a", 1.5) is written as
// [["a",1.5]]; an empty vector gives [].
void write_pairs(json::Writer& out, const std::vector<std::pair<std::string, double>>& pairs) {
  out.begin_array();
  for (const auto& [name, cost] : pairs) out.begin_array().string(name).number(cost).end_array();
  out.end_array();
}

}  // namespace

// Every key is written unconditionally and in a fixed order, so a reader always finds all of them;
// an absent budget_status becomes the empty string.
std::string serialize_summary(const Summary& summary) {
  json::Writer out;
  out.begin_object();
  out.key("today").number(summary.today);
  out.key("week").number(summary.week);
  out.key("month").number(summary.month);
  out.key("last30d").number(summary.last30d);
  // records is written with unsigned_integer, the one figure not passed to number.
  out.key("records").unsigned_integer(summary.records);
  write_pairs(out.key("by_model"), summary.by_model);
  write_pairs(out.key("by_project"), summary.by_project);
  out.key("series14").begin_array();
  for (const double day : summary.series14) out.number(day);
  out.end_array();
  out.key("unpriced").begin_array();
  for (const std::string& id : summary.unpriced) out.string(id);
  out.end_array();
  out.key("menubar").string(summary.menubar);
  out.key("budget").number(summary.budget);  // null when absent; the writer nulls what is not finite
  out.key("budget_status").string(summary.budget_status ? budget_level_text(*summary.budget_status) : "");
  out.end_object();
  return std::move(out).take();
}

}  // namespace mb
