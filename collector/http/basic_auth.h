#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qora::collector {

// True when an Authorization field value ("Basic " and base64 of "user:password") names exactly that
// user and password. The comparison takes the same time whatever the field holds, for a given
// expected pair, so that the answer's timing tells nothing of how close a guess came.
bool BasicAuthorizationMatches(std::string_view field, std::string_view user, std::string_view password);

// Standard base64 with padding; nothing when the text is not that.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace qora::collector
