#pragma once

#include <string>

namespace qora::test {

// Points the user's roaming application-data folder somewhere else for every program of the Wine
// prefix, as a user profile in another place would, and puts the old setting back when it goes.
// Only tests that hold the application-data lock may use it.
class AppDataOverride {
 public:
  explicit AppDataOverride(const std::wstring& folder);
  ~AppDataOverride();
  AppDataOverride(const AppDataOverride&) = delete;
  AppDataOverride& operator=(const AppDataOverride&) = delete;

 private:
  std::wstring previous_;
};

}  // namespace qora::test
