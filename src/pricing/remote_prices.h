#pragma once
// The synchronised copy of LiteLLM's model price list: its conversion to prices per million tokens, the
// cache file that keeps the last list fetched, and the reader every summary uses.
//
// Threads: any number of fetches and readers may run at once. Two fetches both complete, and
// write_file_atomic lets only one of them replace the cache at a time; readers take no lock, since the
// cache is only ever replaced whole by a rename.
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "pricing/pricing.h"
#include "store/data_files.h"

namespace mb {

inline constexpr std::string_view kRemoteCacheFile = "pricing_remote_cache.json";

// Prices above these (USD per million tokens) are taken for mistakes in the list; such entries are
// dropped when the list is converted and again whenever the cache is read.
inline constexpr double kRemoteInputCap = 200;
inline constexpr double kRemoteOutputCap = 2000;

// The rates of one price-list document, keyed by the normalised model id. Members are visited in
// ascending byte order of their names, so when several names reduce to one id the last of them that
// qualifies wins ("x" beats "vertex_ai/x", which beats "azure/x"). Empty when the document is not a
// JSON object or no member qualifies. Never throws.
RateMap convert_price_list(std::string_view document);

// One GET of `url`. When the answer converts to at least one rate, the map replaces the cache file
// (a failed write is ignored) and is returned; nothing on any failure, with the cache left as it was.
// Blocks for the request. Never throws.
std::optional<RateMap> fetch_remote_rates(net::HttpClient& client, const std::string& url,
                                          const Folders& folders);

// The cached rates with the caps applied again; empty when there is no data folder or the file is
// missing, unreadable or holds one bad member. Never throws.
RateMap remote_rates(const Folders& folders);

}  // namespace mb
