#pragma once

#include <string>
#include <string_view>

namespace qora::collector {

// A label value as the Prometheus text format writes it between its double quotes: backslash, double
// quote and line feed escaped, so that no value can end its label or its line and start another.
std::string EscapeLabelValue(std::string_view value);

}  // namespace qora::collector
