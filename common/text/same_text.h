#pragma once

#include "common/text/wide_char.h"

namespace qora {

// True when both texts have the same length and the same characters, letter case included.
bool SameText(const WideChar* left, const WideChar* right);

}  // namespace qora
