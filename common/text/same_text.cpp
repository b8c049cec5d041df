#include "common/text/same_text.h"

namespace qora {

bool SameText(const WideChar* left, const WideChar* right) {
  while (*left != 0 && *left == *right) {
    ++left;
    ++right;
  }
  return *left == *right;
}

}  // namespace qora
