// libFuzzer: arbitrary bytes as a peer's address (the last entry of a trusted proxy's X-Forwarded-For
// is one). The key never grows past the address or an IPv6 network's text, is its own key, and every
// address of one IPv6 /64 gets the same key.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "http/peer_key.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qora::collector::PeerKey;
  const std::string address(reinterpret_cast<const char*>(data), size);
  const std::string key = PeerKey(address);
  Require(key.size() <= std::max<size_t>(address.size(), INET6_ADDRSTRLEN + 3));
  Require(PeerKey(key) == key);
  in6_addr v6{};
  if (address.find('\0') == std::string::npos && inet_pton(AF_INET6, address.c_str(), &v6) == 1 &&
      !IN6_IS_ADDR_V4MAPPED(&v6)) {
    Require(key.size() > 3 && key.compare(key.size() - 3, 3, "/64") == 0);
    // Another address of the same /64 (::/64 also holds the IPv4-mapped ones, which are IPv4 peers).
    for (size_t i = 8; i < 16; ++i) v6.s6_addr[i] = static_cast<uint8_t>(~v6.s6_addr[i]);
    char sibling[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, sibling, sizeof sibling);
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) Require(PeerKey(sibling) == key);
  }
  return 0;
}
