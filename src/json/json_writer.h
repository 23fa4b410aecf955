#pragma once
// The one compact JSON writer of the application: every file it writes and every command answer.
//  - no spaces or line breaks;
//  - floats in the shortest form that reads back as the same double, whole numbers with ".0"
//    (200.0), non-finite values as null;
//  - strings: '"' and '\' escaped with '\'; characters below U+0020 as \b \t \n \f \r where one
//    applies, else \u00XX in lower-case hex; everything else written as is (UTF-8).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mb::json {

void append_string(std::string& out, std::string_view text);
void append_double(std::string& out, double value);
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);

// A small streaming builder that places commas and colons; the caller keeps the structure valid.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& number(double value);
  Writer& number(std::optional<double> value);  // null when absent
  Writer& integer(std::int64_t value);
  Writer& integer(std::optional<std::int64_t> value);
  Writer& unsigned_integer(std::uint64_t value);
  Writer& boolean(bool value);
  Writer& null();
  // Appends already-serialised JSON as one value.
  Writer& raw(std::string_view json);

  const std::string& text() const& { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  bool need_comma_ = false;
};

}  // namespace mb::json
