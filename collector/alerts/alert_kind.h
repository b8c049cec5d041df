#pragma once

#include <string_view>

namespace qora::collector {

// The events the collector tells a team about.
enum class AlertKind {
  NewGroup,        // a crash group's first dump
  Regression,      // a dump reopened a resolved group
  CrashFreeBelow,  // a release's crash-free rate fell below the threshold
};

// "new_group", "regression", "crash_free_below": the `kind` of an alert's body.
inline std::string_view AlertKindName(AlertKind kind) {
  switch (kind) {
    case AlertKind::NewGroup:
      return "new_group";
    case AlertKind::Regression:
      return "regression";
    case AlertKind::CrashFreeBelow:
      return "crash_free_below";
  }
  return "new_group";
}

}  // namespace qora::collector
