#pragma once

#include <string>
#include <vector>

namespace qora::collector {

// A dump's frames as its row keeps them: one frame a line. A frame's text never holds a line feed.
std::string JoinLines(const std::vector<std::string>& lines);
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace qora::collector
