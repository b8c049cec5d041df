#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qora::symbols_tool {

// The collector's symbol store over HTTP, through libcurl: HEAD to ask whether a file is there, PUT to
// store one, streamed from disk. One connection is kept for all requests.
class CollectorClient {
 public:
  // `collector` is the admin listener's base URL (http://host:8081); the password, when given, goes
  // with every request as HTTP Basic for the user "admin".
  CollectorClient(std::string collector, std::optional<std::string> password);
  ~CollectorClient();
  CollectorClient(const CollectorClient&) = delete;
  CollectorClient& operator=(const CollectorClient&) = delete;

  struct Answer {
    long status = 0;    // 0 when no answer came
    std::string text;   // the answer's body, cut short; or why no answer came
  };

  Answer Head(const std::string& place);
  Answer Put(const std::string& place, const std::filesystem::path& file, uint64_t size,
             const std::function<void(uint64_t sent)>& progress);

  std::string UrlOf(const std::string& place) const { return collector_ + "/symbols/" + place; }

 private:
  void Prepare(const std::string& place);
  Answer Perform();

  std::string collector_;
  std::optional<std::string> password_;
  void* curl_;
  std::string body_;
};

}  // namespace qora::symbols_tool
