#pragma once
// The two override files the application writes when they are missing, from fixed templates.
#include <filesystem>
#include <optional>
#include <string_view>

#include "store/data_files.h"

namespace mb {

inline constexpr std::string_view kOverridesExampleFile = "pricing_overrides.example.json";

// pricing_overrides.json as first written: 586 bytes, comments only, so it overrides nothing.
inline constexpr std::string_view kOverridesTemplate =
    "{\n"
    "  \"_comment\": \"Custom price overrides. USD per 1M tokens. Add a real model id like the"
    " example below — keys starting with _ are ignored. Only input+output are required; cache"
    " fields default to Anthropic conventions (1.25x / 2x / 0.1x of input). Field names"
    " accept camelCase (cacheWrite, cacheWrite1h, cacheRead) or snake_case (cache_write,"
    " cache_write_1h, cache_read). Unknown fields are rejected so typos don't pass silently."
    " These override the built-in table.\",\n"
    "  \"_example-model-id\": { \"input\": 5.0, \"output\": 25.0, \"cacheWrite\": 6.25,"
    " \"cacheWrite1h\": 10.0, \"cacheRead\": 0.5 }\n"
    "}\n";

// pricing_overrides.example.json: 445 bytes; never read by the application.
inline constexpr std::string_view kOverridesExampleTemplate =
    "{\n"
    "  \"_comment\": \"Copy entries into pricing_overrides.json to apply. USD per 1M tokens."
    " Only input+output required; cacheWrite (5m), cacheWrite1h, cacheRead default to"
    " Anthropic conventions (1.25x / 2x / 0.1x of input). Overrides beat the built-in"
    " table.\",\n"
    "  \"some-new-model\": { \"input\": 5.0, \"output\": 25.0, \"cacheWrite\": 6.25, \"cacheWrite1h\":"
    " 10.0, \"cacheRead\": 0.5 },\n"
    "  \"gemini-2.5-pro\": { \"input\": 1.25, \"output\": 10.0, \"cacheRead\": 0.31 }\n"
    "}\n";

// Both write their template only when the file's metadata cannot be read (following links), so an
// existing file is never changed. The write is a plain create-or-truncate; its errors are ignored
// and the next call tries again.

// The path of pricing_overrides.json, also when writing it failed; nothing without a data folder.
std::optional<std::filesystem::path> ensure_overrides_file(const Folders& folders);
void ensure_overrides_example_file(const Folders& folders);

}  // namespace mb
