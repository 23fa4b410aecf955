#pragma once
// The text mode: one file's exact bytes as an `extern const std::string_view` constant.
#include <optional>
#include <string>
#include <string_view>

namespace mb::embed {

struct TextSources {
  std::string header;  // declares the constant
  std::string source;  // defines it; includes the header by `header_name`, from its own folder
  std::string error;   // empty on success
};

// `symbol` is the constant's qualified name, e.g. "mb::kBridgeScript"; `origin` names the file in the
// generated comments.
TextSources text_constant_sources(std::string_view text, std::string_view symbol, std::string_view origin,
                                  std::string_view header_name);

}  // namespace mb::embed
