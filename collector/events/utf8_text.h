#pragma once

#include <string>
#include <string_view>

namespace qora::collector {

// The text with every byte that does not belong to well-formed UTF-8, and every NUL, replaced by
// U+FFFD. Requests arrive as bytes (%FF, %00, raw bytes above 0x7F in a repair report); the database
// takes text, and one value it refuses must not cost the values stored beside it.
std::string ToValidUtf8(std::string_view bytes);

// True when the text is well-formed UTF-8 without a NUL: what ToValidUtf8 leaves unchanged.
bool IsValidUtf8(std::string_view text);

// At most `maxBytes` of the text, cut before a character that would not fit whole.
std::string_view CutToBytes(std::string_view text, size_t maxBytes);

}  // namespace qora::collector
