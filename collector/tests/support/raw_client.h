#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qora::collector::test {

// How a sender leaves its connection once the request is out.
enum class Ending {
  ReadAnswer,  // waits for the answer and returns it
  HalfClose,   // shuts its sending side down, then waits for the answer and returns it
  Close,       // closes at once, as the agent does
  Reset,       // closes at once with a reset (linger 0)
};

// Connects to 127.0.0.1:port, sends the bytes in one go and ends as asked. Returns the answer read
// (ReadAnswer), or empty. Throws when it cannot connect or send.
// `source` picks the local address (127.0.0.2 and so on), so that a test can be several peers.
std::string SendRaw(int port, const std::string& bytes, Ending ending, const std::string& source = "");

// The agent's exact request for one event, built by the agent's own code.
std::string AgentRequest(const std::string& cid, const std::string& csid, const std::string& event);

// The status code of a raw answer, 0 when there is none.
int StatusOf(const std::string& answer);

nlohmann::json GetJson(int port, const std::string& target);
// Every event the admin API lists, for `cid` when one is given: what the database holds, over all its
// pages (each at most 10,000). Nothing when the API cannot be read.
std::optional<std::vector<nlohmann::json>> AllStoredEvents(int adminPort, const std::string& cid = "");
// How many there are of them; -1 when the API cannot be read.
int64_t StoredEventCount(int adminPort, const std::string& cid = "");
// The sum of a metric's values over all its labels, from the admin listener's /metrics.
double Metric(int adminPort, const std::string& name);
std::string GetText(int port, const std::string& target, int* status = nullptr);

// A connected socket that sends nothing until told; closed when it goes.
class HeldConnection {
 public:
  explicit HeldConnection(int port, const std::string& source = "", int receiveBuffer = 0);
  ~HeldConnection();
  HeldConnection(HeldConnection&& other) noexcept;
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;
  int socket() const { return socket_; }
  // Waits up to timeoutMs for the server to close the connection.
  bool WaitClosedByServer(int timeoutMs) const;

 private:
  int socket_ = -1;
};

}  // namespace qora::collector::test
