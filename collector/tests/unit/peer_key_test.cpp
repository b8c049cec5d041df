#include <gtest/gtest.h>

#include <string>

#include "http/peer_key.h"

namespace qora::collector {
namespace {

struct KeyCase {
  std::string address;
  std::string key;
};

TEST(PeerKey, CountsIPv4AsItIsAndIPv6ByItsSlash64) {
  const KeyCase cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},           // the same /64 ...
      {"2001:0DB8:0001:0002:ffff::", "2001:db8:1:2::/64"},  // ... however it is written
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},           // the next /64 is another peer
      {"::1", "::/64"},
      {"fe80::1", "fe80::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7"},      // IPv4 as a dual-stack listener sees it is that IPv4 peer
      {"::ffff:c000:0207", "192.0.2.7"},
      {"::192.0.2.7", "::/64"},              // not a mapped address: plain IPv6
      {"", ""},                              // not an address: kept as it is
      {"proxy", "proxy"},
      {"192.0.2.7 ", "192.0.2.7 "},
      {std::string("192.0.2.7\0::1", 13), std::string("192.0.2.7\0::1", 13)},
      {std::string(100, '1'), std::string(100, '1')},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(PeerKey(c.address), c.key) << c.address;
}

}  // namespace
}  // namespace qora::collector
