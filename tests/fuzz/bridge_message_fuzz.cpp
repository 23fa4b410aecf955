// Feeds arbitrary bytes to the bridge message reader and the command grants, as the page (or anything
// that reaches the web view) could send them. A message read as a call must read back as the same call
// when written again; the grants must let through exactly the listed identifiers from window "main";
// the glob and the opener's scope must answer without blowing up on any pattern or URL.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/command_grants.h"
#include "app/command_router.h"
#include "json/json_writer.h"

namespace {

const mb::CapabilityGrant& grants() {
  static const mb::CapabilityGrant grants = mb::build_capability_grant();
  return grants;
}

void check_access(std::string_view id) {
  const bool listed = std::ranges::binary_search(mb::granted_command_ids(), id);
  const auto from_main = mb::resolve_command_access(grants(), id, "main", "main", true);
  if (from_main.has_value() != listed) std::abort();
  if (from_main && from_main->size() != 1) std::abort();
  if (mb::resolve_command_access(grants(), id, "other", "main", true)) std::abort();
  if (mb::resolve_command_access(grants(), id, "main", "main", false)) std::abort();
}

void check_round_trip(const mb::BridgeCall& call) {
  std::string message = R"({"cmd":)";
  mb::json::append_string(message, call.command);
  message.append(R"(,"args":)").append(call.args_json).append("}");
  const auto again = mb::parse_bridge_message(message);
  const auto* back = std::get_if<mb::BridgeCall>(&again);
  if (back == nullptr || back->command != call.command || back->args_json != call.args_json) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto read = mb::parse_bridge_message(text);
  if (const auto* call = std::get_if<mb::BridgeCall>(&read)) {
    check_access(call->command);
    check_round_trip(*call);
    (void)mb::opener_url_refusal(grants().plugin_scopes.at("opener"), call->command, "");
  } else if (std::get<std::string>(read).empty()) {
    std::abort();  // a refusal always says why
  }

  // The raw bytes as an identifier, and split in two as a glob pattern and a text.
  check_access(text);
  const std::size_t half = size / 2;
  const bool matches = mb::glob_match(text.substr(0, half), text.substr(half));
  // A pattern without "*" matches exactly itself.
  if (text.substr(0, half).find('*') == std::string_view::npos &&
      matches != (text.substr(0, half) == text.substr(half))) {
    std::abort();
  }
  if (!mb::glob_match(text, text) || !mb::glob_match("*", text)) std::abort();
  return 0;
}
