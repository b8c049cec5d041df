#pragma once

#include <string>
#include <string_view>

namespace qora::collector {

// Text made safe to place in HTML or SVG content and in quoted attribute values.
std::string EscapeHtml(std::string_view text);

// Text made safe as one query value in a link ("a b&c" gives "a%20b%26c").
std::string EscapeQueryValue(std::string_view text);

}  // namespace qora::collector
