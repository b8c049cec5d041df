#pragma once

#include <stdexcept>

namespace qora::collector {

// A start the collector refuses (bad options, a port already taken, an admin listener open without a
// password, a user it cannot become): the reason goes out on one line, and the exit code is 2.
struct StartRefusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace qora::collector
