#include "http/peer_key.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace qora::collector {
namespace {

// inet_pton reads a NUL-terminated string: anything longer than an address can be is no address.
constexpr size_t kLongestAddressText = INET6_ADDRSTRLEN;

}  // namespace

std::string PeerKey(std::string_view address) {
  if (address.size() >= kLongestAddressText || address.find('\0') != std::string_view::npos) {
    return std::string(address);
  }
  char text[kLongestAddressText] = {};
  std::copy(address.begin(), address.end(), text);
  in_addr v4{};
  if (inet_pton(AF_INET, text, &v4) == 1) {
    char canonical[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &v4, canonical, sizeof canonical);
    return canonical;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text, &v6) != 1) return std::string(address);
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    char mapped[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &v4, mapped, sizeof mapped);
    return mapped;
  }
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
  char network[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &v6, network, sizeof network);
  return std::string(network) + "/64";
}

}  // namespace qora::collector
