#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qora::collector {

// Undoes the %XX escapes a client added. A '%' not followed by two hex digits stays as it is, and
// '+' stays a '+': the agent never encodes, so a '+' it sends is part of the value.
std::string PercentDecode(std::string_view text);

// The query of a request target ("/path?a=1&b=2" gives "a=1&b=2"), empty when there is none.
std::string_view QueryOf(std::string_view target);
std::string_view PathOf(std::string_view target);

// Splits "a=1&b=2" into its keys and values, still encoded, in order. A piece without '=' is a key
// with an empty value.
std::vector<std::pair<std::string_view, std::string_view>> SplitQuery(std::string_view query);

// The query's keys and values, in order, each decoded by PercentDecode: the one rule for every reader
// of a query, the request parser's parameters and the endpoints' own parsers alike, so that a '+'
// means the same wherever it is read.
std::vector<std::pair<std::string, std::string>> DecodeQuery(std::string_view query);

}  // namespace qora::collector
